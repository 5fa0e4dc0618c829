/*
 * Turns an installed character's folder back into images, refusing it at the first mismatch.
 * Checks form a chain: the record fixes the digest of the manifest text, and the manifest fixes
 * the digest and size of each image. open_installed_character starts from a stored record, while
 * load_installed_character can also run without one, as an install does on its staged files.
 */
#include "loader.hpp"

#include "character/library/package.hpp"
#include "crypto/sha256.hpp"
#include "names.hpp"
#include "package_checks.hpp"
#include "records.hpp"

namespace pelmoranth::character::library {
namespace {

namespace fs = std::filesystem;

std::unexpected<CharacterLibraryError> refuse(std::string_view reason) {
  return std::unexpected(CharacterLibraryError::invalid(reason));
}

// The hash is taken over the text as read from disk, so a change to any manifest field shows up
// here, not just one in the id or display name.
bool matches_record(const records::CharacterManifest& manifest, std::string_view manifest_text,
                    const records::InstalledCharacter& record) {
  return record.id == manifest.character_id && record.display_name == manifest.display_name &&
         record.manifest_sha256 == crypto::sha256_hex(manifest_text);
}

}  // namespace

std::expected<CharacterImages, CharacterLibraryError> load_installed_character(
    const CharacterFolder& folder, const fs::path& files_dir,
    const records::InstalledCharacter* record) {
  if (auto directory = folder.require_real_directory(files_dir); !directory)
    return std::unexpected(directory.error());
  const auto bytes =
      folder.read_regular_file_capped(files_dir / "manifest.json", manifest_size_cap);
  // The view made next borrows from bytes, which therefore has to live until the last comparison
  // with text.
  if (!bytes) return std::unexpected(bytes.error());
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const auto manifest = json::read_json<records::CharacterManifest>(text);
  if (!manifest) return refuse("installed manifest");
  const auto canonical = records::canonical_manifest_bytes(*manifest);
  // Comparing against the re-encoded manifest refuses files that parse to the same values but
  // differ in spacing or key order.
  if (!canonical || *canonical != text) return refuse("installed manifest");
  if (!check_manifest(*manifest, {.animation_paths = true})) return refuse("installed manifest");
  if (record != nullptr && !matches_record(*manifest, text, *record))
    return refuse("installed manifest");
  if (manifest->assets.size() != std::size(installed_asset_order))
    return refuse("installed assets");

  CharacterImages images;
  for (const auto& row : installed_asset_order) {
    const auto asset = manifest->assets.find(std::string(row.asset));
    if (asset == manifest->assets.end()) return refuse("installed assets");
    const auto path = files_dir / row.entry;
    auto image = folder.read_regular_file_capped(path, image_size_cap);
    if (!image) return std::unexpected(image.error());
    // An image enters the result only after its path, length, digest and decoded size match.
    if (auto checked = check_installed_asset(asset->second, row.entry, *image,
                                             expected_asset_geometry(*manifest, row.asset));
        !checked) {
      return std::unexpected(checked.error());
    }
    images.emplace(std::string(row.asset), std::move(*image));
  }
  return images;
}

std::expected<CharacterImages, CharacterLibraryError> open_installed_character(
    const CharacterFolder& folder, const records::InstalledCharacter& record) {
  if (auto valid = validate_character_record(record); !valid) return std::unexpected(valid.error());
  const fs::path root(record.relative_root);
  std::vector<std::string> parts;
  for (const auto& part : root) parts.push_back(part.string());
  // For the id "runner-7", "runner-7/v1" passes. "v1" has one part and "runner-7/../v1" has three,
  // so both are refused before the path is used.
  if (root.is_absolute() || parts.size() != 2 || parts[0] != record.id || parts[1] != "v1") {
    return refuse("character path");
  }
  if (auto inside = folder.require_child_directory("", record.id); !inside)
    return std::unexpected(inside.error());
  return load_installed_character(folder, root, &record);
}

}  // namespace pelmoranth::character::library
