// The verifier's single checks, each refusing with the verifier's error, and the rules the
// loader and the install apply again to what is already on disk. Stateless, no locks.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "character/library/errors.hpp"
#include "character/library/package.hpp"
#include "records/manifest.hpp"
#include "zip_reader.hpp"

namespace pelmoranth::character::library {

[[nodiscard]] std::expected<std::uint64_t, PackageError> check_archive_structure(
    std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<void, PackageError> check_archive_entries(const ZipArchive& archive);
[[nodiscard]] std::expected<Bytes, PackageError> read_archive_entry(const ZipArchive& archive,
                                                                    std::string_view name,
                                                                    std::uint64_t cap);

// The manifest rules beyond the ones every reader of a manifest applies (schema version 2, a
// custom id, the custom display name, a supported frame and each animation's sheet layout).
struct ManifestRules {
  bool created_at = false;       // createdAt is the canonical UTC millisecond form
  bool animation_paths = false;  // each animation names its own sheet's entry
  bool package_assets =
      false;  // exactly the package's four assets, each with its entry, size and digest
};
// Everything a signed package's manifest must hold.
inline constexpr ManifestRules package_manifest_rules{
    .created_at = true, .animation_paths = true, .package_assets = true};

// The first rule broken, as the verifier's refusal.
[[nodiscard]] std::expected<void, PackageError> check_manifest(
    const records::CharacterManifest& manifest, ManifestRules rules);
[[nodiscard]] std::expected<void, PackageError> check_asset_digest(
    const records::ManifestAsset& asset, std::string_view entry_name,
    std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<void, PackageError> check_png_geometry(
    std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height);

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The still image is one frame; a sheet is its animation's columns by rows of frames; any other
// name gives 0 by 0.
[[nodiscard]] ImageSize expected_asset_geometry(const records::CharacterManifest& manifest,
                                                std::string_view asset);

// The package rules applied again to an installed file, with the library's errors.
[[nodiscard]] std::expected<void, CharacterLibraryError> check_installed_asset(
    const records::ManifestAsset& asset, std::string_view entry_name,
    std::span<const std::uint8_t> bytes, ImageSize size);

[[nodiscard]] bool is_lower_hex_digest(std::string_view text);

}  // namespace pelmoranth::character::library
