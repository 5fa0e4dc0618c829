// The one decision of what changed between two readings of the character state, which the
// character commands and the background reconciler both turn into the pages' events: the library
// ("character-library-changed") when the selection or any field of an installed character differs,
// the drafts ("character-state-changed") as the caller's DraftComparison says. Pure functions.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "records/character_views.hpp"

namespace pelmoranth::character::service {

// What the reconciler reads before and after each unit of its work.
struct CharacterStateSnapshot {
  std::string selected_character_id;
  std::vector<records::InstalledCharacter> installed;
  std::vector<records::PendingDraftSummary> pending;
};

// Same length, and the entries at each position agree in every field.
[[nodiscard]] bool installed_characters_equal(std::span<const records::InstalledCharacter> before,
                                              std::span<const records::InstalledCharacter> after);
[[nodiscard]] bool pending_drafts_equal(std::span<const records::PendingDraftSummary> before,
                                        std::span<const records::PendingDraftSummary> after);

// How closely two pending lists are compared. A command hands its caller the status it fetched,
// and the pages answer "character-state-changed" by reading the snapshot and refreshing every draft
// still in progress, so after a command only a draft joining or leaving the list counts: anything
// more would have each refresh set off the next. The reconciler's work answers nobody, so there a
// changed status or check time of a listed draft counts too.
enum class DraftComparison { ListedIds, EveryField };

struct CharacterChanges {
  bool library = false;
  bool drafts = false;
  friend bool operator==(const CharacterChanges&, const CharacterChanges&) = default;
};

[[nodiscard]] CharacterChanges compare_character_states(const records::CharacterSnapshot& before,
                                                        const records::CharacterSnapshot& after,
                                                        DraftComparison drafts);
[[nodiscard]] CharacterChanges compare_character_states(const CharacterStateSnapshot& before,
                                                        const CharacterStateSnapshot& after,
                                                        DraftComparison drafts);

}  // namespace pelmoranth::character::service
