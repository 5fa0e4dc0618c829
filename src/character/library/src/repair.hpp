// The start-up repair of the characters folder: puts a backup back where it is the only good copy
// of an installed character, removes the other transaction folders and every entry nobody owns.
// Runs once while the library opens, before anything else can touch the folder; takes no lock.
// Never changes "library.json" and never follows a link.
#pragma once

#include <expected>
#include <vector>

#include "character/library/errors.hpp"
#include "character/library/folder.hpp"
#include "records/library_files.hpp"

namespace pelmoranth::character::library {

// Fails (Io) only when the folder cannot be listed; each removal or rename that fails is left for
// the next start.
[[nodiscard]] std::expected<void, CharacterLibraryError> scan_character_directory(
    const CharacterFolder& folder, const std::vector<records::InstalledCharacter>& records);

}  // namespace pelmoranth::character::library
