#include "character/service/state_changes.hpp"

#include <algorithm>

namespace pelmoranth::character::service {
namespace {

bool same_listed_ids(std::span<const records::PendingDraftSummary> before,
                     std::span<const records::PendingDraftSummary> after) {
  return std::ranges::equal(
      before, after, [](const auto& a, const auto& b) { return a.character_id == b.character_id; });
}

// Both snapshot forms carry the three parts compared here under the same names.
template <class Snapshot>
CharacterChanges compare(const Snapshot& before, const Snapshot& after, DraftComparison drafts) {
  const bool same_drafts = drafts == DraftComparison::ListedIds
                               ? same_listed_ids(before.pending, after.pending)
                               : pending_drafts_equal(before.pending, after.pending);
  return {.library = before.selected_character_id != after.selected_character_id ||
                     !installed_characters_equal(before.installed, after.installed),
          .drafts = !same_drafts};
}

}  // namespace

bool installed_characters_equal(std::span<const records::InstalledCharacter> before,
                                std::span<const records::InstalledCharacter> after) {
  return std::ranges::equal(before, after);
}

bool pending_drafts_equal(std::span<const records::PendingDraftSummary> before,
                          std::span<const records::PendingDraftSummary> after) {
  return std::ranges::equal(before, after);
}

CharacterChanges compare_character_states(const records::CharacterSnapshot& before,
                                          const records::CharacterSnapshot& after,
                                          DraftComparison drafts) {
  return compare(before, after, drafts);
}

CharacterChanges compare_character_states(const CharacterStateSnapshot& before,
                                          const CharacterStateSnapshot& after,
                                          DraftComparison drafts) {
  return compare(before, after, drafts);
}

}  // namespace pelmoranth::character::service
