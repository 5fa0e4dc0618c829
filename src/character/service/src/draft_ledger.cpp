/*
 * Keeps the pending drafts, the owed import confirmations and a cache of capability records, each
 * under its own lock; no operation here holds two of these locks at once. The two lists are
 * changed on a copy, which is saved before it replaces the one in memory. Capabilities enter the
 * secret store on adoption and the cache when first loaded. Tasks that take an id as a view read
 * it after waiting for a lock, so the caller's text must outlive the task.
 */
#include "character/service/draft_ledger.hpp"

#include <algorithm>

#include "records/time_text.hpp"

namespace pelmoranth::character::service {

using enum CharacterErrorKind;
using records::CharacterStatus;

namespace {

// Matches a store entry of the draft: the same text, byte for byte, with no UUID normalisation.
auto entry_of(std::string_view character_id) {
  // The lambda keeps a view, not a copy, so it must run while the caller's text is alive. It
  // serves both stores, as their entries each have a character_id.
  return [character_id](const auto& entry) { return entry.character_id == character_id; };
}

}  // namespace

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

DraftLedger::DraftLedger(CharacterFolder folder, std::shared_ptr<SecretStore> secrets,
                         std::shared_ptr<const runtime::Clock> clock,
                         records::PendingDraftStore pending,
                         records::ImportCompletionStore completions)
    : folder_(std::move(folder)),
      secrets_(std::move(secrets)),
      clock_(std::move(clock)),
      pending_(std::move(pending)),
      completions_(std::move(completions)) {}

// The caller must hold pending_lock_ and pass a changed copy of pending_. Were memory replaced
// before the save, a failed save would leave readers a change that the caller was told had failed.
CharacterResult<> DraftLedger::keep_saved(records::PendingDraftStore updated) {
  if (auto saved = save_pending_draft_store(folder_, pending_drafts_file, updated); !saved)
    return saved;
  pending_ = std::move(updated);
  return {};
}

CharacterResult<> DraftLedger::keep_saved(records::ImportCompletionStore updated) {
  if (auto saved = save_import_completion_store(folder_, import_completions_file, updated); !saved)
    return saved;
  completions_ = std::move(updated);
  return {};
}

std::string DraftLedger::now_text() const {
  // The cast drops what is finer than a millisecond: 12.3459 s becomes 12.345 s.
  return records::format_utc_millis(
      std::chrono::time_point_cast<std::chrono::milliseconds>(clock_->now().instant));
}

// ---- pending drafts -----------------------------------------------------------------------------

runtime::Task<std::expected<void, DraftAdoptionError>> DraftLedger::adopt_pending_draft(
    std::string character_id, SecureBytes record) {
  // These checks need no lock, and a ticket they refuse leaves the secret store and the list
  // untouched.
  if (!is_uuid_text(character_id)) co_return std::unexpected(DraftAdoptionError::InvalidId);
  const auto parsed = parse_draft_capability(crypto::view_of(record), clock_->now().instant);
  if (!parsed) co_return std::unexpected(DraftAdoptionError::InvalidCapability);
  if (std::holds_alternative<CapabilityExpired>(*parsed))
    co_return std::unexpected(DraftAdoptionError::Expired);
  // A record without the label is refused here, although load_draft_capability accepts one it
  // finds in the secret store.
  if (!std::holds_alternative<CapabilityValid>(*parsed))
    co_return std::unexpected(DraftAdoptionError::InvalidCapability);

  auto guard = co_await pending_lock_.lock();
  // The lock is held from this check to the save, so two adoptions of one draft at the same time
  // cannot both list it.
  const bool listed = std::ranges::any_of(pending_.pending, entry_of(character_id));
  if (listed) co_return std::unexpected(DraftAdoptionError::AlreadyPending);
  // A capability left over from an earlier attempt is put back if the list cannot be saved.
  auto earlier = secrets_->load_secret(character_id, draft_capability_kind);
  // NotFound lets the adoption go on. Any other failure stops it, since a secret that could not be
  // read could not be put back later.
  if (!earlier && earlier.error() != SecretStoreError::NotFound)
    co_return std::unexpected(DraftAdoptionError::Vault);
  // The secret is stored before the list is saved, so a draft is not listed when its capability
  // was refused.
  if (!secrets_->store_secret(character_id, draft_capability_kind, crypto::view_of(record))) {
    co_return std::unexpected(DraftAdoptionError::Vault);
  }
  records::PendingDraftStore updated = pending_;
  updated.pending.push_back({character_id, now_text(), "draft", std::nullopt});
  if (!keep_saved(std::move(updated))) {
    if (earlier) {
      (void)secrets_->store_secret(character_id, draft_capability_kind, crypto::view_of(*earlier));
    } else {
      (void)secrets_->delete_secret(character_id, draft_capability_kind);
    }
    co_return std::unexpected(DraftAdoptionError::Storage);
  }
  co_return std::expected<void, DraftAdoptionError>{};
}

runtime::Task<std::vector<records::PendingDraftSummary>> DraftLedger::pending_drafts_copy() {
  auto guard = co_await pending_lock_.lock();
  co_return pending_.pending;
}

runtime::Task<bool> DraftLedger::has_pending_draft(std::string_view character_id) {
  auto guard = co_await pending_lock_.lock();
  co_return std::ranges::any_of(pending_.pending, entry_of(character_id));
}

runtime::Task<CharacterResult<>> DraftLedger::require_pending_draft(std::string_view character_id) {
  // has_pending_draft releases the lock before it answers, so a caller that relies on the answer
  // must itself keep removals out meanwhile.
  const bool listed = co_await has_pending_draft(character_id);
  if (!listed) co_return std::unexpected(Character);
  co_return CharacterResult<>{};
}

runtime::Task<CharacterResult<>> DraftLedger::record_draft_status(const CharacterStatus& status) {
  auto guard = co_await pending_lock_.lock();
  records::PendingDraftStore updated = pending_;
  const auto entry = std::ranges::find_if(updated.pending, entry_of(status.character_id));
  // An unlisted draft is an error, not a new entry, and nothing is written.
  if (entry == updated.pending.end()) co_return std::unexpected(Character);
  entry->last_public_status = status.status;
  entry->last_checked_at = now_text();
  co_return keep_saved(std::move(updated));
}

runtime::Task<CharacterResult<>> DraftLedger::remove_pending_draft(std::string_view character_id) {
  auto guard = co_await pending_lock_.lock();
  records::PendingDraftStore updated = pending_;
  // An id that is not listed is no error: the list is saved unchanged, so a removal can be
  // repeated.
  std::erase_if(updated.pending, entry_of(character_id));
  co_return keep_saved(std::move(updated));
}

// ---- owed import confirmations ------------------------------------------------------------------

runtime::Task<std::vector<records::ImportCompletion>> DraftLedger::import_completions_copy() {
  auto guard = co_await completions_lock_.lock();
  co_return completions_.pending;
}

runtime::Task<std::optional<records::ImportCompletion>> DraftLedger::owed_completion(
    std::string_view character_id) {
  auto guard = co_await completions_lock_.lock();
  const auto found = std::ranges::find_if(completions_.pending, entry_of(character_id));
  if (found == completions_.pending.end()) co_return std::nullopt;
  co_return *found;
}

runtime::Task<CharacterResult<>> DraftLedger::record_owed_completion(
    std::string_view character_id, std::string_view installation_id) {
  auto guard = co_await completions_lock_.lock();
  const auto found = std::ranges::find_if(completions_.pending, entry_of(character_id));
  if (found != completions_.pending.end()) {
    // One draft can owe only one installation. With A owed for i1, recording A and i1 again
    // succeeds without a write, while A and i2 fails and i1 stays.
    if (found->installation_id != installation_id) co_return std::unexpected(Character);
    co_return CharacterResult<>{};
  }
  records::ImportCompletionStore updated = completions_;
  updated.pending.push_back({std::string(character_id), std::string(installation_id)});
  co_return keep_saved(std::move(updated));
}

runtime::Task<CharacterResult<>> DraftLedger::remove_owed_completion(
    std::string_view character_id) {
  auto guard = co_await completions_lock_.lock();
  records::ImportCompletionStore updated = completions_;
  std::erase_if(updated.pending, entry_of(character_id));
  co_return keep_saved(std::move(updated));
}

// ---- capabilities -------------------------------------------------------------------------------

runtime::Task<CharacterResult<std::optional<SecureBytes>>> DraftLedger::load_draft_capability(
    std::string_view character_id) {
  // An empty result means no usable capability, either none stored or an expired one; an error
  // means the secret store failed or the record is malformed. The record is copied out so that
  // parsing and the secret store call run without the lock.
  std::optional<SecureBytes> record;
  {
    auto guard = co_await capabilities_lock_.lock();
    if (const auto found = capabilities_.find(character_id); found != capabilities_.end())
      record = found->second;
  }
  if (!record) {
    auto loaded = secrets_->load_secret(character_id, draft_capability_kind);
    if (!loaded) {
      if (loaded.error() == SecretStoreError::NotFound) co_return std::optional<SecureBytes>{};
      co_return std::unexpected(Vault);
    }
    record = std::move(*loaded);
  }
  // Parsed on every call, cached or not, because a record that was valid when cached may have
  // expired since.
  auto parsed = parse_draft_capability(crypto::view_of(*record), clock_->now().instant);
  if (!parsed) co_return std::unexpected(Character);
  if (std::holds_alternative<CapabilityExpired>(*parsed)) {
    co_await forget_cached_capability(character_id);
    co_return std::optional<SecureBytes>{};
  }
  // A labelled record yields its token alone: with a 24-byte expiry, the record has 31 + 24 + 1 +
  // 48 = 104 bytes and the last 48 are returned. An unlabelled record counts as the token as a
  // whole, copied because the record itself is moved into the cache below.
  SecureBytes token = std::holds_alternative<CapabilityValid>(*parsed)
                          ? std::move(std::get<CapabilityValid>(*parsed).token)
                          : *record;
  {
    auto guard = co_await capabilities_lock_.lock();
    // The whole record is cached, not just the token, so the next call still has the expiry to
    // check.
    capabilities_.insert_or_assign(std::string(character_id), std::move(*record));
  }
  co_return std::optional<SecureBytes>(std::move(token));
}

runtime::Task<CharacterResult<SecureBytes>> DraftLedger::require_draft_capability(
    std::string_view character_id) {
  auto token = co_await load_draft_capability(character_id);
  if (!token) co_return std::unexpected(token.error());
  // Nothing stored, or only an expired capability: the draft cannot be authorised any more.
  if (!*token) co_return std::unexpected(Vault);
  co_return std::move(**token);
}

runtime::Task<CharacterResult<>> DraftLedger::forget_draft_capability(
    std::string_view character_id) {
  // The secret store comes first: if its deletion fails, the cached record stays and the call can
  // be repeated. Clearing the cache alone would not do, as the next load would fetch the record
  // again.
  if (auto deleted = secrets_->delete_secret(character_id, draft_capability_kind);
      !deleted && deleted.error() != SecretStoreError::NotFound) {
    co_return std::unexpected(Vault);
  }
  co_await forget_cached_capability(character_id);
  co_return CharacterResult<>{};
}

// Takes capabilities_lock_ itself, so a caller must have released it, as load_draft_capability
// does by closing its first locked block.
runtime::Task<> DraftLedger::forget_cached_capability(std::string_view character_id) {
  auto guard = co_await capabilities_lock_.lock();
  if (const auto found = capabilities_.find(character_id); found != capabilities_.end())
    capabilities_.erase(found);
}

runtime::Task<std::vector<std::string>> DraftLedger::cached_capability_ids() {
  auto guard = co_await capabilities_lock_.lock();
  std::vector<std::string> ids;
  ids.reserve(capabilities_.size());
  // Lists only what load_draft_capability has cached, so adopting a draft does not by itself put
  // its id here.
  for (const auto& entry : capabilities_) ids.push_back(entry.first);
  co_return ids;
}

bool DraftLedger::vault_available() {
  return secrets_->probe_secret_store().has_value();
}

}  // namespace pelmoranth::character::service
