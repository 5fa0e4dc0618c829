/*
 * Prepares the character data folder at start-up and then serves character requests by handing
 * them to a ledger of pending drafts and import completions, the draft operations, the imports and
 * the character library. new_character_service readies the folders and loads both stores before it
 * builds the service, so a service never exists without them. Requests that go to the draft
 * operations or the imports, and the selection of an installed character, hold import_lock_ to
 * their end and so run one at a time. Snapshots, copies and direct ledger calls do not take that
 * lock and do not queue behind those requests on it.
 */
#include "character/service/service.hpp"

#include <system_error>

#include "character/service/draft_tickets.hpp"

namespace pelmoranth::character::service {

namespace {

namespace fs = std::filesystem;
using enum CharacterErrorKind;

constexpr std::string_view staging_folder = ".import-staging";

// A missing folder is the one inspection failure that leads to creation; any other error, or an
// entry of another kind under that name, is refused, so nothing existing is replaced. Running it
// again on a prepared folder changes nothing.
CharacterResult<> ensure_staging_folder(const CharacterFolder& folder) {
  const auto info = folder.inspect(staging_folder);
  if (info) {
    if (info->kind == library::EntryKind::Directory) return {};
    return std::unexpected(Character);
  }
  if (info.error() != std::errc::no_such_file_or_directory) return std::unexpected(Character);
  if (!folder.create_directory(staging_folder)) return std::unexpected(Character);
  return {};
}

}  // namespace

// C++ initialises members in the order the class declares them, and later ones here read earlier
// ones: ledger_ needs environment_, drafts_ needs ledger_, imports_ needs library_ and ledger_.
// Keep the declarations in that order. client goes to drafts_ first because imports_ moves it
// away.
CharacterService::CharacterService(ConstructionKey, ServiceEnvironment environment,
                                   fs::path characters_dir,
                                   std::shared_ptr<const client::CharacterApiClient> client,
                                   std::shared_ptr<SecretStore> secrets,
                                   std::shared_ptr<library::CharacterLibrary> library,
                                   std::shared_ptr<const library::PackageVerifier> verifier,
                                   records::PendingDraftStore pending,
                                   records::ImportCompletionStore completions)
    : environment_(std::move(environment)),
      library_(std::move(library)),
      ledger_(CharacterFolder(characters_dir, environment_.store_hook), std::move(secrets),
              environment_.clock, std::move(pending), std::move(completions)),
      drafts_(client, ledger_),
      imports_(std::move(client), library_, std::move(verifier), ledger_,
               characters_dir / staging_folder) {}

// The characters folder must exist before the staging folder can be created in it, and environment
// may be moved only in the last step because its store_hook is read before that. secrets must not
// be null.
CharacterResult<std::shared_ptr<CharacterService>> new_character_service(
    const fs::path& data_dir, std::shared_ptr<const client::CharacterApiClient> client,
    std::shared_ptr<SecretStore> secrets, std::shared_ptr<library::CharacterLibrary> library,
    std::shared_ptr<const library::PackageVerifier> verifier, ServiceEnvironment environment) {
  const fs::path characters_dir = data_dir / "characters";
  std::error_code error;
  fs::create_directories(characters_dir, error);
  if (error) return std::unexpected(Character);
  const CharacterFolder folder(characters_dir, environment.store_hook);
  if (auto staging = ensure_staging_folder(folder); !staging)
    return std::unexpected(staging.error());
  auto pending = load_pending_draft_store(folder, pending_drafts_file);
  if (!pending) return std::unexpected(pending.error());
  if (!secrets->is_persistent()) {
    // Without their capabilities the listed drafts cannot be continued.
    *pending = records::PendingDraftStore{};
    // The emptied list is written back before the service is built, so the file and the memory
    // agree; if the write fails, start-up stops.
    if (auto saved = save_pending_draft_store(folder, pending_drafts_file, *pending); !saved) {
      return std::unexpected(saved.error());
    }
  }
  auto completions = load_import_completion_store(folder, import_completions_file);
  if (!completions) return std::unexpected(completions.error());
  return std::make_shared<CharacterService>(
      CharacterService::ConstructionKey{}, std::move(environment), characters_dir,
      std::move(client), std::move(secrets), std::move(library), std::move(verifier),
      std::move(*pending), std::move(*completions));
}

// Takes no import_lock_ and reads the parts one after another, so a change that lands between them
// can show in the later parts and not in the earlier ones.
runtime::Task<records::CharacterSnapshot> CharacterService::build_character_snapshot() {
  std::optional<std::string> warning = library_->resolve_selected_character().warning;
  records::CharacterLibraryStore view = library_->snapshot_library();
  std::vector<records::PendingDraftSummary> pending = co_await ledger_.pending_drafts_copy();
  const bool vault_available = ledger_.vault_available();
  co_return records::CharacterSnapshot{std::move(view.selected_character_id),
                                       std::move(view.characters), std::move(pending),
                                       vault_available, std::move(warning)};
}

records::SelectedCharacterAnswer CharacterService::read_selected_character_assets() {
  return library_->resolve_selected_character();
}

CharacterResult<std::vector<records::InstalledCharacterPreview>>
CharacterService::read_installed_character_previews() {
  // The library's own error is dropped; callers see the one kind Character.
  auto previews = library_->list_installed_character_previews();
  if (!previews) return std::unexpected(Character);
  return std::move(*previews);
}

records::CharacterLibraryStore CharacterService::snapshot_library() const {
  return library_->snapshot_library();
}

runtime::Task<CharacterResult<>> CharacterService::select_installed_character(
    std::string character_id) {
  // The guard lives until the coroutine ends, so a selection cannot slip into the middle of a
  // submission, a refresh or a resumed import.
  auto imports = co_await import_lock_.lock();
  if (!library_->select_installed_character_in_library(character_id))
    co_return std::unexpected(Character);
  co_return CharacterResult<>{};
}

runtime::Task<CharacterResult<records::CharacterStatus>> CharacterService::submit_inputs(
    std::string character_id, records::CharacterGenerationInput input) {
  // Checked before the lock, so a bad submission is refused without waiting behind a running
  // import. input is moved into the check; from here on use the checked value.
  const auto checked = DraftOperations::check_submission(character_id, std::move(input));
  if (!checked) co_return std::unexpected(checked.error());
  auto imports = co_await import_lock_.lock();
  co_return co_await drafts_.submit_inputs(character_id, *checked);
}

runtime::Task<CharacterResult<records::CharacterStatus>> CharacterService::request_reroll(
    std::string character_id, std::optional<records::CharacterGenerationInput> input) {
  const auto checked = DraftOperations::check_reroll(character_id, std::move(input));
  if (!checked) co_return std::unexpected(checked.error());
  auto imports = co_await import_lock_.lock();
  co_return co_await drafts_.request_reroll(character_id, *checked);
}

runtime::Task<CharacterResult<records::CharacterStatus>> CharacterService::select_candidate(
    std::string character_id, std::string candidate_id) {
  if (auto checked = DraftOperations::check_selection(character_id, candidate_id); !checked)
    co_return std::unexpected(checked.error());
  auto imports = co_await import_lock_.lock();
  co_return co_await drafts_.select_candidate(character_id, candidate_id);
}

runtime::Task<CharacterResult<records::CharacterStatus>> CharacterService::refresh_draft_status(
    std::string character_id) {
  auto imports = co_await import_lock_.lock();
  co_return co_await imports_.refresh_draft_status(character_id);
}

runtime::Task<CharacterResult<>> CharacterService::resume_owed_imports() {
  // The lock covers the whole pass over owed imports, so submissions, rerolls and selections wait
  // until it ends.
  auto imports = co_await import_lock_.lock();
  co_return co_await imports_.resume_owed_imports();
}

runtime::Task<std::expected<std::string, DraftAdoptionError>> CharacterService::adopt_draft_ticket(
    fs::path path) {
  auto ticket = read_draft_ticket(path);
  if (!ticket) co_return std::unexpected(ticket.error());
  // Only the capability is moved into the ledger; character_id is still needed for the answer
  // below.
  auto adopted =
      co_await ledger_.adopt_pending_draft(ticket->character_id, std::move(ticket->capability));
  if (!adopted) co_return std::unexpected(adopted.error());
  co_return std::move(ticket->character_id);
}

runtime::Task<std::expected<void, DraftAdoptionError>> CharacterService::adopt_pending_draft(
    std::string character_id, SecureBytes record) {
  co_return co_await ledger_.adopt_pending_draft(std::move(character_id), std::move(record));
}

// status is taken by reference and read once the coroutine runs, so the caller must keep it alive
// until the task has finished.
runtime::Task<CharacterResult<>> CharacterService::record_draft_status(
    const records::CharacterStatus& status) {
  co_return co_await ledger_.record_draft_status(status);
}

runtime::Task<std::vector<records::PendingDraftSummary>> CharacterService::pending_drafts_copy() {
  co_return co_await ledger_.pending_drafts_copy();
}

runtime::Task<std::vector<records::ImportCompletion>> CharacterService::import_completions_copy() {
  co_return co_await ledger_.import_completions_copy();
}

runtime::Task<std::vector<std::string>> CharacterService::cached_capability_ids() {
  co_return co_await ledger_.cached_capability_ids();
}

}  // namespace pelmoranth::character::service
