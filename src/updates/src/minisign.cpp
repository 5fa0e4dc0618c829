/*
 * Checks a downloaded file against a minisign signature with libsodium, and decodes the public key
 * needed for that. Both entry points cut their text into lines, check the line count and prefixes,
 * then decode base64 fields of fixed size. Verification goes from the layout to the key id, then
 * to the file's signature, and last to the signature over the trusted comment, which is returned
 * only when all of these pass. Failures come back as sentences in std::unexpected. The descriptor
 * stays the caller's: it is not closed and its file position does not move.
 */
#include "updates/minisign.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/sodium.hpp"

namespace pelmoranth::updates {
namespace {

constexpr std::string_view comment_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::size_t signature_file_cap = 4096;

const std::string not_a_signature = "the update's signature is not a minisign signature";

// Lines without their "\n" (or "\r\n"); a final line break is optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's buffer and must not outlive it. "a\r\nb\n" gives "a" and
  // "b", while a blank line in the middle counts as an empty line and so changes the totals the
  // callers check.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  // minisign shows the id as one little-endian 64-bit number in hexadecimal.
  std::string text;
  static constexpr std::string_view digits = "0123456789ABCDEF";
  // The lowest byte is stored first, so walking backwards puts the highest digits in front: bytes
  // 01 02 03 04 05 06 07 08 become "0807060504030201".
  for (auto at = id.rbegin(); at != id.rend(); ++at) {
    text += digits[*at >> 4];
    text += digits[*at & 0x0F];
  }
  return text;
}

// Hashes the file with BLAKE2b-512 as it is read, for the prehashed form.
std::expected<std::array<std::uint8_t, crypto_generichash_BYTES_MAX>, std::string> blake2b_of(
    int descriptor) {
  crypto_generichash_state state;
  // The null key makes this a plain, unkeyed hash. The length given here must equal the one passed
  // to crypto_generichash_final.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<std::uint8_t> buffer(1 << 20);
  // pread takes its own offset, so hashing starts at byte 0 wherever the descriptor stands. A
  // short read moves the offset only by what arrived, and an interrupted one is repeated at the
  // same offset.
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(descriptor, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(std::string("the downloaded update could not be read"));
    if (got == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(got));
    at += got;
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

// The legacy form signs the file itself, so it is mapped whole rather than
// copied.
bool verify_whole_file(int descriptor, const std::uint8_t* signature,
                       const MinisignPublicKey& key) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return false;
  const auto size = static_cast<std::size_t>(status.st_size);
  // mmap refuses a length of zero, so an empty file is checked as an empty message without a
  // mapping.
  if (size == 0) return crypto_sign_verify_detached(signature, nullptr, 0, key.key.data()) == 0;
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
  if (mapped == MAP_FAILED) return false;
  // The mapping must last until the check has read it, so the result is held while the pages are
  // released.
  const bool valid =
      crypto_sign_verify_detached(signature, static_cast<const unsigned char*>(mapped), size,
                                  key.key.data()) == 0;
  ::munmap(mapped, size);
  return valid;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(
    std::string_view base64_file) {
  const std::string invalid = "the update public key is not a minisign public key";
  // The argument is a whole key file in base64, and that file's second line is base64 again, hence
  // the two decodes.
  const auto file = crypto::base64_decode(base64_file);
  if (!file) return std::unexpected(invalid);
  const auto lines =
      lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() != 2 || !lines[0].starts_with(comment_prefix)) return std::unexpected(invalid);
  const auto key_line = crypto::base64_decode(lines[1]);
  // 42 bytes are 2 algorithm letters, 8 bytes of key id and 32 bytes of key. The size is tested
  // before the letters are read, and the copies below rely on it.
  if (!key_line || key_line->size() != 42 || (*key_line)[0] != 'E' || (*key_line)[1] != 'd') {
    return std::unexpected(invalid);
  }
  MinisignPublicKey key;
  std::copy_n(key_line->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(key_line->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

std::expected<std::string, std::string> verify_file_signature(int descriptor,
                                                              std::string_view signature_file,
                                                              const MinisignPublicKey& key) {
  crypto::ensure_sodium();
  if (signature_file.size() > signature_file_cap) return std::unexpected(not_a_signature);
  const auto lines = lines_of(signature_file);
  if (lines.size() != 4 || !lines[0].starts_with(comment_prefix) ||
      !lines[2].starts_with(trusted_prefix)) {
    return std::unexpected(not_a_signature);
  }
  const auto signature = crypto::base64_decode(lines[1]);
  const auto global = crypto::base64_decode(lines[3]);
  // 74 bytes are 2 algorithm letters, the 8-byte key id and a 64-byte signature. The global
  // signature is a bare 64 bytes.
  if (!signature || signature->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    return std::unexpected(not_a_signature);
  }
  const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
  const bool legacy = (*signature)[0] == 'E' && (*signature)[1] == 'd';
  if (!prehashed && !legacy) return std::unexpected(not_a_signature);
  // The id only selects a clearer message, as the signature checks below decide. Testing it first
  // also spares reading the file when the key cannot match.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2)) {
    std::array<std::uint8_t, 8> signed_by{};
    std::copy_n(signature->begin() + 2, signed_by.size(), signed_by.begin());
    return std::unexpected("the update was signed with another key (key id " +
                           key_id_text(signed_by) + ", expected " + key_id_text(key.key_id) + ")");
  }
  const std::uint8_t* file_signature = signature->data() + 10;

  bool file_valid = false;
  // The prehashed form signs the 64-byte digest and the legacy form the file's own bytes, so the
  // letters decide which message is verified.
  if (prehashed) {
    const auto digest = blake2b_of(descriptor);
    if (!digest) return std::unexpected(digest.error());
    file_valid = crypto_sign_verify_detached(file_signature, digest->data(), digest->size(),
                                             key.key.data()) == 0;
  } else {
    file_valid = verify_whole_file(descriptor, file_signature, key);
  }
  if (!file_valid)
    return std::unexpected(
        std::string("the update's signature does not match the downloaded file"));

  // The global signature covers the file signature followed by the trusted
  // comment.
  const std::string_view trusted = lines[2].substr(trusted_prefix.size());
  // For the line "trusted comment: abc" this holds 64 + 3 = 67 bytes: the prefix and the line
  // break are not covered.
  std::vector<std::uint8_t> covered(file_signature, file_signature + crypto_sign_BYTES);
  covered.insert(covered.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), covered.data(), covered.size(), key.key.data()) !=
      0) {
    return std::unexpected(
        std::string("the update's trusted comment does not match its signature"));
  }
  return std::string(trusted);
}

}  // namespace pelmoranth::updates
