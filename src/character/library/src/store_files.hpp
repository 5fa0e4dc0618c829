// The library's two store files, "installation.json" and "library.json": the replacing write
// through ".tmp" and ".previous" siblings with its rollback, and the recovery of an interrupted
// write when the library opens. Takes no lock: callers hold the library lock, or run before the
// library is shared. Never leaves a moment at which neither the old nor the new file can be found.
#pragma once

#include <expected>
#include <span>
#include <string_view>

#include "character/library/errors.hpp"
#include "character/library/folder.hpp"
#include "records/library_files.hpp"

namespace pelmoranth::character::library {

inline constexpr std::string_view installation_file = "installation.json";
inline constexpr std::string_view library_file = "library.json";
inline constexpr std::uint64_t installation_file_cap = 16384;

[[nodiscard]] std::expected<void, CharacterLibraryError> replace_store_file(
    const CharacterFolder& folder, std::string_view name, std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<void, CharacterLibraryError> save_library_store(
    const CharacterFolder& folder, const records::CharacterLibraryStore& store);
[[nodiscard]] std::expected<void, CharacterLibraryError> recover_store_file(
    const CharacterFolder& folder, std::string_view name);
// Reads "installation.json", or creates it with a new id when (and only when) it does not exist.
[[nodiscard]] std::expected<records::InstallationStore, CharacterLibraryError>
read_or_create_installation_store(const CharacterFolder& folder);
// Reads "library.json", or creates it with the default store when it does not exist; not validated.
[[nodiscard]] std::expected<records::CharacterLibraryStore, CharacterLibraryError>
read_or_create_library_store(const CharacterFolder& folder);

}  // namespace pelmoranth::character::library
