/*
 * Compares two character snapshots and reports separately whether the library part and the pending
 * drafts differ, with the caller choosing how closely drafts are compared.
 */
#include "character/service/state_changes.hpp"

#include <algorithm>
#include <span>

namespace pelmoranth::character::service {
namespace {

// Position counts: ids a, b against b, a differ, as do lists of unequal length.
bool same_listed_ids(std::span<const records::PendingDraftSummary> before,
                     std::span<const records::PendingDraftSummary> after) {
  return std::ranges::equal(
      before, after, [](const auto& a, const auto& b) { return a.character_id == b.character_id; });
}

}  // namespace

// The vault flag and the warning are not compared, so a change in either alone reports nothing.
CharacterChanges compare_character_states(const records::CharacterSnapshot& before,
                                          const records::CharacterSnapshot& after,
                                          DraftComparison drafts) {
  const bool same_drafts = drafts == DraftComparison::ListedIds
                               ? same_listed_ids(before.pending, after.pending)
                               : before.pending == after.pending;
  return {.library = before.selected_character_id != after.selected_character_id ||
                     before.installed != after.installed,
          .drafts = !same_drafts};
}

}  // namespace pelmoranth::character::service
