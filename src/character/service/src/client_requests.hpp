// What the draft operations and the import workflow share in talking to the web client: the one
// mapping of a client result onto a character kind, and the status read that every change of a
// draft ends with.
#pragma once

#include <expected>
#include <string_view>
#include <type_traits>

#include "character/client/client.hpp"
#include "character/service/draft_ledger.hpp"
#include "character/service/error_kind.hpp"

namespace pelmoranth::character::service {

template <class T>
CharacterResult<T> mapped(std::expected<T, records::CharacterApiErrorKind> result) {
  if (!result) return std::unexpected(map_api_error_kind(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Reads the draft's status and records it in the draft's pending entry.
[[nodiscard]] runtime::Task<CharacterResult<records::CharacterStatus>> fetch_and_record_status(
    const client::CharacterApiClient& api, DraftLedger& ledger, std::string_view character_id,
    const SecureBytes& token);

}  // namespace pelmoranth::character::service
