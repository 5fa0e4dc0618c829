// The one decision of what changed between two readings of the character state, which the
// character commands and the background reconciler both turn into the pages' events: the library
// ("character-library-changed") when the selection or any field of an installed character differs,
// the drafts ("character-state-changed") as the caller's DraftComparison says. Pure functions.
#pragma once

#include "records/character_views.hpp"

namespace pelmoranth::character::service {

// What the reconciler reads before and after each unit of its work: the pages' snapshot, taken
// without the vault probe and the warning, which no comparison reads.
using CharacterStateSnapshot = records::CharacterSnapshot;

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

// Lists are equal when they have the same length and the entries at each position agree in every
// field.
[[nodiscard]] CharacterChanges compare_character_states(const records::CharacterSnapshot& before,
                                                        const records::CharacterSnapshot& after,
                                                        DraftComparison drafts);

}  // namespace pelmoranth::character::service
