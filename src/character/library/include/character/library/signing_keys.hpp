// The table of Ed25519 keys trusted to sign character packages, and strict signature checks.
// Holds public keys only: the table is built from fixed entries compiled into the program, and
// nothing at run time (no setting, no environment variable) can add a key to it.
// No locks; libsodium must be initialised (done on first use here).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "character/library/errors.hpp"

namespace pelmoranth::character::library {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using TrustedSigningKeys = std::map<std::string, Ed25519PublicKey, std::less<>>;

struct SigningKeyEntry {
  std::string_view id;
  std::string_view pem;  // a SubjectPublicKeyInfo PEM, lines ended by CR LF
};

inline constexpr std::string_view kProductionSigningKeyId = "pmc-2026-01";
inline constexpr std::string_view kStagingSigningKeyId = "pmc-staging-2026-01";


[[nodiscard]] std::expected<Ed25519PublicKey, PackageError> decode_ed25519_public_key_pem(std::string_view pem);
// Decodes each entry in order; an entry that does not decode or repeats an id fails the table.
[[nodiscard]] std::expected<TrustedSigningKeys, PackageError> build_signing_key_table(
    std::span<const SigningKeyEntry> entries);
// The production key, and the staging key when the service address is the staging one (trailing
// slashes ignored on both sides).
[[nodiscard]] std::expected<TrustedSigningKeys, PackageError> trusted_signing_keys_for(
    std::string_view service_base_address);
// The table of this build.
[[nodiscard]] std::expected<TrustedSigningKeys, PackageError> load_trusted_signing_keys();

// Ed25519 verification that also refuses a non-canonical S and a small-order R or public key.
[[nodiscard]] bool verify_ed25519_strict(std::span<const std::uint8_t> signature,
                                         std::span<const std::uint8_t> message, const Ed25519PublicKey& key);

}  // namespace pelmoranth::character::library
