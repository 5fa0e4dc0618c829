// The three operations the user drives on a pending draft from the Character view: submitting its
// details, asking for a reroll and choosing a candidate. Each checks its arguments without a lock,
// then holds the service's import lock to its end, requests included, so none of them overlaps
// another, a refresh or an import; the draft's entry and token come from the ledger. The token
// copy of an operation is wiped before the import lock is released.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "character/client/client.hpp"
#include "character/service/draft_ledger.hpp"
#include "character/service/error_kind.hpp"
#include "records/character_views.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"

namespace pelmoranth::character::service {

class DraftOperations {
 public:
  DraftOperations(std::shared_ptr<const client::CharacterApiClient> client, DraftLedger& ledger,
                  runtime::AsyncMutex& import_lock);

  [[nodiscard]] runtime::Task<CharacterResult<records::CharacterStatus>> submit_inputs(
      std::string character_id, records::CharacterGenerationInput input);
  [[nodiscard]] runtime::Task<CharacterResult<records::CharacterStatus>> request_reroll(
      std::string character_id, std::optional<records::CharacterGenerationInput> input);
  [[nodiscard]] runtime::Task<CharacterResult<records::CharacterStatus>> select_candidate(
      std::string character_id, std::string candidate_id);

 private:
  // An operation's hold on its draft: the import lock and the draft's token, which, declared
  // second, is wiped before the lock is released.
  struct DraftHold {
    runtime::AsyncMutex::Guard imports;
    SecureBytes token;
  };
  // Takes the import lock, requires the draft to be pending and obtains its token.
  [[nodiscard]] runtime::Task<CharacterResult<DraftHold>> hold_draft(std::string_view character_id);

  std::shared_ptr<const client::CharacterApiClient> client_;
  DraftLedger& ledger_;
  runtime::AsyncMutex& import_lock_;
};

}  // namespace pelmoranth::character::service
