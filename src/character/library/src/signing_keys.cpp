/*
 * Turns PEM text into raw Ed25519 public keys, gathers them in a table by key id and verifies
 * detached signatures. The service address decides the table's contents: the production key is
 * always included, the staging key only for the staging address. One bad entry fails the whole
 * table, so callers never get a partial one. Verification takes a key directly and does not
 * consult the table.
 */
#include "signing_keys.hpp"

#include "config/service_addresses.hpp"
#include "crypto/sodium.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <vector>

namespace pelmoranth::character::library {
namespace {

// Only the public halves of the project's signing keys live in the source tree.
constexpr std::string_view production_key_pem =
    "-----BEGIN PUBLIC KEY-----\r\n"
    "MCowBQYDK2VwAyEAiy6FKT65Tc+ApNAdzzKJNcOdbHJsErqGgcIaHGRG7IA=\r\n"
    "-----END PUBLIC KEY-----\r\n";
constexpr std::string_view staging_key_pem =
    "-----BEGIN PUBLIC KEY-----\r\n"
    "MCowBQYDK2VwAyEAh4DXp6ZfyqkfVUOQ4Jx+EGTqz6uQXDx9E183bAIC0zc=\r\n"
    "-----END PUBLIC KEY-----\r\n";

// The CRLF line ends are part of the match, so a key saved with bare LF is refused.
constexpr std::string_view pem_begin = "-----BEGIN PUBLIC KEY-----\r\n";
constexpr std::string_view pem_end = "\r\n-----END PUBLIC KEY-----\r\n";
// DER of SubjectPublicKeyInfo { AlgorithmIdentifier { id-Ed25519 }, BIT STRING (32 bytes) }.
constexpr std::array<std::uint8_t, 12> ed25519_spki_prefix{0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                           0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};

// Lets "base" and "base//" compare equal; any other difference, such as letter case, still counts.
std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::expected<Ed25519PublicKey, PackageError> decode_ed25519_public_key_pem(std::string_view pem) {
  // The two markers can share one CRLF: such a text has 54 characters, passes both prefix and
  // suffix tests, and would make the 54 - 28 - 28 below wrap around. The size test refuses it.
  if (!pem.starts_with(pem_begin) || !pem.ends_with(pem_end) ||
      pem.size() < pem_begin.size() + pem_end.size()) {
    return std::unexpected(PackageError::key_table("not a PEM public key"));
  }
  const auto body = pem.substr(pem_begin.size(), pem.size() - pem_begin.size() - pem_end.size());
  std::array<std::uint8_t, 64> der{};
  std::size_t der_length = 0;
  const char* body_end = nullptr;
  crypto::ensure_sodium();
  // When given an end pointer, libsodium reports success even if it stops early at a foreign
  // character, so the end is compared as well. No characters are ignored, so a line break inside
  // the body is refused.
  if (sodium_base642bin(der.data(), der.size(), body.data(), body.size(), nullptr, &der_length,
                        &body_end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      body_end != body.data() + body.size()) {
    return std::unexpected(PackageError::key_table("PEM body is not Base64"));
  }
  // The length must be exactly 12 + 32 = 44 bytes, which rules out trailing data after the key.
  if (der_length != ed25519_spki_prefix.size() + 32 ||
      !std::equal(ed25519_spki_prefix.begin(), ed25519_spki_prefix.end(), der.begin())) {
    return std::unexpected(PackageError::key_table("not an Ed25519 SubjectPublicKeyInfo"));
  }
  Ed25519PublicKey key{};
  std::copy_n(der.begin() + ed25519_spki_prefix.size(), key.size(), key.begin());
  return key;
}

std::expected<TrustedSigningKeys, PackageError> build_signing_key_table(
    std::span<const SigningKeyEntry> entries) {
  TrustedSigningKeys table;
  for (const auto& entry : entries) {
    auto key = decode_ed25519_public_key_pem(entry.pem);
    if (!key) return std::unexpected(key.error());
    // On a repeated id, emplace keeps the first key and returns false, which becomes an error
    // instead of a silently dropped key.
    if (!table.emplace(std::string(entry.id), *key).second) {
      return std::unexpected(PackageError::key_table("signing key id given twice"));
    }
  }
  return table;
}

std::expected<TrustedSigningKeys, PackageError> trusted_signing_keys_for(
    std::string_view service_base_address) {
  std::vector<SigningKeyEntry> entries{{production_signing_key_id, production_key_pem}};
  if (without_trailing_slashes(service_base_address) ==
      without_trailing_slashes(config::character_service_staging_base_address)) {
    entries.push_back({staging_signing_key_id, staging_key_pem});
  }
  return build_signing_key_table(entries);
}

std::expected<TrustedSigningKeys, PackageError> load_trusted_signing_keys() {
  return trusted_signing_keys_for(config::character_service_base_address);
}

bool verify_ed25519_strict(std::span<const std::uint8_t> signature,
                           std::span<const std::uint8_t> message, const Ed25519PublicKey& key) {
  // The libsodium call takes the signature as a bare pointer, so a shorter span would be read past
  // its end without this test.
  if (signature.size() != crypto_sign_BYTES) return false;
  crypto::ensure_sodium();
  // libsodium's verification refuses a non-canonical S and small-order R and A points.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.data()) == 0;
}

}  // namespace pelmoranth::character::library
