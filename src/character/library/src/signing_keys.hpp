// The Ed25519 work under the trusted key table: decoding a key's PEM form and strict signature
// checks. No locks; libsodium is initialised on first use.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "character/library/package.hpp"

namespace pelmoranth::character::library {

[[nodiscard]] std::expected<Ed25519PublicKey, PackageError> decode_ed25519_public_key_pem(
    std::string_view pem);
// Ed25519 verification that also refuses a non-canonical S and a small-order R or public key.
[[nodiscard]] bool verify_ed25519_strict(std::span<const std::uint8_t> signature,
                                         std::span<const std::uint8_t> message,
                                         const Ed25519PublicKey& key);

}  // namespace pelmoranth::character::library
