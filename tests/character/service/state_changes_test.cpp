// The one comparison behind the character change events: what counts as a change of the library,
// and how the commands' comparison of the pending drafts (by listed ids) differs from the
// reconciler's (every field).
#include <gtest/gtest.h>

#include <concepts>
#include <functional>

#include "character/service/state_changes.hpp"

namespace pelmoranth::character::service {
namespace {

// Entries differ in nothing but the id and all start at package version 1, so a swap of two
// entries alters their order alone.
records::InstalledCharacter installed(std::string id) {
  return {std::move(id), "Custom Character",        1, std::string(64, 'a'),
          "x/v1",        "2026-03-06T10:00:00.000Z"};
}

records::PendingDraftSummary draft(std::string id) {
  return {std::move(id), "2026-03-06T10:00:00Z", "generatingBase", std::nullopt};
}

// Two entries in each list give the reorder cases something to swap. The selected id is neither
// "a" nor "d1", and the vault flag and the empty warning start at values the cases alter, so each
// of those edits is a real difference.
const records::CharacterSnapshot base{"pelmoranth-athlete-two",
                                      {installed("a"), installed("b")},
                                      {draft("d1"), draft("d2")},
                                      true,
                                      std::nullopt};

// The reconciler compares the very snapshot the pages read, so one comparison serves both.
static_assert(std::same_as<CharacterStateSnapshot, records::CharacterSnapshot>);

// One edit with two expected answers. A row whose answers differ marks a change that one
// comparison reports and the other ignores.
struct ChangeCase {
  const char* name;
  std::function<void(records::CharacterSnapshot&)> change;
  CharacterChanges by_listed_ids;
  CharacterChanges by_every_field;
};

class CharacterStateChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(CharacterStateChanges, AreDecidedByTheComparisonAsked) {
  // Edits go to a copy because every case shares base as its "before" side.
  auto after = base;
  GetParam().change(after);
  const std::pair<DraftComparison, CharacterChanges> expectations[] = {
      {DraftComparison::ListedIds, GetParam().by_listed_ids},
      {DraftComparison::EveryField, GetParam().by_every_field}};
  for (const auto& [comparison, expected] : expectations) {
    EXPECT_EQ(compare_character_states(base, after, comparison), expected);
  }
}

constexpr CharacterChanges none{};
constexpr CharacterChanges library{.library = true};
constexpr CharacterChanges drafts{.drafts = true};
constexpr CharacterChanges both{.library = true, .drafts = true};

// StatusAlone, FirstCheck and CreatedAtAlone split the two answers: the ids stay [d1, d2], so the
// listed ids report nothing while the full comparison reports drafts. Order counts as well: [d2,
// d1] is a drafts change even by ids. Each name becomes part of a test name, so it must be unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Snapshots, CharacterStateChanges,
    ::testing::Values(
        ChangeCase{"Nothing", [](auto&) {}, none, none},
        ChangeCase{"VaultAndWarningAreNotCompared",
                   [](auto& s) {
                     s.vault_available = false;
                     s.warning = "fallback";
                   },
                   none, none},
        ChangeCase{"Selection", [](auto& s) { s.selected_character_id = "a"; }, library, library},
        ChangeCase{"PackageVersionAlone", [](auto& s) { s.installed[0].package_version = 2; },
                   library, library},
        ChangeCase{"InstalledReordered", [](auto& s) { std::swap(s.installed[0], s.installed[1]); },
                   library, library},
        ChangeCase{"StatusAlone", [](auto& s) { s.pending[0].last_public_status = "ready"; }, none,
                   drafts},
        ChangeCase{"FirstCheck",
                   [](auto& s) { s.pending[1].last_checked_at = "2026-03-06T10:00:05.000Z"; }, none,
                   drafts},
        ChangeCase{"CreatedAtAlone", [](auto& s) { s.pending[0].created_at = "2026-03-07"; }, none,
                   drafts},
        ChangeCase{"DraftAdded", [](auto& s) { s.pending.push_back(draft("d3")); }, drafts, drafts},
        ChangeCase{"DraftsReordered", [](auto& s) { std::swap(s.pending[0], s.pending[1]); },
                   drafts, drafts},
        ChangeCase{"ImportedAndSelected",
                   [](auto& s) {
                     // Moves d1 across the lists: installed becomes [a, b, d1] and pending shrinks
                     // to [d2]. The two library edits still set one flag.
                     s.installed.push_back(installed("d1"));
                     s.selected_character_id = "d1";
                     s.pending.erase(s.pending.begin());
                   },
                   both, both}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace pelmoranth::character::service
