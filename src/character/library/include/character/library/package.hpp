// Verification of a signed character package, wholly in memory, before anything of it is
// installed: file size, exact ZIP layout, each entry, the canonical manifest and its Ed25519
// signature by a trusted key, the manifest's values, and each image's digest and geometry.
// Stateless and lock-free; reads the package file and writes nothing. Never trusts a field before
// it is checked, and never reads or decodes more than the caps allow.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "character/library/errors.hpp"
#include "character/library/signing_keys.hpp"
#include "character/library/zip_reader.hpp"
#include "storage/manifest.hpp"

namespace pelmoranth::character::library {

inline constexpr std::uint64_t kPackageSizeCap = 16777216;     // 16 MiB
inline constexpr std::uint64_t kManifestSizeCap = 65536;       // 64 KiB
inline constexpr std::uint64_t kSignatureSizeCap = 64;
inline constexpr std::uint64_t kImageSizeCap = 8388608;        // 8 MiB
inline constexpr std::uint64_t kTotalUncompressedCap = 33554432;  // 32 MiB

// One image of a character: its asset name in the manifest and its entry name in the package and
// below the installed "v1" folder.
struct AssetEntry {
  std::string_view asset;
  std::string_view entry;
};

// The order in which a package's images are checked.
inline constexpr AssetEntry kPackageAssetOrder[] = {{"character", "character.png"},
                                                    {"idle", "animations/idle.png"},
                                                    {"squat", "animations/squat.png"},
                                                    {"walk", "animations/walk.png"}};
// The order in which installed images are checked and written.
inline constexpr AssetEntry kInstalledAssetOrder[] = {{"character", "character.png"},
                                                      {"walk", "animations/walk.png"},
                                                      {"idle", "animations/idle.png"},
                                                      {"squat", "animations/squat.png"}};

struct VerifiedBundle {
  storage::CharacterManifest manifest;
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

[[nodiscard]] std::expected<VerifiedBundle, PackageError> verify_character_package(const std::filesystem::path& path,
                                                                                   const TrustedSigningKeys& keys);
// The same checks on bytes already in memory (everything after reading the file).
[[nodiscard]] std::expected<VerifiedBundle, PackageError> verify_character_package_bytes(
    std::span<const std::uint8_t> bytes, const TrustedSigningKeys& keys);

[[nodiscard]] std::expected<std::uint64_t, PackageError> check_archive_structure(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<void, PackageError> check_archive_entries(const ZipArchive& archive);
[[nodiscard]] std::expected<Bytes, PackageError> read_archive_entry(const ZipArchive& archive, std::string_view name,
                                                                    std::uint64_t cap);
[[nodiscard]] std::expected<void, PackageError> check_manifest_metadata(const storage::CharacterManifest& manifest);
[[nodiscard]] std::expected<void, PackageError> check_animation_metadata(const storage::AnimationMetadata& animation,
                                                                         std::string_view expected_path);
[[nodiscard]] std::expected<void, PackageError> check_asset_digest(const storage::ManifestAsset& asset,
                                                                   std::string_view entry_name,
                                                                   std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<void, PackageError> check_png_geometry(std::span<const std::uint8_t> bytes,
                                                                   std::uint32_t width, std::uint32_t height);

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The still image is one frame; a sheet is its animation's columns by rows of frames; any other
// name gives 0 by 0.
[[nodiscard]] ImageSize expected_asset_geometry(const storage::CharacterManifest& manifest, std::string_view asset);

// The package rules applied again to an installed file, with the library's errors.
[[nodiscard]] std::expected<void, CharacterLibraryError> check_installed_asset(const storage::ManifestAsset& asset,
                                                                               std::string_view entry_name,
                                                                               std::span<const std::uint8_t> bytes,
                                                                               ImageSize size);

// Rules shared by the verifier, the loader and the install.
[[nodiscard]] bool is_lower_hex_digest(std::string_view text);
[[nodiscard]] bool is_supported_frame(const storage::FrameMetadata& frame);
[[nodiscard]] bool is_valid_animation(const storage::AnimationMetadata& animation, std::string_view expected_path);

}  // namespace pelmoranth::character::library
