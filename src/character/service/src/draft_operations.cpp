#include "character/service/draft_operations.hpp"

#include "character/service/reference_image.hpp"
#include "client_requests.hpp"

namespace pelmoranth::character::service {

using enum CharacterErrorKind;
using records::CharacterStatus;

DraftOperations::DraftOperations(std::shared_ptr<const client::CharacterApiClient> client,
                                 DraftLedger& ledger, runtime::AsyncMutex& import_lock)
    : client_(std::move(client)), ledger_(ledger), import_lock_(import_lock) {}

runtime::Task<CharacterResult<DraftOperations::DraftHold>> DraftOperations::hold_draft(
    std::string_view character_id) {
  auto imports = co_await import_lock_.lock();
  auto pending = co_await ledger_.require_pending_draft(character_id);
  if (!pending) co_return std::unexpected(pending.error());
  auto token = co_await ledger_.require_draft_capability(character_id);
  if (!token) co_return std::unexpected(token.error());
  co_return DraftHold{std::move(imports), std::move(*token)};
}

runtime::Task<CharacterResult<CharacterStatus>> DraftOperations::submit_inputs(
    std::string character_id, records::CharacterGenerationInput input) {
  if (!is_uuid_text(character_id)) co_return std::unexpected(Validation);
  auto checked = check_generation_input(std::move(input));
  if (!checked) co_return std::unexpected(checked.error());
  const auto hold = co_await hold_draft(character_id);
  if (!hold) co_return std::unexpected(hold.error());
  const SecureBytes& token = hold->token;
  const std::string_view secret = crypto::view_of(token);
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
  co_return co_await fetch_and_record_status(*client_, ledger_, character_id, token);
}

runtime::Task<CharacterResult<CharacterStatus>> DraftOperations::request_reroll(
    std::string character_id, std::optional<records::CharacterGenerationInput> input) {
  if (!is_uuid_text(character_id)) co_return std::unexpected(Validation);
  std::optional<CheckedGenerationInput> checked;
  if (input) {
    auto result = check_generation_input(std::move(*input));
    if (!result) co_return std::unexpected(result.error());
    checked = std::move(*result);
  }
  const auto hold = co_await hold_draft(character_id);
  if (!hold) co_return std::unexpected(hold.error());
  const SecureBytes& token = hold->token;
  const std::string_view secret = crypto::view_of(token);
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
  co_return co_await fetch_and_record_status(*client_, ledger_, character_id, token);
}

runtime::Task<CharacterResult<CharacterStatus>> DraftOperations::select_candidate(
    std::string character_id, std::string candidate_id) {
  if (!is_uuid_text(character_id) || !is_uuid_text(candidate_id))
    co_return std::unexpected(Validation);
  const auto hold = co_await hold_draft(character_id);
  if (!hold) co_return std::unexpected(hold.error());
  const SecureBytes& token = hold->token;
  const auto selected =
      co_await client_->select_draft_candidate(character_id, crypto::view_of(token), candidate_id);
  if (selected) co_return co_await fetch_and_record_status(*client_, ledger_, character_id, token);
  if (selected.error() != records::CharacterApiErrorKind::Rejected) {
    co_return std::unexpected(map_api_error_kind(selected.error()));
  }
  // Refused, perhaps because a choice was already made: the fresh status decides.
  auto status = mapped(co_await client_->fetch_draft_status(character_id, crypto::view_of(token)));
  if (!status) co_return std::unexpected(status.error());
  if (!status->selected_candidate_id) co_return std::unexpected(Character);
  auto recorded = co_await ledger_.record_draft_status(*status);
  if (!recorded) co_return std::unexpected(recorded.error());
  co_return std::move(*status);
}

}  // namespace pelmoranth::character::service
