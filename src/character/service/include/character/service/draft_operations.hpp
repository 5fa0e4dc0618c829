// The three operations the user drives on a pending draft from the Character view: submitting its
// details, asking for a reroll and choosing a candidate. The service checks an operation's
// arguments here without a lock, then runs it under its import lock, requests included, so none of
// them overlaps another, a refresh or an import; the draft's entry and token come from the ledger.
// The token copy of an operation is wiped when the operation ends, before the service releases
// the import lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "character/client/client.hpp"
#include "character/service/draft_ledger.hpp"
#include "character/service/error_kind.hpp"
#include "character/service/reference_image.hpp"
#include "records/character_views.hpp"
#include "runtime/runtime.hpp"

namespace pelmoranth::character::service {

class DraftOperations {
 public:
  DraftOperations(std::shared_ptr<const client::CharacterApiClient> client, DraftLedger& ledger);

  // ---- the argument checks, made before the import lock is taken ----
  [[nodiscard]] static CharacterResult<CheckedGenerationInput> check_submission(
      std::string_view character_id, records::CharacterGenerationInput input);
  [[nodiscard]] static CharacterResult<std::optional<CheckedGenerationInput>> check_reroll(
      std::string_view character_id, std::optional<records::CharacterGenerationInput> input);
  [[nodiscard]] static CharacterResult<> check_selection(std::string_view character_id,
                                                         std::string_view candidate_id);

  // ---- the operations on checked arguments, each run under the service's import lock ----
  [[nodiscard]] runtime::Task<CharacterResult<records::CharacterStatus>> submit_inputs(
      std::string_view character_id, const CheckedGenerationInput& checked);
  [[nodiscard]] runtime::Task<CharacterResult<records::CharacterStatus>> request_reroll(
      std::string_view character_id, const std::optional<CheckedGenerationInput>& checked);
  [[nodiscard]] runtime::Task<CharacterResult<records::CharacterStatus>> select_candidate(
      std::string_view character_id, std::string_view candidate_id);

 private:
  // Requires the draft to be pending and obtains its token.
  [[nodiscard]] runtime::Task<CharacterResult<SecureBytes>> draft_token(
      std::string_view character_id);

  std::shared_ptr<const client::CharacterApiClient> client_;
  DraftLedger& ledger_;
};

}  // namespace pelmoranth::character::service
