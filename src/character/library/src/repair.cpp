/*
 * Brings the entries of the characters folder into line with the given records. Restoring comes
 * first, then staging folders and unneeded backups are deleted, and a second listing finds what no
 * record or store file accounts for. A folder counts as good only if it loads against the record,
 * and the load results kept from the first step decide which backups survive.
 */
#include "repair.hpp"

#include <algorithm>
#include <array>

#include "loader.hpp"
#include "store_files.hpp"

namespace pelmoranth::character::library {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view staging_prefix = ".staging-";
constexpr std::string_view backup_prefix = ".backup-";

bool is_store_file_name(std::string_view name) {
  static constexpr std::array<std::string_view, 8> store_file_names{
      installation_file,
      library_file,
      "pending-drafts.json",
      "import-completions.json",
      "pending-drafts.json.next",
      "pending-drafts.json.backup",
      "import-completions.json.next",
      "import-completions.json.backup"};
  if (std::ranges::find(store_file_names, name) != store_file_names.end()) return true;
  // Any suffix after these prefixes counts, so "library.json.tmp" is kept.
  return name.starts_with("library.json.") || name.starts_with("installation.json.");
}

// The record is passed in separately, so a backup folder can be tried for a character whatever the
// backup is called.
bool loads_for(const CharacterFolder& folder, const fs::path& character_dir,
               const records::InstalledCharacter& record) {
  return load_installed_character(folder, character_dir / "v1", &record).has_value();
}

}  // namespace

std::expected<void, CharacterLibraryError> scan_character_directory(
    const CharacterFolder& folder, const std::vector<records::InstalledCharacter>& records) {
  const auto names = folder.list("");
  if (!names) return std::unexpected(names.error());
  std::vector<std::string> staging;
  std::vector<std::string> backups;
  for (const auto& name : *names) {
    if (name.size() >= staging_prefix.size() && name.starts_with(staging_prefix)) {
      staging.push_back(name);
    } else if (name.size() >= backup_prefix.size() && name.starts_with(backup_prefix)) {
      backups.push_back(name);
    }
  }
  // Sorting makes the choice independent of listing order: the first backup by name that loads is
  // used.
  std::ranges::sort(backups);
  std::ranges::sort(staging);

  // A backup is the only good copy of a character whose own folder no longer loads.
  std::vector<bool> record_loads;
  for (const auto& record : records) {
    record_loads.push_back(loads_for(folder, record.id, record));
    if (record_loads.back()) continue;
    const auto good = std::ranges::find_if(
        backups, [&](const auto& backup) { return loads_for(folder, backup, record); });
    if (good == backups.end()) continue;
    // The rename does not replace, so the broken folder has to go first. The rename's result can
    // be ignored because loading again shows whether the restore worked.
    if (folder.remove_path_if_present(record.id)) {
      (void)folder.rename_no_replace(*good, record.id);
      record_loads.back() = loads_for(folder, record.id, record);
    }
  }
  for (const auto& name : staging) (void)folder.remove_path_if_present(name);
  // A backup stays only while it is the good copy of a character that still does not load.
  for (const auto& backup : backups) {
    bool still_needed = false;
    for (std::size_t i = 0; i < records.size() && !still_needed; ++i) {
      // If a record still does not load, each backup that loads for it is kept, not just the
      // first.
      still_needed = !record_loads[i] && loads_for(folder, backup, records[i]);
    }
    if (!still_needed) (void)folder.remove_path_if_present(backup);
  }

  const auto remaining = folder.list("");
  if (!remaining) return std::unexpected(remaining.error());
  for (const auto& name : *remaining) {
    // Names starting with a dot are spared, otherwise a backup kept above would be deleted here.
    // The records must be complete, since the folder of a character missing from them is removed.
    const bool owned =
        is_store_file_name(name) || name.starts_with('.') ||
        std::ranges::any_of(records, [&](const auto& record) { return record.id == name; });
    if (!owned) (void)folder.remove_path_if_present(name);
  }
  return {};
}

}  // namespace pelmoranth::character::library
