// What the character service keeps of each draft between requests: its entry in the pending list
// (pending-drafts.json), its capability (the secret store, with an in-memory cache) and, once its
// package is installed, the import confirmation still owed (import-completions.json). Each of the
// three has a task lock of its own; the operations here take them one at a time and only for a
// short read or a save, so no caller can hold two or hold one across a request. A store's copy in
// memory changes only after its file was saved. A capability leaves only as the token its caller
// sends, and every copy of it is wiped.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "character/service/draft_stores.hpp"
#include "character/service/error_kind.hpp"
#include "character/service/secrets.hpp"
#include "records/character_views.hpp"
#include "records/draft_files.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace pelmoranth::character::service {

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

class DraftLedger {
 public:
  DraftLedger(CharacterFolder folder, std::shared_ptr<SecretStore> secrets,
              std::shared_ptr<const runtime::Clock> clock, records::PendingDraftStore pending,
              records::ImportCompletionStore completions);

  // ---- pending drafts ----
  // Stores the capability record (kind 1) and lists the draft as "draft"; refuses a draft that is
  // listed already. A failure leaves the secret store and the list as they were.
  [[nodiscard]] runtime::Task<std::expected<void, DraftAdoptionError>> adopt_pending_draft(
      std::string character_id, SecureBytes record);
  [[nodiscard]] runtime::Task<std::vector<records::PendingDraftSummary>> pending_drafts_copy();
  // Whether an entry holds exactly this text; the stored status is not consulted.
  [[nodiscard]] runtime::Task<bool> has_pending_draft(std::string_view character_id);
  // Character when the draft is not listed.
  [[nodiscard]] runtime::Task<CharacterResult<>> require_pending_draft(
      std::string_view character_id);
  // The fetched status text and the time of the check, in the draft's entry.
  [[nodiscard]] runtime::Task<CharacterResult<>> record_draft_status(
      const records::CharacterStatus& status);
  [[nodiscard]] runtime::Task<CharacterResult<>> remove_pending_draft(
      std::string_view character_id);

  // ---- owed import confirmations ----
  [[nodiscard]] runtime::Task<std::vector<records::ImportCompletion>> import_completions_copy();
  [[nodiscard]] runtime::Task<std::optional<records::ImportCompletion>> owed_completion(
      std::string_view character_id);
  // Adds the confirmation unless one is owed already, which must then be for the same
  // installation (else Character).
  [[nodiscard]] runtime::Task<CharacterResult<>> record_owed_completion(
      std::string_view character_id, std::string_view installation_id);
  [[nodiscard]] runtime::Task<CharacterResult<>> remove_owed_completion(
      std::string_view character_id);

  // ---- capabilities ----
  // The draft's token; none when the secret store holds no capability for it, or only an expired
  // one (then the cached copy is dropped).
  [[nodiscard]] runtime::Task<CharacterResult<std::optional<SecureBytes>>> load_draft_capability(
      std::string_view character_id);
  // The token, or Vault when the draft cannot be authorised any more.
  [[nodiscard]] runtime::Task<CharacterResult<SecureBytes>> require_draft_capability(
      std::string_view character_id);
  // Deletes the stored capability, then its cached copy; Vault when the secret store fails.
  [[nodiscard]] runtime::Task<CharacterResult<>> forget_draft_capability(
      std::string_view character_id);
  // The drafts whose capability is cached.
  [[nodiscard]] runtime::Task<std::vector<std::string>> cached_capability_ids();
  // Whether the secret store answers its probe.
  [[nodiscard]] bool vault_available();

 private:
  [[nodiscard]] runtime::Task<> forget_cached_capability(std::string_view character_id);
  // Saves the changed copy of a store and only then puts it in place of the one in memory; the
  // caller holds that store's lock.
  [[nodiscard]] CharacterResult<> keep_saved(records::PendingDraftStore updated);
  [[nodiscard]] CharacterResult<> keep_saved(records::ImportCompletionStore updated);
  [[nodiscard]] std::string now_text() const;

  CharacterFolder folder_;
  std::shared_ptr<SecretStore> secrets_;
  std::shared_ptr<const runtime::Clock> clock_;

  runtime::AsyncMutex pending_lock_;
  records::PendingDraftStore pending_;
  runtime::AsyncMutex completions_lock_;
  records::ImportCompletionStore completions_;
  runtime::AsyncMutex capabilities_lock_;
  std::map<std::string, SecureBytes, std::less<>> capabilities_;
};

}  // namespace pelmoranth::character::service
