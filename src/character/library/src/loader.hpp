// Loading an installed character again from its files: the canonical manifest, its record, and
// each image's digest and geometry, every time it is used. Reads only, through CharacterFolder;
// takes no lock (callers hold the library lock or run before the library exists).
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "character/library/errors.hpp"
#include "character/library/folder.hpp"
#include "records/library_files.hpp"

namespace pelmoranth::character::library {

using CharacterImages = std::map<std::string, Bytes>;  // asset name -> PNG bytes

// files_dir is a character's "v1" folder, relative to the characters folder.
[[nodiscard]] std::expected<CharacterImages, CharacterLibraryError> load_installed_character(
    const CharacterFolder& folder, const std::filesystem::path& files_dir,
    const records::InstalledCharacter* record = nullptr);
[[nodiscard]] std::expected<CharacterImages, CharacterLibraryError> open_installed_character(
    const CharacterFolder& folder, const records::InstalledCharacter& record);

}  // namespace pelmoranth::character::library
