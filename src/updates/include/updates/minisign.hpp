// minisign public keys and signatures, and the check of a downloaded file
// against them with libsodium: the legacy "Ed" form (Ed25519 over the file) and
// the prehashed "ED" form (Ed25519 over the file's BLAKE2b-512), the key id,
// and the global signature that binds the trusted comment. Nothing downloaded
// is trusted before verify_file_signature succeeds. No state, no locks.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pelmoranth::updates {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The configured form: standard base64 of the two-line public-key file (comment
// line, key line).
[[nodiscard]] std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(
    std::string_view base64_file);

// Checks the signature file text (`signature_file`) for the file open at
// `descriptor` (read from its start; the position is left undefined) and
// answers its trusted comment, which the signature binds. The error is a
// sentence for the user.
[[nodiscard]] std::expected<std::string, std::string> verify_file_signature(
    int descriptor, std::string_view signature_file, const MinisignPublicKey& key);

}  // namespace pelmoranth::updates
