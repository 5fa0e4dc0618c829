/*
 * Returns a fetched draft status only after the ledger has saved it, so a request that succeeded
 * still fails when the draft is no longer listed or the save fails.
 */
#include "client_requests.hpp"

namespace pelmoranth::character::service {

runtime::Task<CharacterResult<records::CharacterStatus>> fetch_and_record_status(
    const client::CharacterApiClient& api, DraftLedger& ledger, std::string_view character_id,
    const SecureBytes& token) {
  auto status = mapped(co_await api.fetch_draft_status(character_id, crypto::view_of(token)));
  if (!status) co_return std::unexpected(status.error());
  auto recorded = co_await ledger.record_draft_status(*status);
  if (!recorded) co_return std::unexpected(recorded.error());
  co_return std::move(*status);
}

}  // namespace pelmoranth::character::service
