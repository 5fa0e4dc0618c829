/*
 * Checks what a caller wants done to a pending character draft, then carries it out through the
 * remote character service. The check functions run without the network and turn raw input into
 * CheckedGenerationInput, the form the coroutines take. Each coroutine first gets the draft's
 * secret from the ledger through draft_token, makes its remote calls one after another, and
 * finishes with a freshly fetched status that is recorded in the ledger before it is returned. The
 * first failing step ends the operation, and remote steps already done are not rolled back.
 */
#include "character/service/draft_operations.hpp"

#include "client_requests.hpp"

namespace pelmoranth::character::service {

using enum CharacterErrorKind;
using records::CharacterStatus;

DraftOperations::DraftOperations(std::shared_ptr<const client::CharacterApiClient> client,
                                 DraftLedger& ledger)
    : client_(std::move(client)), ledger_(ledger) {}

CharacterResult<CheckedGenerationInput> DraftOperations::check_submission(
    std::string_view character_id, records::CharacterGenerationInput input) {
  // The id is checked before the input, so a malformed id gives Validation even when the input has
  // a fault of its own.
  if (!is_uuid_text(character_id)) return std::unexpected(Validation);
  return check_generation_input(std::move(input));
}

CharacterResult<std::optional<CheckedGenerationInput>> DraftOperations::check_reroll(
    std::string_view character_id, std::optional<records::CharacterGenerationInput> input) {
  if (!is_uuid_text(character_id)) return std::unexpected(Validation);
  // No input is a success that holds an empty optional, which tells request_reroll to keep the
  // inputs the service already has.
  if (!input) return std::nullopt;
  auto checked = check_generation_input(std::move(*input));
  if (!checked) return std::unexpected(checked.error());
  return std::move(*checked);
}

CharacterResult<> DraftOperations::check_selection(std::string_view character_id,
                                                   std::string_view candidate_id) {
  if (!is_uuid_text(character_id) || !is_uuid_text(candidate_id))
    return std::unexpected(Validation);
  return {};
}

// The pending check comes first, so a character without a pending draft fails with that error and
// its capability is not asked for.
runtime::Task<CharacterResult<SecureBytes>> DraftOperations::draft_token(
    std::string_view character_id) {
  auto pending = co_await ledger_.require_pending_draft(character_id);
  if (!pending) co_return std::unexpected(pending.error());
  co_return co_await ledger_.require_draft_capability(character_id);
}

runtime::Task<CharacterResult<CharacterStatus>> DraftOperations::submit_inputs(
    std::string_view character_id, const CheckedGenerationInput& checked) {
  const auto held = co_await draft_token(character_id);
  if (!held) co_return std::unexpected(held.error());
  // The secret is only a view into these bytes. The held result stays in the coroutine frame
  // across every co_await below, which keeps the view valid until the last call.
  const SecureBytes& token = *held;
  const std::string_view secret = crypto::view_of(token);
  auto updated = mapped(
      co_await client_->update_draft_inputs(character_id, secret, build_input_update(checked)));
  if (!updated) {
    co_return std::unexpected(updated.error());
  }
  // The text inputs are already stored at this point. Without a reference image nothing more is
  // sent, so an image uploaded earlier is left alone here, unlike in request_reroll.
  if (checked.reference) {
    const auto& png = *checked.reference;
    auto uploaded = mapped(co_await client_->upload_reference_image(
        character_id, secret, std::as_bytes(std::span(png.data(), png.size()))));
    if (!uploaded) co_return std::unexpected(uploaded.error());
  }
  co_return co_await fetch_and_record_status(*client_, ledger_, character_id, token);
}

// Brings the inputs up to date before asking for the reroll, so the new candidates are made from
// them. There are three cases: input with an image uploads the image and then updates, input
// without one updates and then deletes the stored image, and no input goes straight to the reroll.
runtime::Task<CharacterResult<CharacterStatus>> DraftOperations::request_reroll(
    std::string_view character_id, const std::optional<CheckedGenerationInput>& checked) {
  const auto held = co_await draft_token(character_id);
  if (!held) co_return std::unexpected(held.error());
  const SecureBytes& token = *held;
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
    // New input without a reference means the reroll must not use the old image, so it is removed
    // before the reroll is requested.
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
    std::string_view character_id, std::string_view candidate_id) {
  const auto held = co_await draft_token(character_id);
  if (!held) co_return std::unexpected(held.error());
  const SecureBytes& token = *held;
  const auto selected =
      co_await client_->select_draft_candidate(character_id, crypto::view_of(token), candidate_id);
  if (selected) co_return co_await fetch_and_record_status(*client_, ledger_, character_id, token);
  // Only a rejection is worth a second look. Other errors, such as a network failure, are mapped
  // and returned at once.
  if (selected.error() != records::CharacterApiErrorKind::Rejected) {
    co_return std::unexpected(map_api_error_kind(selected.error()));
  }
  // Refused, perhaps because a choice was already made: the fresh status decides.
  auto status = mapped(co_await client_->fetch_draft_status(character_id, crypto::view_of(token)));
  if (!status) co_return std::unexpected(status.error());
  // With no candidate chosen the refusal was genuine, and Character is also what
  // map_api_error_kind gives for Rejected. With one chosen the call succeeds, and the returned
  // status tells which candidate stands.
  if (!status->selected_candidate_id) co_return std::unexpected(Character);
  auto recorded = co_await ledger_.record_draft_status(*status);
  if (!recorded) co_return std::unexpected(recorded.error());
  co_return std::move(*status);
}

}  // namespace pelmoranth::character::service
