// The character service: the one object behind every character command and the background
// reconciler. It answers what the pages read of the character state and selects installed
// characters itself; drafts change through its three private parts: the ledger of what it keeps of
// each draft, the draft operations and the import workflow, which only the service calls. Lock
// order, kept here alone: the import lock first (held across a whole draft operation, refresh,
// import, pass over owed confirmations or selection, requests included), then at most one of the
// ledger's locks, held only for a short read or a save of its own store. The library's lock and the
// secret store's lock are taken and released inside one call. A draft token must never leave the
// service except as the Authorization of a request, and every copy is wiped.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "character/client/client.hpp"
#include "character/library/library.hpp"
#include "character/library/package.hpp"
#include "character/service/draft_ledger.hpp"
#include "character/service/draft_operations.hpp"
#include "character/service/error_kind.hpp"
#include "character/service/import_workflow.hpp"
#include "character/service/secrets.hpp"
#include "records/character_views.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace pelmoranth::character::service {

// What the service needs of the rest of the program besides its four collaborators.
struct ServiceEnvironment {
  std::shared_ptr<runtime::Runtime> runtime;
  std::shared_ptr<const runtime::Clock> clock;
  // The tests' seam into every write of the service's store files (none in the program).
  std::shared_ptr<library::MutationHook> store_hook;
};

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

  // ---- what the pages read ----
  [[nodiscard]] runtime::Task<records::CharacterSnapshot> build_character_snapshot();
  [[nodiscard]] records::SelectedCharacterAnswer read_selected_character_assets();
  [[nodiscard]] CharacterResult<std::vector<records::InstalledCharacterPreview>>
  read_installed_character_previews();
  // The selected character id and the installed characters, copied under the library's lock.
  [[nodiscard]] records::CharacterLibraryStore snapshot_library() const;

  // Under the import lock: makes a built-in or installed character the selected one.
  [[nodiscard]] runtime::Task<CharacterResult<>> select_installed_character(
      std::string character_id);

  // ---- what changes drafts: each checks its arguments, then holds the import lock to its end ----
  [[nodiscard]] runtime::Task<CharacterResult<records::CharacterStatus>> submit_inputs(
      std::string character_id, records::CharacterGenerationInput input);
  [[nodiscard]] runtime::Task<CharacterResult<records::CharacterStatus>> request_reroll(
      std::string character_id, std::optional<records::CharacterGenerationInput> input);
  [[nodiscard]] runtime::Task<CharacterResult<records::CharacterStatus>> select_candidate(
      std::string character_id, std::string candidate_id);
  // The draft's fresh status, after importing its package when it is ready.
  [[nodiscard]] runtime::Task<CharacterResult<records::CharacterStatus>> refresh_draft_status(
      std::string character_id);
  // Tries every owed confirmation in list order under one hold of the import lock; fails with the
  // kind of the first that failed.
  [[nodiscard]] runtime::Task<CharacterResult<>> resume_owed_imports();

  // ---- the ledger's one-lock operations, which need no import lock ----
  // Reads the draft ticket at `path` and adopts its draft; answers the draft's id.
  [[nodiscard]] runtime::Task<std::expected<std::string, DraftAdoptionError>> adopt_draft_ticket(
      std::filesystem::path path);
  [[nodiscard]] runtime::Task<std::expected<void, DraftAdoptionError>> adopt_pending_draft(
      std::string character_id, SecureBytes record);
  [[nodiscard]] runtime::Task<CharacterResult<>> record_draft_status(
      const records::CharacterStatus& status);
  [[nodiscard]] runtime::Task<std::vector<records::PendingDraftSummary>> pending_drafts_copy();
  [[nodiscard]] runtime::Task<std::vector<records::ImportCompletion>> import_completions_copy();
  // The drafts whose capability is cached.
  [[nodiscard]] runtime::Task<std::vector<std::string>> cached_capability_ids();

  // ---- for the reconciler ----
  // True for the one call that finds the reconciler not yet started.
  [[nodiscard]] bool mark_resume_monitor_started() {
    return !resume_monitor_started_.exchange(true);
  }
  [[nodiscard]] runtime::Runtime& runtime() const { return *environment_.runtime; }
  [[nodiscard]] const runtime::Clock& clock() const { return *environment_.clock; }

 private:
  ServiceEnvironment environment_;
  std::shared_ptr<library::CharacterLibrary> library_;
  runtime::AsyncMutex import_lock_;
  DraftLedger ledger_;
  DraftOperations drafts_;
  ImportWorkflow imports_;
  std::atomic<bool> resume_monitor_started_{false};
};

// Builds the service once at start-up, after the library is open and the client built. Creates
// the characters folder and its ".import-staging" folder, loads both stores and, because the
// secret store forgets its capabilities with every exit, starts with an empty pending list.
[[nodiscard]] CharacterResult<std::shared_ptr<CharacterService>> new_character_service(
    const std::filesystem::path& data_dir, std::shared_ptr<const client::CharacterApiClient> client,
    std::shared_ptr<SecretStore> secrets, std::shared_ptr<library::CharacterLibrary> library,
    std::shared_ptr<const library::PackageVerifier> verifier, ServiceEnvironment environment);

}  // namespace pelmoranth::character::service
