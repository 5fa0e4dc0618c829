// The rules that "installation.json", "library.json" and each installed-character record must
// satisfy, and the default library store.
// Pure functions over the records: no locks, no file access; the first broken rule decides.
#pragma once

#include <expected>

#include "character/library/errors.hpp"
#include "records/library_files.hpp"

namespace pelmoranth::character::library {

inline constexpr std::string_view custom_character_display_name = "Custom Character";

[[nodiscard]] records::CharacterLibraryStore default_library_store();
[[nodiscard]] std::expected<void, CharacterLibraryError> validate_library_store(
    const records::CharacterLibraryStore& store);
[[nodiscard]] std::expected<void, CharacterLibraryError> validate_character_record(
    const records::InstalledCharacter& record);
[[nodiscard]] std::expected<void, CharacterLibraryError> validate_installation_store(
    const records::InstallationStore& store);

}  // namespace pelmoranth::character::library
