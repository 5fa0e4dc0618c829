// The character service: the one object behind every character command and the background
// reconciler. It owns the paths of its two stores, their in-memory copies, the capability cache
// and four task locks; the library, the client, the secret store and the verifier are shared.
// Lock order: the import lock first (held across a whole draft operation, refresh, import or
// selection, requests included), then at most one of the pending-draft, completion and
// capability locks, each held only for a short read or a save of its own store. The library's
// lock and the secret store's lock are taken and released inside one call. A draft token must
// never leave this object except as the Authorization of a request, and every copy is wiped.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "character/client/client.hpp"
#include "character/library/library.hpp"
#include "character/library/package.hpp"
#include "character/service/draft_stores.hpp"
#include "character/service/error_kind.hpp"
#include "character/service/secrets.hpp"
#include "records/character_views.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace pelmoranth::character::service {

template <class T = void>
using CharacterResult = std::expected<T, CharacterErrorKind>;

// What the service needs of the rest of the program besides its four collaborators.
struct ServiceEnvironment {
  std::shared_ptr<runtime::Runtime> runtime;
  std::shared_ptr<const runtime::Clock> clock;
  // The tests' seam into every write of the service's store files (none in the program).
  std::shared_ptr<library::MutationHook> store_hook;
};

// Why a draft could not be adopted; draft_adoption_message gives the user's sentence.
enum class DraftAdoptionError {
  InvalidTicket,
  InvalidId,
  InvalidCapability,
  Expired,
  AlreadyPending,
  Vault,
  Storage
};
[[nodiscard]] std::string_view draft_adoption_message(DraftAdoptionError error);

class CharacterService {
  struct ConstructionKey {
    explicit ConstructionKey() = default;
  };

 public:
  CharacterService(ConstructionKey, ServiceEnvironment environment,
                   std::filesystem::path characters_dir,
                   std::shared_ptr<const client::CharacterApiClient> client,
                   std::shared_ptr<SecretStore> secrets,
                   std::shared_ptr<library::CharacterLibrary> library,
                   std::shared_ptr<const library::PackageVerifier> verifier,
                   records::PendingDraftStore pending, records::ImportCompletionStore completions);

  friend CharacterResult<std::shared_ptr<CharacterService>> new_character_service(
      const std::filesystem::path& data_dir,
      std::shared_ptr<const client::CharacterApiClient> client,
      std::shared_ptr<SecretStore> secrets, std::shared_ptr<library::CharacterLibrary> library,
      std::shared_ptr<const library::PackageVerifier> verifier, ServiceEnvironment environment);

  // ---- views ----
  [[nodiscard]] runtime::Task<records::CharacterSnapshot> build_character_snapshot();
  [[nodiscard]] records::SelectedCharacterAnswer read_selected_character_assets();
  [[nodiscard]] CharacterResult<std::vector<records::InstalledCharacterPreview>>
  read_installed_character_previews();

  // ---- how a draft arrives ----
  // Stores the capability record (kind 1) and lists the draft as "draft"; refuses a draft that is
  // listed already. A failure leaves the secret store and the list as they were.
  [[nodiscard]] runtime::Task<std::expected<void, DraftAdoptionError>> adopt_pending_draft(
      std::string character_id, SecureBytes record);
  // Reads a draft ticket file ({characterId, expiresAt, draftToken}, at most 4 KiB, strict) and
  // adopts its draft. The file itself is never changed.
  [[nodiscard]] runtime::Task<std::expected<std::string, DraftAdoptionError>> adopt_draft_ticket(
      std::filesystem::path path);

  // ---- draft operations ----
  [[nodiscard]] runtime::Task<CharacterResult<records::CharacterStatus>> submit_inputs(
      std::string character_id, records::CharacterGenerationInput input);
  [[nodiscard]] runtime::Task<CharacterResult<records::CharacterStatus>> request_reroll(
      std::string character_id, std::optional<records::CharacterGenerationInput> input);
  [[nodiscard]] runtime::Task<CharacterResult<records::CharacterStatus>> select_candidate(
      std::string character_id, std::string candidate_id);
  [[nodiscard]] runtime::Task<bool> has_pending_draft(std::string_view character_id);
  [[nodiscard]] runtime::Task<CharacterResult<>> record_draft_status(
      const records::CharacterStatus& status);

  // ---- import ----
  [[nodiscard]] runtime::Task<CharacterResult<records::CharacterStatus>> refresh_draft_status(
      std::string character_id);
  [[nodiscard]] runtime::Task<CharacterResult<>> resume_import_completion(
      records::ImportCompletion entry);
  // Under the import lock: makes a built-in or installed character the selected one.
  [[nodiscard]] runtime::Task<CharacterResult<>> select_installed_character(
      std::string character_id);

  // ---- for the reconciler ----
  [[nodiscard]] runtime::Task<std::vector<records::PendingDraftSummary>> pending_drafts_copy();
  [[nodiscard]] runtime::Task<std::vector<records::ImportCompletion>> import_completions_copy();
  [[nodiscard]] runtime::Task<std::vector<std::string>> cached_capability_ids();
  [[nodiscard]] runtime::Task<runtime::AsyncMutex::Guard> lock_imports() {
    return import_lock_.lock();
  }
  [[nodiscard]] records::CharacterLibraryStore snapshot_library() const {
    return library_->snapshot_library();
  }
  [[nodiscard]] bool mark_resume_monitor_started() {
    return !resume_monitor_started_.exchange(true);
  }
  [[nodiscard]] runtime::Runtime& runtime() const { return *environment_.runtime; }
  [[nodiscard]] const runtime::Clock& clock() const { return *environment_.clock; }

 private:
  using Token = SecureBytes;

  [[nodiscard]] runtime::Task<CharacterResult<std::optional<Token>>> load_draft_capability(
      std::string_view id);
  [[nodiscard]] runtime::Task<CharacterResult<Token>> require_draft_capability(std::string_view id);
  [[nodiscard]] runtime::Task<CharacterResult<>> require_pending_draft(std::string_view id);
  [[nodiscard]] runtime::Task<CharacterResult<records::CharacterStatus>> fetch_and_record(
      std::string_view id, const Token& token);
  [[nodiscard]] runtime::Task<CharacterResult<records::CharacterStatus>> run_import_workflow(
      std::string_view id);
  [[nodiscard]] std::optional<records::CharacterStatus> ready_status_for_installed_character(
      std::string_view id) const;
  [[nodiscard]] runtime::Task<CharacterResult<records::InstalledCharacter>>
  download_and_install_package(const records::DownloadAuthorizationWire& authorization,
                               std::string_view id);
  [[nodiscard]] CharacterResult<records::InstalledCharacter> verify_and_install_package(
      client::DownloadedPackage package, std::initializer_list<std::string_view> expected_ids);
  [[nodiscard]] runtime::Task<CharacterResult<>> record_owed_completion(std::string_view id);
  [[nodiscard]] runtime::Task<CharacterResult<>> finalize_import(std::string_view id);
  [[nodiscard]] runtime::Task<CharacterResult<>> resume_import_completion_locked(
      records::ImportCompletion entry);
  [[nodiscard]] runtime::Task<> forget_cached_capability(std::string_view id);

  [[nodiscard]] CharacterResult<> save_pending(const records::PendingDraftStore& store) const;
  [[nodiscard]] CharacterResult<> save_completions(
      const records::ImportCompletionStore& store) const;
  [[nodiscard]] std::string now_text() const;

  ServiceEnvironment environment_;
  CharacterFolder folder_;
  std::filesystem::path staging_dir_;
  std::shared_ptr<const client::CharacterApiClient> client_;
  std::shared_ptr<SecretStore> secrets_;
  std::shared_ptr<library::CharacterLibrary> library_;
  std::shared_ptr<const library::PackageVerifier> verifier_;

  runtime::AsyncMutex pending_lock_;
  records::PendingDraftStore pending_;
  runtime::AsyncMutex completions_lock_;
  records::ImportCompletionStore completions_;
  runtime::AsyncMutex capabilities_lock_;
  std::map<std::string, SecureBytes, std::less<>> capabilities_;
  runtime::AsyncMutex import_lock_;
  std::atomic<bool> resume_monitor_started_{false};
};

// Builds the service once at start-up, after the library is open and the client built. Creates
// the characters folder and its ".import-staging" folder, loads both stores and, because the
// secret store forgets its capabilities with every exit, starts with an empty pending list.
[[nodiscard]] CharacterResult<std::shared_ptr<CharacterService>> new_character_service(
    const std::filesystem::path& data_dir, std::shared_ptr<const client::CharacterApiClient> client,
    std::shared_ptr<SecretStore> secrets, std::shared_ptr<library::CharacterLibrary> library,
    std::shared_ptr<const library::PackageVerifier> verifier, ServiceEnvironment environment);

[[nodiscard]] CharacterErrorKind map_api_error_kind(records::CharacterApiErrorKind kind);

// A draft ticket's file type, as the desktop entry declares it.
inline constexpr std::string_view draft_ticket_mime_type = "application/x-pelmoranth-draft";
inline constexpr std::string_view draft_ticket_extension = ".pelmoranth-draft";
inline constexpr std::size_t max_draft_ticket_bytes = 4096;

// The draft ticket among a launch's arguments (the executable's path first, then the files the
// desktop handed over), made absolute against the launch's working directory; none without one.
[[nodiscard]] std::optional<std::filesystem::path> find_draft_ticket_argument(
    std::span<const std::string> arguments, const std::filesystem::path& working_directory);

}  // namespace pelmoranth::character::service
