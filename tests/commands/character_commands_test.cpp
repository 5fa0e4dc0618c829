/*
 * Checks what pages receive from the character commands: fixed error texts, answers read from a
 * view, and events that announce changes. An error kind maps to a code and a sentence, and the
 * synchronous commands turn a view's failure into that same pair. Change events come from
 * comparing a snapshot taken before a command with one taken after it. The last test runs the
 * asynchronous path, which reads the later snapshot from the view itself and stays silent if
 * either side is absent.
 */
#include "commands/character_commands.hpp"

#include "support/engine/command_fakes.hpp"
#include "support/engine/page_events.hpp"
#include "support/runtime/task_runner.hpp"

#include <gtest/gtest.h>

namespace pelmoranth::commands {
namespace {

using Kind = CharacterErrorKind;

struct ErrorRow {
  Kind kind;
  const char* code;
  const char* message;
};

class CharacterErrorText : public ::testing::TestWithParam<ErrorRow> {};

// Code and message are compared together because the code alone does not identify a kind:
// Validation and Character both answer "character" and differ only in their sentence.
TEST_P(CharacterErrorText, IsTheKindsFixedCodeAndSentence) {
  EXPECT_EQ(character_error_text(GetParam().kind),
            (CommandError{GetParam().code, GetParam().message}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CharacterErrorText,
    ::testing::Values(
        ErrorRow{Kind::ReferenceTooLarge, "reference_too_large",
                 "Reference image must be 8 MB or smaller."},
        ErrorRow{Kind::Validation, "character", "Check the character details and try again."},
        ErrorRow{Kind::Character, "character",
                 "The character operation could not be completed. Try again or contact support."},
        ErrorRow{Kind::Vault, "credential_vault",
                 "Secure credential storage is unavailable. Unlock it before continuing."},
        ErrorRow{Kind::Network, "network",
                 "The character service could not be reached. Your purchase can be resumed."},
        ErrorRow{Kind::Package, "character_package",
                 "The signed character package could not be verified."},
        ErrorRow{Kind::NotReady, "not_ready",
                 "This character is not ready to import yet. Try again later."}));

// The fake's fields hold the result a command will get, so storing an unexpected kind makes the
// next call fail. Each command is checked against its own field.
TEST(SynchronousCharacterCommands, AnswerTheServicesViewOrTheKindsError) {
  test_support::engine::FakeCharacterViews views;
  EXPECT_TRUE(std::holds_alternative<records::BuiltinCharacterAssets>(
      get_selected_character_assets(views)->assets));
  views.selected = std::unexpected(Kind::Character);
  EXPECT_EQ(get_selected_character_assets(views).error().code, "character");
  views.previews = std::unexpected(Kind::Character);
  EXPECT_EQ(get_installed_character_previews(views).error(), character_error_text(Kind::Character));
}

records::InstalledCharacter installed(std::string id) {
  return {std::move(id), "Custom Character",        1, std::string(64, 'a'),
          "x/v1",        "2026-03-06T10:00:00.000Z"};
}

// The status starts as "draft" so that the StatusOnly case, which sets "ready", really alters the
// entry.
records::PendingDraftSummary draft(std::string id) {
  return {std::move(id), "2026-03-06T10:00:00Z", "draft", std::nullopt};
}

struct ChangeCase {
  const char* name;
  records::CharacterSnapshot before;
  records::CharacterSnapshot after;
  std::vector<std::string> events;
};

class CharacterChangeEvents : public ::testing::TestWithParam<ChangeCase> {};

// The names are gathered in the order of emission and compared as a whole list, so an extra,
// repeated or reordered event fails the case. No event carries data: the payload is a JSON null,
// sent to all pages.
TEST_P(CharacterChangeEvents, FollowWhatChanged) {
  test_support::engine::RecordingEmitter events;
  emit_character_change_events(events, GetParam().before, GetParam().after);
  std::vector<std::string> names;
  for (const auto& event : events.events()) {
    names.push_back(event.event);
    EXPECT_EQ(event.payload_json, "null");
    EXPECT_EQ(event.target, runtime::EventTarget{runtime::AllPages{}});
  }
  EXPECT_EQ(names, GetParam().events);
}

const records::CharacterSnapshot base{
    "pelmoranth-athlete-two", {installed("a")}, {draft("d1")}, true, std::nullopt};

// Returns an edited copy, leaving base intact as the "before" side of the other rows.
records::CharacterSnapshot changed(const std::function<void(records::CharacterSnapshot&)>& change) {
  auto copy = base;
  change(copy);
  return copy;
}

// StatusOnly expects no event because the draft's id is still listed. ImportedAndSelected makes
// three edits but expects two events, the library one first: the new entry and the selection share
// one event, and the emptied draft list causes the other.
INSTANTIATE_TEST_SUITE_P(
    Snapshots, CharacterChangeEvents,
    ::testing::Values(ChangeCase{"Nothing", base, base, {}},
                      ChangeCase{"Selection",
                                 base,
                                 changed([](auto& s) { s.selected_character_id = "a"; }),
                                 {"character-library-changed"}},
                      ChangeCase{"PackageVersion",
                                 base,
                                 changed([](auto& s) { s.installed[0].package_version = 2; }),
                                 {"character-library-changed"}},
                      ChangeCase{
                          "StatusOnly",
                          base,
                          changed([](auto& s) { s.pending[0].last_public_status = "ready"; }),
                          {}},
                      ChangeCase{"ImportedAndSelected",
                                 base,
                                 changed([](auto& s) {
                                   s.installed.push_back(installed("d1"));
                                   s.selected_character_id = "d1";
                                   s.pending.clear();
                                 }),
                                 {"character-library-changed", "character-state-changed"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SnapshotAndEmit, EmitsNothingWhenEitherSnapshotIsMissing) {
  test_support::runtime::VirtualRuntime virtual_runtime{runtime::Instant{},
                                                        test_support::runtime::zone("UTC")};
  test_support::engine::RecordingEmitter events;
  auto views = std::make_shared<test_support::engine::FakeCharacterViews>();
  // The view's snapshot differs from base by its selection, so a run that has both sides must emit
  // exactly one event.
  views->snapshot = changed([](auto& s) { s.selected_character_id = "a"; });
  const auto run = [&](std::optional<records::CharacterSnapshot> before) {
    test_support::runtime::run_task(
        virtual_runtime, snapshot_and_emit_character_changes(events, views, std::move(before)));
  };
  // Without a "before" there is nothing to compare, even though the view can supply the later
  // snapshot.
  run(std::nullopt);
  EXPECT_TRUE(events.events().empty());
  run(base);
  EXPECT_EQ(events.events().size(), 1U);
  views->snapshot = std::unexpected(Kind::Character);
  run(base);
  // The recorder keeps earlier events, so a count still at 1 shows that the run with the failing
  // view added none.
  EXPECT_EQ(events.events().size(), 1U);
}

}  // namespace
}  // namespace pelmoranth::commands
