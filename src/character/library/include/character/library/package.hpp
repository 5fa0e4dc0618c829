// Verification of a signed character package, wholly in memory, before anything of it is
// installed: file size, exact ZIP layout, each entry, the canonical manifest and its Ed25519
// signature by a trusted key, the manifest's values, and each image's digest and geometry; and the
// table of keys trusted to sign packages (public keys compiled into the program: nothing at run
// time, no setting and no environment variable, can add one; only a test build's start-up builds
// a verifier that also trusts the key of its loopback service).
// Stateless and lock-free; reads the package file and writes nothing. Never trusts a field before
// it is checked, and never reads or decodes more than the caps allow.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "character/library/errors.hpp"
#include "records/manifest.hpp"

namespace pelmoranth::character::library {

inline constexpr std::uint64_t package_size_cap = 16777216;  // 16 MiB
inline constexpr std::uint64_t manifest_size_cap = 65536;    // 64 KiB
inline constexpr std::uint64_t signature_size_cap = 64;
inline constexpr std::uint64_t image_size_cap = 8388608;           // 8 MiB
inline constexpr std::uint64_t total_uncompressed_cap = 33554432;  // 32 MiB

// One image of a character: its asset name in the manifest and its entry name in the package and
// below the installed "v1" folder.
struct AssetEntry {
  std::string_view asset;
  std::string_view entry;
};

// The order in which a package's images are checked.
inline constexpr AssetEntry package_asset_order[] = {{"character", "character.png"},
                                                     {"idle", "animations/idle.png"},
                                                     {"squat", "animations/squat.png"},
                                                     {"walk", "animations/walk.png"}};
// The order in which installed images are checked and written.
inline constexpr AssetEntry installed_asset_order[] = {{"character", "character.png"},
                                                       {"walk", "animations/walk.png"},
                                                       {"idle", "animations/idle.png"},
                                                       {"squat", "animations/squat.png"}};

// ---- trusted signing keys: public keys only, compiled in; nothing at run time adds one ----

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using TrustedSigningKeys = std::map<std::string, Ed25519PublicKey, std::less<>>;

struct SigningKeyEntry {
  std::string_view id;
  std::string_view pem;  // a SubjectPublicKeyInfo PEM, lines ended by CR LF
};

inline constexpr std::string_view production_signing_key_id = "pmc-2026-01";
inline constexpr std::string_view staging_signing_key_id = "pmc-staging-2026-01";

// Decodes each entry in order; an entry that does not decode or repeats an id fails the table.
[[nodiscard]] std::expected<TrustedSigningKeys, PackageError> build_signing_key_table(
    std::span<const SigningKeyEntry> entries);
// The production key, and the staging key when the service address is the staging one (trailing
// slashes ignored on both sides).
[[nodiscard]] std::expected<TrustedSigningKeys, PackageError> trusted_signing_keys_for(
    std::string_view service_base_address);
// The table of this build.
[[nodiscard]] std::expected<TrustedSigningKeys, PackageError> load_trusted_signing_keys();

// ---- verification ----

struct VerifiedBundle {
  records::CharacterManifest manifest;
  std::map<std::string, Bytes> assets;  // asset name -> PNG bytes as packed
};

// The caller learns only that the package was refused; the reason is deliberately dropped.
struct PackageRefused {};

class PackageVerifier {
 public:
  virtual ~PackageVerifier() = default;
  [[nodiscard]] virtual std::expected<VerifiedBundle, PackageRefused> verify_package_file(
      const std::filesystem::path& path) const = 0;
};

// The verifier of this build: the trusted table of load_trusted_signing_keys().
class TrustedPackageVerifier final : public PackageVerifier {
 public:
  [[nodiscard]] std::expected<VerifiedBundle, PackageRefused> verify_package_file(
      const std::filesystem::path& path) const override;
};

[[nodiscard]] std::expected<VerifiedBundle, PackageError> verify_character_package(
    const std::filesystem::path& path, const TrustedSigningKeys& keys);
// The same checks on bytes already in memory (everything after reading the file).
[[nodiscard]] std::expected<VerifiedBundle, PackageError> verify_character_package_bytes(
    std::span<const std::uint8_t> bytes, const TrustedSigningKeys& keys);

}  // namespace pelmoranth::character::library
