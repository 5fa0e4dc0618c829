/*
 * Opens the character library under the characters folder, then resolves, lists, installs and
 * selects characters in it. Once opened, store_ mirrors the library file and is guarded by mutex_.
 * Installs and selections edit a copy, save it, and replace store_ after the save succeeds;
 * falling back to the default character replaces store_ either way. A save that ends in the
 * metadata rollback error, or an install that cannot be undone, puts the object into recovery.
 * While recovery is required, installs, selections and previews are refused, and resolving answers
 * with the default built-in character.
 */
#include "character/library/library.hpp"

#include <algorithm>
#include <chrono>

#include "crypto/base64.hpp"
#include "crypto/sha256.hpp"
#include "loader.hpp"
#include "names.hpp"
#include "net/network_file.hpp"
#include "package_checks.hpp"
#include "records.hpp"
#include "records/time_text.hpp"
#include "records/uuid.hpp"
#include "repair.hpp"
#include "store_files.hpp"

namespace pelmoranth::character::library {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view import_staging = ".import-staging";

std::unexpected<CharacterLibraryError> refuse(std::string_view reason) {
  return std::unexpected(CharacterLibraryError::invalid(reason));
}

std::expected<void, CharacterLibraryError> ensure_characters_folder(const CharacterFolder& folder) {
  auto info = folder.inspect("");
  if (!info && info.error() == std::errc::no_such_file_or_directory) {
    std::error_code error;
    fs::create_directories(folder.root(), error);
    if (error) return std::unexpected(CharacterLibraryError::io(error));
    // Inspecting again lets the two checks below cover a folder just created as well as one that
    // was already there.
    info = folder.inspect("");
  }
  if (!info) return std::unexpected(CharacterLibraryError::io(info.error()));
  if (info->kind != EntryKind::Directory) return refuse("unsafe directory");
  return {};
}

// Leftover package downloads; a folder is never taken for one.
std::expected<void, CharacterLibraryError> clean_download_folder(const CharacterFolder& folder) {
  const auto info = folder.inspect(std::string(import_staging));
  // A missing staging folder means there is nothing to clean, so it counts as success.
  if (!info) {
    if (info.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(CharacterLibraryError::io(info.error()));
  }
  // Something other than a directory under this name is left in place, and opening carries on
  // without it.
  if (info->kind != EntryKind::Directory) return {};
  const auto names = folder.list(std::string(import_staging));
  if (!names) return std::unexpected(names.error());
  for (const auto& name : *names) {
    // Names that do not have the network file form are skipped, so other content in the folder
    // survives the cleanup.
    if (!net::is_network_file_name(name)) continue;
    const fs::path entry = fs::path(import_staging) / name;
    const auto kind = folder.inspect(entry);
    if (!kind) return std::unexpected(CharacterLibraryError::io(kind.error()));
    if (kind->kind == EntryKind::Directory) continue;
    if (auto removed = folder.remove_path_if_present(entry); !removed) return removed;
  }
  return {};
}

records::SelectedCharacterAssets builtin_assets(std::string_view id) {
  return records::BuiltinCharacterAssets{std::string(id)};
}

std::string now_utc_millis() {
  return records::format_utc_millis(
      std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()));
}

// Equal sizes plus the presence of each expected name rule out extras. For a table of four rows,
// five assets fail on size, and four assets with one stranger fail on the name it displaced.
bool has_exact_asset_names(const std::map<std::string, Bytes>& assets) {
  return assets.size() == std::size(installed_asset_order) &&
         std::ranges::all_of(installed_asset_order, [&](const auto& row) {
           return assets.contains(std::string(row.asset));
         });
}

// The span borrows the string's memory, so text must outlive the use of the result.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The result points into store.characters, so it goes stale once that vector grows or the store is
// replaced. Null means no record has this id.
const records::InstalledCharacter* find_record(const records::CharacterLibraryStore& store,
                                               std::string_view id) {
  const auto found = std::ranges::find(store.characters, id, &records::InstalledCharacter::id);
  return found == store.characters.end() ? nullptr : &*found;
}

}  // namespace

std::string png_data_url(std::span<const std::uint8_t> png) {
  return "data:image/png;base64," + crypto::base64_encode(png);
}

CharacterLibrary::CharacterLibrary(OpenedKey, CharacterFolder folder, std::string installation_id,
                                   records::CharacterLibraryStore store)
    : folder_(std::move(folder)),
      installation_id_(std::move(installation_id)),
      store_(std::move(store)) {}

std::expected<std::shared_ptr<CharacterLibrary>, CharacterLibraryError> open_character_library(
    const fs::path& data_dir, std::shared_ptr<MutationHook> hook) {
  CharacterFolder folder(data_dir / "characters", std::move(hook));
  if (auto ready = ensure_characters_folder(folder); !ready) return std::unexpected(ready.error());
  if (auto cleaned = clean_download_folder(folder); !cleaned)
    return std::unexpected(cleaned.error());
  // Both store files go through recovery before either is read, so the reads below see what
  // recovery left behind.
  for (auto name : {installation_file, library_file}) {
    if (auto recovered = recover_store_file(folder, name); !recovered)
      return std::unexpected(recovered.error());
  }
  auto installation = read_or_create_installation_store(folder);
  if (!installation) return std::unexpected(installation.error());
  auto store = read_or_create_library_store(folder);
  if (!store) return std::unexpected(store.error());
  // Validation comes before the directory scan, which is handed these records.
  if (auto valid = validate_library_store(*store); !valid) return std::unexpected(valid.error());
  if (auto repaired = scan_character_directory(folder, store->characters); !repaired) {
    return std::unexpected(repaired.error());
  }
  // The moves come last because the steps above still use folder and store.
  return std::make_shared<CharacterLibrary>(CharacterLibrary::OpenedKey(), std::move(folder),
                                            std::move(installation->installation_id),
                                            std::move(*store));
}

records::SelectedCharacterAnswer CharacterLibrary::resolve_selected_character() {
  std::lock_guard lock(mutex_);
  // The default is selected in memory only; nothing is written during recovery. The warning goes
  // out if a custom character was selected. A second call then finds a built-in id in store_ and
  // returns no warning.
  if (transaction_recovery_required()) {
    const bool was_builtin = is_builtin_character_id(store_.selected_character_id);
    store_.selected_character_id = std::string(default_character_id);
    return {builtin_assets(default_character_id),
            was_builtin ? std::nullopt : std::optional<std::string>(fallback_warning)};
  }
  const auto& selected = store_.selected_character_id;
  if (is_builtin_character_id(selected)) return {builtin_assets(selected), std::nullopt};
  const auto* record = find_record(store_, selected);
  if (record == nullptr) return fall_back_to_default();
  // The files are read and checked again on each call, so a character damaged since the last call
  // leads to the fallback instead of being shown.
  auto images = open_installed_character(folder_, *record);
  if (!images) return fall_back_to_default();
  // at() throws on a missing name. The loader returns a map only after filling a row for each name
  // in installed_asset_order, so these four names must stay in that table.
  return {records::CustomCharacterAssets{
              record->id, record->display_name, png_data_url(images->at("character")),
              png_data_url(images->at("walk")), png_data_url(images->at("idle")),
              png_data_url(images->at("squat"))},
          std::nullopt};
}

// Takes no lock itself, because resolve_selected_character already holds mutex_ when it calls
// this.
records::SelectedCharacterAnswer CharacterLibrary::fall_back_to_default() {
  auto copy = store_;
  copy.selected_character_id = std::string(default_character_id);
  const auto saved = save_library_store(folder_, copy);
  if (!saved && saved.error().is_invalid("metadata transaction rollback")) enter_recovery();
  // Memory changes even when the save failed, so later calls resolve to the default at once and do
  // not repeat the warning. The file may then still name the old character.
  store_ = std::move(copy);
  return {builtin_assets(default_character_id), std::string(fallback_warning)};
}

// One character that cannot be opened fails the whole list, unlike resolving, which falls back. An
// empty library gives an empty list.
std::expected<std::vector<records::InstalledCharacterPreview>, CharacterLibraryError>
CharacterLibrary::list_installed_character_previews() const {
  std::lock_guard lock(mutex_);
  if (transaction_recovery_required()) return refuse("transaction recovery required");
  std::vector<records::InstalledCharacterPreview> previews;
  for (const auto& record : store_.characters) {
    auto images = open_installed_character(folder_, record);
    if (!images) return std::unexpected(images.error());
    previews.push_back({record.id, png_data_url(images->at("character"))});
  }
  return previews;
}

// Hands out a copy made under the lock, so the caller can read it while other threads change the
// library. It also answers during recovery.
records::CharacterLibraryStore CharacterLibrary::snapshot_library() const {
  std::lock_guard lock(mutex_);
  return store_;
}

// Writes the given store but leaves store_ alone; callers hold the lock and assign store_ after
// success. The rollback error also enters recovery here, so callers need not test for it before
// returning.
std::expected<void, CharacterLibraryError> CharacterLibrary::commit_library_store(
    const records::CharacterLibraryStore& store) {
  auto saved = save_library_store(folder_, store);
  if (!saved && saved.error().is_invalid("metadata transaction rollback")) enter_recovery();
  return saved;
}

// Checks the bundle outside the lock, since hashing and decoding images touch no shared state,
// then commits under it. A failed commit is undone before the lock is released, so other callers
// of this object do not see a half-placed character.
std::expected<records::InstalledCharacter, CharacterLibraryError>
CharacterLibrary::install_verified_bundle(VerifiedBundle bundle) {
  if (transaction_recovery_required()) return refuse("transaction recovery required");
  const auto& manifest = bundle.manifest;
  // The install trusts no caller to have verified the bundle it is handed.
  if (!check_manifest(manifest, {}) || !has_exact_asset_names(bundle.assets))
    return refuse("verified bundle");
  for (const auto& row : installed_asset_order) {
    const auto asset = manifest.assets.find(std::string(row.asset));
    const auto bytes = bundle.assets.find(std::string(row.asset));
    if (asset == manifest.assets.end() || bytes == bundle.assets.end())
      return refuse("verified assets");
    if (auto checked = check_installed_asset(asset->second, row.entry, bytes->second,
                                             expected_asset_geometry(manifest, row.asset));
        !checked) {
      return std::unexpected(checked.error());
    }
  }
  const auto manifest_text = records::canonical_manifest_bytes(manifest);
  if (!manifest_text) return refuse("manifest");
  // Hashes the same canonical text that commit_install writes as manifest.json, so this digest can
  // be compared with the one in an existing record.
  const auto digest = crypto::sha256_hex(*manifest_text);

  std::lock_guard lock(mutex_);
  // Asked again because another thread may have entered recovery while this one was checking the
  // bundle or waiting for the lock.
  if (transaction_recovery_required()) return refuse("transaction recovery required");
  // Installing the same manifest again returns the existing record with its first installed_at and
  // writes nothing. If its files no longer open, the test fails and the install goes on to replace
  // them.
  if (const auto* existing = find_record(store_, manifest.character_id);
      existing != nullptr && existing->package_version == 1 &&
      existing->manifest_sha256 == digest && open_installed_character(folder_, *existing)) {
    return *existing;
  }
  const auto uuid = records::Uuid::random_v4().to_string();
  // Both working names begin with a dot, while a custom id must begin with a lowercase letter or
  // digit, so they cannot equal a character's folder.
  const InstallFolders folders{".staging-" + uuid, ".backup-" + uuid, manifest.character_id};
  for (const auto* name : {&folders.staging, &folders.backup}) {
    // Any entry, even a dangling link, means another install used this name.
    if (folder_.inspect(*name).has_value()) return refuse("transaction collision");
  }
  // The flags live outside commit_install so that undo_install can tell how far a failed commit
  // got.
  InstallFlags flags;
  auto committed = commit_install(bundle, *manifest_text, folders, flags);
  // The new record is already saved here, so a failed removal of either working folder is ignored
  // and does not turn the install into an error.
  if (committed) {
    (void)folder_.remove_path_if_present(folders.backup);
    (void)folder_.remove_path_if_present(folders.staging);
    return committed;
  }
  const auto undone = undo_install(folders, flags);
  (void)folder_.remove_path_if_present(folders.staging);
  // The commit's own error is returned only if the folders were put back and the store save did
  // not end in the rollback error. Otherwise disk and memory may disagree, so the library enters
  // recovery.
  if (undone && !committed.error().is_invalid("metadata transaction rollback")) return committed;
  enter_recovery();
  return refuse("transaction rollback");
}

// Builds the character in the staging folder, reads it back, moves the old folder aside, moves the
// new one in, then saves the record. The live folder stays untouched until the staged copy has
// loaded.
std::expected<records::InstalledCharacter, CharacterLibraryError> CharacterLibrary::commit_install(
    const VerifiedBundle& bundle, const std::string& manifest_text, const InstallFolders& folders,
    InstallFlags& flags) {
  const fs::path staged = fs::path(folders.staging) / folders.target;
  const fs::path files = staged / "v1";
  // Parents come before children, because each call makes one folder of the chain.
  for (const auto& dir : {fs::path(folders.staging), staged, files, files / "animations"}) {
    if (auto made = folder_.create_directory(dir); !made) return std::unexpected(made.error());
  }
  if (auto written =
          folder_.write_new_file_synced(files / "manifest.json", as_bytes(manifest_text));
      !written) {
    return std::unexpected(written.error());
  }
  for (const auto& row : installed_asset_order) {
    const auto bytes = bundle.assets.find(std::string(row.asset));
    if (bytes == bundle.assets.end()) return refuse("verified assets");
    if (auto written = folder_.write_new_file_synced(files / row.entry, bytes->second); !written) {
      return std::unexpected(written.error());
    }
  }
  // No record is passed because none exists for this install yet; the manifest and images are
  // still checked from disk.
  if (auto loaded = load_installed_character(folder_, files); !loaded)
    return std::unexpected(loaded.error());

  const auto target_exists = folder_.path_exists_no_follow(folders.target);
  if (!target_exists) return std::unexpected(target_exists.error());
  if (*target_exists) {
    // The existing entry must pass the child directory check before it is moved aside as the
    // backup.
    if (auto inside = folder_.require_child_directory("", folders.target); !inside) {
      return std::unexpected(inside.error());
    }
    if (auto moved = folder_.rename_no_replace(folders.target, folders.backup); !moved) {
      return std::unexpected(moved.error());
    }
    // Set straight after the rename. If a later step fails, this flag is what makes undo_install
    // bring the old folder back.
    flags.backed_up = true;
  }
  if (auto moved = folder_.rename_no_replace(staged, folders.target); !moved)
    return std::unexpected(moved.error());
  flags.placed = true;

  records::InstalledCharacter record;
  record.id = bundle.manifest.character_id;
  record.display_name = bundle.manifest.display_name;
  record.package_version = 1;
  record.manifest_sha256 = crypto::sha256_hex(manifest_text);
  // For the id "runner-7" this gives "runner-7/v1", the two-part form that
  // open_installed_character demands.
  record.relative_root = record.id + "/v1";
  record.installed_at = now_utc_millis();

  auto copy = store_;
  const auto existing =
      std::ranges::find(copy.characters, record.id, &records::InstalledCharacter::id);
  // A reinstall overwrites the record in its old position; a new id goes to the end.
  if (existing != copy.characters.end()) {
    *existing = record;
  } else {
    copy.characters.push_back(record);
  }
  // Saving comes before the change to store_, so a failed save leaves memory describing the old
  // library.
  if (auto saved = commit_library_store(copy); !saved) return std::unexpected(saved.error());
  store_ = std::move(copy);
  return record;
}

std::expected<void, CharacterLibraryError> CharacterLibrary::undo_install(
    const InstallFolders& folders, InstallFlags flags) {
  // The new folder has to go first, since the backup is moved back to the same name. An install
  // that failed before placing anything leaves the target alone.
  if (flags.placed) {
    if (auto removed = folder_.remove_path_if_present(folders.target); !removed) return removed;
  }
  // Without a backup there was no earlier folder, or it was never moved, so nothing needs
  // restoring.
  if (!flags.backed_up) return {};
  if (auto backup = folder_.require_real_directory(folders.backup); !backup) return backup;
  const auto target_exists = folder_.path_exists_no_follow(folders.target);
  if (!target_exists) return std::unexpected(target_exists.error());
  // An entry still at the target is not overwritten; the refusal sends install_verified_bundle
  // into recovery.
  if (*target_exists) return refuse("transaction rollback");
  return folder_.rename_no_replace(folders.backup, folders.target);
}

std::expected<void, CharacterLibraryError> CharacterLibrary::select_installed_character_in_library(
    std::string_view character_id) {
  if (transaction_recovery_required()) return refuse("transaction recovery required");
  std::lock_guard lock(mutex_);
  if (transaction_recovery_required()) return refuse("transaction recovery required");
  // Built-in characters have no record to look up. Choosing the one already selected returns
  // without a write, while a custom character is opened and saved again even if already selected.
  if (is_builtin_character_id(character_id)) {
    if (store_.selected_character_id == character_id) return {};
  } else {
    const auto* record = find_record(store_, character_id);
    if (record == nullptr) return refuse("unknown character");
    if (auto loaded = open_installed_character(folder_, *record); !loaded)
      return std::unexpected(loaded.error());
  }
  auto copy = store_;
  copy.selected_character_id = std::string(character_id);
  if (auto saved = commit_library_store(copy); !saved) return saved;
  store_ = std::move(copy);
  return {};
}

}  // namespace pelmoranth::character::library
