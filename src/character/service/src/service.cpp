#include "character/service/service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "character/service/reference_image.hpp"
#include "json/json.hpp"
#include "records/time_text.hpp"

namespace pelmoranth::character::service {

namespace {

namespace fs = std::filesystem;
using enum CharacterErrorKind;
using records::CharacterStatus;

constexpr std::string_view staging_folder = ".import-staging";

std::string_view text_of(const SecureBytes& bytes) {
  return {bytes.data(), bytes.size()};
}

template <class T>
CharacterResult<T> mapped(std::expected<T, records::CharacterApiErrorKind> result) {
  if (!result) return std::unexpected(map_api_error_kind(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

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

CharacterErrorKind map_api_error_kind(records::CharacterApiErrorKind kind) {
  using Api = records::CharacterApiErrorKind;
  switch (kind) {
    case Api::Network:
      return Network;
    case Api::InvalidResponse:
    case Api::Rejected:
      return Character;
    case Api::InvalidPrompt:
      return InvalidPrompt;
    case Api::UnsafeRequest:
      return UnsafeRequest;
    case Api::InvalidReference:
      return InvalidReference;
    case Api::ReferenceTooLarge:
      return ReferenceTooLarge;
    case Api::UnsupportedReferenceFormat:
      return UnsupportedReferenceFormat;
    case Api::InvalidReferenceDimensions:
      return InvalidReferenceDimensions;
    case Api::InputsLocked:
      return InputsLocked;
    case Api::NotReady:
      return NotReady;
    case Api::Package:
      return Package;
  }
  return Character;
}

// ---- construction and views ---------------------------------------------------------------------

CharacterService::CharacterService(ConstructionKey, ServiceEnvironment environment,
                                   fs::path characters_dir,
                                   std::shared_ptr<const client::CharacterApiClient> client,
                                   std::shared_ptr<SecretStore> secrets,
                                   std::shared_ptr<library::CharacterLibrary> library,
                                   std::shared_ptr<const library::PackageVerifier> verifier,
                                   records::PendingDraftStore pending,
                                   records::ImportCompletionStore completions)
    : environment_(std::move(environment)),
      folder_(characters_dir, environment_.store_hook),
      staging_dir_(characters_dir / staging_folder),
      client_(std::move(client)),
      secrets_(std::move(secrets)),
      library_(std::move(library)),
      verifier_(std::move(verifier)),
      pending_(std::move(pending)),
      completions_(std::move(completions)) {}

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

runtime::Task<records::CharacterSnapshot> CharacterService::build_character_snapshot() {
  std::optional<std::string> warning = library_->resolve_selected_character().warning;
  records::CharacterLibraryStore view = library_->snapshot_library();
  std::vector<records::PendingDraftSummary> pending = co_await pending_drafts_copy();
  const bool vault_available = secrets_->probe_secret_store().has_value();
  co_return records::CharacterSnapshot{std::move(view.selected_character_id),
                                       std::move(view.characters), std::move(pending),
                                       vault_available, std::move(warning)};
}

records::SelectedCharacterAnswer CharacterService::read_selected_character_assets() {
  return library_->resolve_selected_character();
}

CharacterResult<std::vector<records::InstalledCharacterPreview>>
CharacterService::read_installed_character_previews() {
  auto previews = library_->list_installed_character_previews();
  if (!previews) return std::unexpected(Character);
  return std::move(*previews);
}

runtime::Task<std::vector<records::PendingDraftSummary>> CharacterService::pending_drafts_copy() {
  auto guard = co_await pending_lock_.lock();
  co_return pending_.pending;
}

runtime::Task<std::vector<records::ImportCompletion>> CharacterService::import_completions_copy() {
  auto guard = co_await completions_lock_.lock();
  co_return completions_.pending;
}

runtime::Task<std::vector<std::string>> CharacterService::cached_capability_ids() {
  auto guard = co_await capabilities_lock_.lock();
  std::vector<std::string> ids;
  ids.reserve(capabilities_.size());
  for (const auto& entry : capabilities_) ids.push_back(entry.first);
  co_return ids;
}

CharacterResult<> CharacterService::save_pending(const records::PendingDraftStore& store) const {
  return save_pending_draft_store(folder_, pending_drafts_file, store);
}

CharacterResult<> CharacterService::save_completions(
    const records::ImportCompletionStore& store) const {
  return save_import_completion_store(folder_, import_completions_file, store);
}

std::string CharacterService::now_text() const {
  return records::format_utc_millis(
      std::chrono::time_point_cast<std::chrono::milliseconds>(environment_.clock->now().instant));
}

// ---- adopting a draft
// ----------------------------------------------------------------------------

std::string_view draft_adoption_message(DraftAdoptionError error) {
  switch (error) {
    case DraftAdoptionError::InvalidTicket:
      return "The draft ticket could not be read. Download it again from the character service.";
    case DraftAdoptionError::InvalidId:
      return "The draft ticket names no valid character draft.";
    case DraftAdoptionError::InvalidCapability:
      return "The draft ticket does not hold a valid draft key.";
    case DraftAdoptionError::Expired:
      return "The draft ticket has expired. Download a new one from the character service.";
    case DraftAdoptionError::AlreadyPending:
      return "This character draft has already been added.";
    case DraftAdoptionError::Vault:
      return "Secure credential storage is unavailable. Unlock it before continuing.";
    case DraftAdoptionError::Storage:
      return "The character draft could not be saved. Try again or contact support.";
  }
  return "The character draft could not be added.";
}

runtime::Task<std::expected<void, DraftAdoptionError>> CharacterService::adopt_pending_draft(
    std::string character_id, SecureBytes record) {
  if (!is_uuid_text(character_id)) co_return std::unexpected(DraftAdoptionError::InvalidId);
  const auto parsed = parse_draft_capability(text_of(record), environment_.clock->now().instant);
  if (!parsed) co_return std::unexpected(DraftAdoptionError::InvalidCapability);
  if (std::holds_alternative<CapabilityExpired>(*parsed))
    co_return std::unexpected(DraftAdoptionError::Expired);
  if (!std::holds_alternative<CapabilityValid>(*parsed))
    co_return std::unexpected(DraftAdoptionError::InvalidCapability);

  auto guard = co_await pending_lock_.lock();
  const bool listed = std::ranges::any_of(
      pending_.pending, [&](const auto& e) { return e.character_id == character_id; });
  if (listed) co_return std::unexpected(DraftAdoptionError::AlreadyPending);
  // A capability left over from an earlier attempt is put back if the list cannot be saved.
  auto earlier = secrets_->load_secret(character_id, draft_capability_kind);
  if (!earlier && earlier.error() != SecretStoreError::NotFound)
    co_return std::unexpected(DraftAdoptionError::Vault);
  if (!secrets_->store_secret(character_id, draft_capability_kind, text_of(record))) {
    co_return std::unexpected(DraftAdoptionError::Vault);
  }
  records::PendingDraftStore updated = pending_;
  updated.pending.push_back({character_id, now_text(), "draft", std::nullopt});
  if (!save_pending(updated)) {
    if (earlier) {
      (void)secrets_->store_secret(character_id, draft_capability_kind, text_of(*earlier));
    } else {
      (void)secrets_->delete_secret(character_id, draft_capability_kind);
    }
    co_return std::unexpected(DraftAdoptionError::Storage);
  }
  pending_ = std::move(updated);
  co_return std::expected<void, DraftAdoptionError>{};
}

// ---- capabilities
// ----------------------------------------------------------------------------------

runtime::Task<CharacterResult<std::optional<SecureBytes>>> CharacterService::load_draft_capability(
    std::string_view id) {
  std::optional<SecureBytes> record;
  {
    auto guard = co_await capabilities_lock_.lock();
    if (const auto found = capabilities_.find(id); found != capabilities_.end())
      record = found->second;
  }
  if (!record) {
    auto loaded = secrets_->load_secret(id, draft_capability_kind);
    if (!loaded) {
      if (loaded.error() == SecretStoreError::NotFound) co_return std::optional<SecureBytes>{};
      co_return std::unexpected(Vault);
    }
    record = std::move(*loaded);
  }
  auto parsed = parse_draft_capability(text_of(*record), environment_.clock->now().instant);
  if (!parsed) co_return std::unexpected(Character);
  if (std::holds_alternative<CapabilityExpired>(*parsed)) {
    co_await forget_cached_capability(id);
    co_return std::optional<SecureBytes>{};
  }
  SecureBytes token = std::holds_alternative<CapabilityValid>(*parsed)
                          ? std::move(std::get<CapabilityValid>(*parsed).token)
                          : *record;
  {
    auto guard = co_await capabilities_lock_.lock();
    capabilities_.insert_or_assign(std::string(id), std::move(*record));
  }
  co_return std::optional<SecureBytes>(std::move(token));
}

runtime::Task<> CharacterService::forget_cached_capability(std::string_view id) {
  auto guard = co_await capabilities_lock_.lock();
  if (const auto found = capabilities_.find(id); found != capabilities_.end())
    capabilities_.erase(found);
}

runtime::Task<CharacterResult<SecureBytes>> CharacterService::require_draft_capability(
    std::string_view id) {
  auto token = co_await load_draft_capability(id);
  if (!token) co_return std::unexpected(token.error());
  // Nothing stored, or only an expired capability: the draft cannot be authorised any more.
  if (!*token) co_return std::unexpected(Vault);
  co_return std::move(**token);
}

// ---- draft operations
// -------------------------------------------------------------------------------

runtime::Task<bool> CharacterService::has_pending_draft(std::string_view character_id) {
  auto guard = co_await pending_lock_.lock();
  co_return std::ranges::any_of(pending_.pending,
                                [&](const auto& e) { return e.character_id == character_id; });
}

runtime::Task<CharacterResult<>> CharacterService::require_pending_draft(std::string_view id) {
  const bool listed = co_await has_pending_draft(id);
  if (!listed) co_return std::unexpected(Character);
  co_return CharacterResult<>{};
}

runtime::Task<CharacterResult<>> CharacterService::record_draft_status(
    const CharacterStatus& status) {
  auto guard = co_await pending_lock_.lock();
  records::PendingDraftStore updated = pending_;
  const auto entry = std::ranges::find_if(
      updated.pending, [&](const auto& e) { return e.character_id == status.character_id; });
  if (entry == updated.pending.end()) co_return std::unexpected(Character);
  entry->last_public_status = status.status;
  entry->last_checked_at = now_text();
  if (auto saved = save_pending(updated); !saved) co_return std::unexpected(saved.error());
  pending_ = std::move(updated);
  co_return CharacterResult<>{};
}

runtime::Task<CharacterResult<CharacterStatus>> CharacterService::fetch_and_record(
    std::string_view id, const SecureBytes& token) {
  auto status = mapped(co_await client_->fetch_draft_status(id, text_of(token)));
  if (!status) co_return std::unexpected(status.error());
  auto recorded = co_await record_draft_status(*status);
  if (!recorded) co_return std::unexpected(recorded.error());
  co_return std::move(*status);
}

runtime::Task<CharacterResult<CharacterStatus>> CharacterService::submit_inputs(
    std::string character_id, records::CharacterGenerationInput input) {
  if (!is_uuid_text(character_id)) co_return std::unexpected(Validation);
  auto checked = check_generation_input(std::move(input));
  if (!checked) co_return std::unexpected(checked.error());
  auto imports = co_await import_lock_.lock();
  auto pending = co_await require_pending_draft(character_id);
  if (!pending) co_return std::unexpected(pending.error());
  const auto token = co_await require_draft_capability(character_id);
  if (!token) co_return std::unexpected(token.error());
  const std::string_view secret = text_of(*token);
  auto updated = mapped(
      co_await client_->update_draft_inputs(character_id, secret, build_input_update(*checked)));
  if (!updated) {
    co_return std::unexpected(updated.error());
  }
  if (checked->reference) {
    const auto& png = *checked->reference;
    auto uploaded = mapped(co_await client_->upload_reference_image(
        character_id, secret, std::as_bytes(std::span(png.data(), png.size()))));
    if (!uploaded) co_return std::unexpected(uploaded.error());
  }
  co_return co_await fetch_and_record(character_id, *token);
}

runtime::Task<CharacterResult<CharacterStatus>> CharacterService::request_reroll(
    std::string character_id, std::optional<records::CharacterGenerationInput> input) {
  if (!is_uuid_text(character_id)) co_return std::unexpected(Validation);
  std::optional<CheckedGenerationInput> checked;
  if (input) {
    auto result = check_generation_input(std::move(*input));
    if (!result) co_return std::unexpected(result.error());
    checked = std::move(*result);
  }
  auto imports = co_await import_lock_.lock();
  auto pending = co_await require_pending_draft(character_id);
  if (!pending) co_return std::unexpected(pending.error());
  const auto token = co_await require_draft_capability(character_id);
  if (!token) co_return std::unexpected(token.error());
  const std::string_view secret = text_of(*token);
  if (checked && checked->reference) {
    const auto& png = *checked->reference;
    auto uploaded = mapped(co_await client_->upload_reference_image(
        character_id, secret, std::as_bytes(std::span(png.data(), png.size()))));
    if (!uploaded) co_return std::unexpected(uploaded.error());
    auto updated = mapped(
        co_await client_->update_draft_inputs(character_id, secret, build_input_update(*checked)));
    if (!updated) co_return std::unexpected(updated.error());
  } else if (checked) {
    auto updated = mapped(
        co_await client_->update_draft_inputs(character_id, secret, build_input_update(*checked)));
    if (!updated) co_return std::unexpected(updated.error());
    auto deleted = mapped(co_await client_->delete_reference_image(character_id, secret));
    if (!deleted) co_return std::unexpected(deleted.error());
  }
  auto rerolled = mapped(co_await client_->request_draft_reroll(character_id, secret));
  if (!rerolled) {
    co_return std::unexpected(rerolled.error());
  }
  co_return co_await fetch_and_record(character_id, *token);
}

runtime::Task<CharacterResult<CharacterStatus>> CharacterService::select_candidate(
    std::string character_id, std::string candidate_id) {
  if (!is_uuid_text(character_id) || !is_uuid_text(candidate_id))
    co_return std::unexpected(Validation);
  auto imports = co_await import_lock_.lock();
  auto pending = co_await require_pending_draft(character_id);
  if (!pending) co_return std::unexpected(pending.error());
  const auto token = co_await require_draft_capability(character_id);
  if (!token) co_return std::unexpected(token.error());
  const auto selected =
      co_await client_->select_draft_candidate(character_id, text_of(*token), candidate_id);
  if (selected) co_return co_await fetch_and_record(character_id, *token);
  if (selected.error() != records::CharacterApiErrorKind::Rejected) {
    co_return std::unexpected(map_api_error_kind(selected.error()));
  }
  // Refused, perhaps because a choice was already made: the fresh status decides.
  auto status = mapped(co_await client_->fetch_draft_status(character_id, text_of(*token)));
  if (!status) co_return std::unexpected(status.error());
  if (!status->selected_candidate_id) co_return std::unexpected(Character);
  auto recorded = co_await record_draft_status(*status);
  if (!recorded) co_return std::unexpected(recorded.error());
  co_return std::move(*status);
}

// ---- import workflow
// ------------------------------------------------------------------------------

runtime::Task<CharacterResult<CharacterStatus>> CharacterService::refresh_draft_status(
    std::string character_id) {
  auto imports = co_await import_lock_.lock();
  co_return co_await run_import_workflow(character_id);
}

runtime::Task<CharacterResult<CharacterStatus>> CharacterService::run_import_workflow(
    std::string_view id) {
  if (!is_uuid_text(id)) co_return std::unexpected(Validation);
  const bool listed = co_await has_pending_draft(id);
  if (!listed) {
    auto ready = ready_status_for_installed_character(id);
    if (!ready) co_return std::unexpected(Character);
    co_return std::move(*ready);
  }
  const auto token = co_await require_draft_capability(id);
  if (!token) co_return std::unexpected(token.error());
  auto status = co_await fetch_and_record(id, *token);
  if (!status) co_return status;
  if (!status->ready || status->status != "ready") co_return status;

  const auto installed = library_->snapshot_library().characters;
  if (std::ranges::any_of(installed, [&](const auto& c) { return c.id == id; })) {
    std::optional<records::ImportCompletion> owed;
    {
      auto guard = co_await completions_lock_.lock();
      const auto found = std::ranges::find_if(completions_.pending,
                                              [&](const auto& e) { return e.character_id == id; });
      if (found != completions_.pending.end()) owed = *found;
    }
    auto finished = owed ? co_await resume_import_completion_locked(std::move(*owed))
                         : co_await finalize_import(id);
    if (!finished) co_return std::unexpected(finished.error());
    co_return status;
  }

  const std::string& installation_id = library_->installation_id();
  auto authorization =
      mapped(co_await client_->authorize_package_download(id, text_of(*token), installation_id));
  if (!authorization) co_return std::unexpected(authorization.error());
  auto character = co_await download_and_install_package(*authorization, id);
  if (!character) co_return std::unexpected(character.error());
  auto owed = co_await record_owed_completion(id);
  if (!owed) co_return std::unexpected(owed.error());
  auto confirmed =
      mapped(co_await client_->complete_package_import(id, text_of(*token), installation_id));
  if (!confirmed) {
    co_return std::unexpected(confirmed.error());
  }
  auto finished = co_await finalize_import(id);
  if (!finished) co_return std::unexpected(finished.error());
  co_return status;
}

std::optional<CharacterStatus> CharacterService::ready_status_for_installed_character(
    std::string_view id) const {
  const auto installed = library_->snapshot_library().characters;
  const auto found = std::ranges::find_if(installed, [&](const auto& c) { return c.id == id; });
  if (found == installed.end()) return std::nullopt;
  CharacterStatus status;
  status.character_id = std::string(id);
  status.status = "ready";
  status.message = "Character imported and ready to use.";
  status.ready = true;
  status.updated_at = found->installed_at;
  return status;
}

runtime::Task<CharacterResult<records::InstalledCharacter>>
CharacterService::download_and_install_package(
    const records::DownloadAuthorizationWire& authorization, std::string_view id) {
  auto package = mapped(co_await client_->download_character_package(authorization, staging_dir_));
  if (!package) co_return std::unexpected(package.error());
  co_return verify_and_install_package(std::move(*package), {authorization.character_id, id});
}

CharacterResult<records::InstalledCharacter> CharacterService::verify_and_install_package(
    client::DownloadedPackage package, std::initializer_list<std::string_view> expected_ids) {
  // Releasing `package` on every way out deletes the temporary file and closes it.
  struct stat info {};
  if (::fstat(package.descriptor(), &info) != 0) return std::unexpected(Package);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (!S_ISREG(info.st_mode) || size == 0 || size > library::package_size_cap)
    return std::unexpected(Package);
  auto bundle = verifier_->verify_package_file(package.path());
  if (!bundle) return std::unexpected(Package);
  for (const std::string_view expected : expected_ids) {
    if (bundle->manifest.character_id != expected) return std::unexpected(Package);
  }
  auto installed = library_->install_verified_bundle(std::move(*bundle));
  if (!installed) return std::unexpected(Character);
  if (!library_->select_installed_character_in_library(installed->id))
    return std::unexpected(Character);
  return std::move(*installed);
}

runtime::Task<CharacterResult<>> CharacterService::record_owed_completion(std::string_view id) {
  auto guard = co_await completions_lock_.lock();
  const std::string& installation_id = library_->installation_id();
  const auto found = std::ranges::find_if(completions_.pending,
                                          [&](const auto& e) { return e.character_id == id; });
  if (found != completions_.pending.end()) {
    if (found->installation_id != installation_id) co_return std::unexpected(Character);
    co_return CharacterResult<>{};
  }
  records::ImportCompletionStore updated = completions_;
  updated.pending.push_back({std::string(id), installation_id});
  if (auto saved = save_completions(updated); !saved) co_return std::unexpected(saved.error());
  completions_ = std::move(updated);
  co_return CharacterResult<>{};
}

runtime::Task<CharacterResult<>> CharacterService::finalize_import(std::string_view id) {
  if (auto deleted = secrets_->delete_secret(id, draft_capability_kind);
      !deleted && deleted.error() != SecretStoreError::NotFound) {
    co_return std::unexpected(Vault);
  }
  co_await forget_cached_capability(id);
  {
    auto guard = co_await pending_lock_.lock();
    records::PendingDraftStore updated = pending_;
    std::erase_if(updated.pending, [&](const auto& e) { return e.character_id == id; });
    if (auto saved = save_pending(updated); !saved) co_return std::unexpected(saved.error());
    pending_ = std::move(updated);
  }
  auto guard = co_await completions_lock_.lock();
  records::ImportCompletionStore updated = completions_;
  std::erase_if(updated.pending, [&](const auto& e) { return e.character_id == id; });
  if (auto saved = save_completions(updated); !saved) co_return std::unexpected(saved.error());
  completions_ = std::move(updated);
  co_return CharacterResult<>{};
}

runtime::Task<CharacterResult<>> CharacterService::resume_import_completion(
    records::ImportCompletion entry) {
  co_return co_await resume_import_completion_locked(std::move(entry));
}

runtime::Task<CharacterResult<>> CharacterService::resume_import_completion_locked(
    records::ImportCompletion entry) {
  const auto view = library_->snapshot_library();
  const bool installed = std::ranges::any_of(
      view.characters, [&](const auto& c) { return c.id == entry.character_id; });
  if (!installed || library_->installation_id() != entry.installation_id)
    co_return std::unexpected(Character);
  const bool still_pending = co_await has_pending_draft(entry.character_id);
  if (!still_pending) co_return co_await finalize_import(entry.character_id);
  auto token = co_await load_draft_capability(entry.character_id);
  if (!token) co_return std::unexpected(token.error());
  if (*token) {
    const auto confirmed = co_await client_->complete_package_import(
        entry.character_id, text_of(**token), entry.installation_id);
    token->reset();
    if (!confirmed && confirmed.error() != records::CharacterApiErrorKind::Rejected) {
      co_return std::unexpected(map_api_error_kind(confirmed.error()));
    }
  }
  co_return co_await finalize_import(entry.character_id);
}

runtime::Task<CharacterResult<>> CharacterService::select_installed_character(
    std::string character_id) {
  auto imports = co_await import_lock_.lock();
  if (!library_->select_installed_character_in_library(character_id))
    co_return std::unexpected(Character);
  co_return CharacterResult<>{};
}

// ---- draft tickets ------------------------------------------------------------------------------

namespace {

struct DraftTicket {
  std::string character_id;
  std::string expires_at;
  std::string draft_token;
};

std::optional<std::string> read_ticket_text(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string text;
  struct stat info {};
  bool readable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  static_cast<std::uint64_t>(info.st_size) <= max_draft_ticket_bytes;
  if (readable) {
    text.resize(max_draft_ticket_bytes + 1);
    std::size_t filled = 0;
    while (filled < text.size()) {
      const auto got = ::read(fd, text.data() + filled, text.size() - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        readable = got == 0;
        break;
      }
      filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    readable = readable && filled <= max_draft_ticket_bytes;
  }
  ::close(fd);
  if (!readable) return std::nullopt;
  return text;
}

}  // namespace
}  // namespace pelmoranth::character::service

template <>
struct pelmoranth::json::JsonRecord<pelmoranth::character::service::DraftTicket> {
  using Ticket = pelmoranth::character::service::DraftTicket;
  static constexpr std::string_view name = "DraftTicket";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::make_tuple(field("characterId", &Ticket::character_id),
                                                 field("expiresAt", &Ticket::expires_at),
                                                 field("draftToken", &Ticket::draft_token));
};

namespace pelmoranth::character::service {

std::optional<fs::path> find_draft_ticket_argument(std::span<const std::string> arguments,
                                                   const fs::path& working_directory) {
  for (const std::string& argument :
       arguments.subspan(std::min<std::size_t>(1, arguments.size()))) {
    if (!argument.ends_with(draft_ticket_extension) || argument.starts_with("-")) continue;
    const fs::path path =
        argument.starts_with("file://") ? fs::path(argument.substr(7)) : fs::path(argument);
    return path.is_absolute() ? path : working_directory / path;
  }
  return std::nullopt;
}

runtime::Task<std::expected<std::string, DraftAdoptionError>> CharacterService::adopt_draft_ticket(
    fs::path path) {
  auto text = read_ticket_text(path);
  if (!text) co_return std::unexpected(DraftAdoptionError::InvalidTicket);
  auto ticket = json::read_json<DraftTicket>(*text);
  sodium_memzero(text->data(), text->size());
  if (!ticket) co_return std::unexpected(DraftAdoptionError::InvalidTicket);
  SecureBytes record = build_draft_capability(ticket->expires_at, ticket->draft_token);
  sodium_memzero(ticket->draft_token.data(), ticket->draft_token.size());
  std::string character_id = ticket->character_id;
  auto adopted = co_await adopt_pending_draft(character_id, std::move(record));
  if (!adopted) co_return std::unexpected(adopted.error());
  co_return character_id;
}

}  // namespace pelmoranth::character::service
