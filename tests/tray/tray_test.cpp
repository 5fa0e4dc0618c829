/*
 * Covers the tray from its texts to its actions. The first part feeds hand-made snapshots to the
 * functions that format the status line, the menu entries and the item texts, with the current
 * time and zone passed in. The Handlers part sends menu and icon events to a context over a real
 * engine with a fake window, then looks at window calls, the state's warning and the emitted
 * events. Pause toggles need the virtual runtime to run before their effect can be read.
 */
#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/engine/command_fakes.hpp"
#include "support/engine/engine_harness.hpp"
#include "tray_fakes.hpp"

namespace pelmoranth::tray {
namespace {

using test_support::runtime::local_instant;
using test_support::runtime::zone;

// Snapshots carry times as whole milliseconds since the epoch, so anything finer is cut off here.
std::int64_t epoch_ms(runtime::Instant instant) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
}

// A snapshot with just the two fields that decide the status line; the rest keep their defaults.
// Leaving out the second argument means no pause, while 0 is a pause that is present.
records::DashboardSnapshot next_at(std::optional<std::int64_t> next_ms,
                                   std::optional<std::int64_t> paused = {}) {
  records::DashboardSnapshot snapshot;
  snapshot.next_reminder_ms = next_ms;
  snapshot.paused_until_ms = paused;
  return snapshot;
}

// One row: the current time and the reminder are both local times in the row's zone.
struct StatusCase {
  const char* zone;
  const char* now;
  const char* reminder;
  const char* expected;
};

class StatusLine : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusLine, ReadsTheReminderInTheLocalZone) {
  const auto& c = GetParam();
  const auto tz = zone(c.zone);
  const auto snapshot = next_at(epoch_ms(local_instant(*tz, c.reminder)));
  // The wording follows local calendar dates, not elapsed hours. From 23:59:59 to 09:00 is about
  // nine hours but reads "tomorrow", while 10:00 to 23:59 is longer and reads as today. Other
  // dates, a past one and one a full week ahead among them, go by weekday name.
  EXPECT_EQ(format_tray_status(snapshot, local_instant(*tz, c.now), *tz), c.expected);
}

// 2026-03-04 is a Wednesday; New York moves to summer time on Sunday 2026-03-08 at 02:00.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusLine,
    ::testing::Values(StatusCase{"America/New_York", "2026-03-04T10:00:00", "2026-03-04T14:05:00",
                                 "Next reminder at 2:05 PM"},
                      StatusCase{"America/New_York", "2026-03-04T10:00:00", "2026-03-04T12:00:00",
                                 "Next reminder at 12:00 PM"},
                      StatusCase{"America/New_York", "2026-03-04T10:00:00", "2026-03-04T11:59:59",
                                 "Next reminder at 11:59 AM"},
                      StatusCase{"America/New_York", "2026-03-04T23:59:59", "2026-03-05T09:00:00",
                                 "Next reminder tomorrow at 9:00 AM"},
                      StatusCase{"America/New_York", "2026-03-04T10:00:00", "2026-03-05T00:00:00",
                                 "Next reminder tomorrow at 12:00 AM"},
                      StatusCase{"America/New_York", "2026-03-04T10:00:00", "2026-03-06T00:30:00",
                                 "Next reminder Friday at 12:30 AM"},
                      StatusCase{"America/New_York", "2026-03-04T10:00:00", "2026-03-11T10:00:00",
                                 "Next reminder Wednesday at 10:00 AM"},
                      StatusCase{"America/New_York", "2026-03-04T10:00:00", "2026-03-03T15:00:00",
                                 "Next reminder Tuesday at 3:00 PM"},
                      StatusCase{"America/New_York", "2026-03-07T10:00:00", "2026-03-08T09:00:00",
                                 "Next reminder tomorrow at 9:00 AM"},
                      StatusCase{"America/New_York", "2026-03-08T00:30:00", "2026-03-08T03:15:00",
                                 "Next reminder at 3:15 AM"},
                      StatusCase{"Asia/Kolkata", "2026-12-31T23:00:00", "2027-01-01T00:45:00",
                                 "Next reminder tomorrow at 12:45 AM"},
                      StatusCase{"UTC", "2026-03-04T10:00:00", "2026-03-04T23:59:00",
                                 "Next reminder at 11:59 PM"}));

TEST(StatusLineZones, OneInstantReadsByTheZoneItIsShownIn) {
  // 20:00 in New York on Wednesday is 10:00 on Thursday in Tokyo.
  const auto new_york = zone("America/New_York");
  const auto tokyo = zone("Asia/Tokyo");
  // This is 09:00 on Thursday in Tokyo, so the reminder an hour later falls on the current day in
  // both zones and neither line says "tomorrow".
  const auto now = local_instant(*new_york, "2026-03-04T19:00:00");
  const auto snapshot = next_at(epoch_ms(local_instant(*new_york, "2026-03-04T20:00:00")));
  EXPECT_EQ(format_tray_status(snapshot, now, *new_york), "Next reminder at 8:00 PM");
  EXPECT_EQ(format_tray_status(snapshot, now, *tokyo), "Next reminder at 10:00 AM");
  // 09:00 in New York is 23:00 on Wednesday in Tokyo, so the same reminder now lies on Tokyo's
  // next day.
  const auto evening = local_instant(*new_york, "2026-03-04T09:00:00");
  EXPECT_EQ(format_tray_status(snapshot, evening, *tokyo), "Next reminder tomorrow at 10:00 AM");
}

TEST(StatusLineStates, PauseNoneAndOutOfRange) {
  const auto tz = zone("UTC");
  const auto now = local_instant(*tz, "2026-03-04T10:00:00");
  const auto soon = epoch_ms(local_instant(*tz, "2026-03-04T11:00:00"));
  // A pause wins over a known reminder, even one that ends a millisecond before the reminder is
  // due.
  EXPECT_EQ(format_tray_status(next_at(soon, soon - 1), now, *tz), "Paused until tomorrow");
  // A pause end of 0 lies far in the past and still counts, because only its presence is looked
  // at.
  EXPECT_EQ(format_tray_status(next_at(std::nullopt, 0), now, *tz), "Paused until tomorrow");
  EXPECT_EQ(format_tray_status(next_at(std::nullopt), now, *tz), "No reminders scheduled");
  // Reminder times that cannot be shown must read like no reminder at all. The third value fits in
  // 64 bits as milliseconds but not when multiplied by 1000: 9.3e18 against a limit of about
  // 9.22e18.
  for (const auto out_of_range :
       {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
        std::int64_t{9'300'000'000'000'000}}) {
    EXPECT_EQ(format_tray_status(next_at(out_of_range), now, *tz), "No reminders scheduled")
        << out_of_range;
  }
}

TEST(MenuTexts, CountAndPauseItem) {
  // The singular is for exactly 1: zero takes the plural, and so does 1001, which also gets no
  // thousands separator.
  EXPECT_EQ(count_text(0), "0 snacks today");
  EXPECT_EQ(count_text(1), "1 snack today");
  EXPECT_EQ(count_text(2), "2 snacks today");
  EXPECT_EQ(count_text(1001), "1001 snacks today");
  EXPECT_EQ(pause_item_text(next_at(std::nullopt)), "Pause until tomorrow");
  // Presence alone decides, even for a pause whose end has passed.
  EXPECT_EQ(pause_item_text(next_at(std::nullopt, 0)), "Resume reminders");
}

TEST(MenuTexts, EightEntriesInOrder) {
  auto snapshot = next_at(std::nullopt);
  // Set to 1 so that the count entry shows the singular text, and the entries are seen to use the
  // snapshot.
  snapshot.today_snack_count = 1;
  const auto entries = tray_menu_entries(snapshot);
  // Must be an ASSERT: the loop below indexes the expected list by the position in entries, so a
  // longer list would read past its end.
  ASSERT_EQ(entries.size(), 8U);
  // Each row is id, text, enabled, separator. Separators have neither id nor text, and the two
  // information lines are disabled because picking them does nothing.
  const std::vector<std::tuple<std::string, std::string, bool, bool>> expected{
      {"count", "1 snack today", false, false},
      {"status", "No reminders scheduled", false, false},
      {"", "", false, true},
      {"open", "Open Pelmoranth", true, false},
      {"pause-resume", "Pause until tomorrow", true, false},
      {"check-updates", "Check for Updates", true, false},
      {"", "", false, true},
      {"quit", "Quit", true, false}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [id, text, enabled, separator] = expected[i];
    EXPECT_EQ(entries[i], (TrayMenuEntry{id, text, enabled, separator})) << i;
  }
}

TEST(Refresh, SetsTheThreeTextsOrSaysWhatIsMissing) {
  TrayMenu tray_menu;
  auto snapshot = next_at(std::nullopt, 5);
  snapshot.today_snack_count = 3;
  // Nothing is attached yet, so the refresh reports that as an error and has no items to touch.
  EXPECT_EQ(refresh_tray_menu(tray_menu, snapshot).error(), "tray menu state is not managed");

  test_support::tray::RecordingMenu menu;
  menu.attach_to(tray_menu);
  // A menu takes its items once. The second attach is refused even with the very same items, and
  // the refresh below still reaches those from the first.
  EXPECT_EQ(tray_menu.attach({menu.count, menu.status, menu.pause}).error(),
            "tray menu state is already managed");
  ASSERT_TRUE(refresh_tray_menu(tray_menu, snapshot));
  EXPECT_EQ(menu.count->texts(), std::vector<std::string>{"3 snacks today"});
  EXPECT_EQ(menu.status->texts(), std::vector<std::string>{"Paused until tomorrow"});
  EXPECT_EQ(menu.pause->texts(), std::vector<std::string>{"Resume reminders"});

  // The status item is set before the pause item, so its failure must leave the pause item with
  // just the text from the earlier refresh.
  menu.status->failure = "the menu is gone";
  EXPECT_EQ(refresh_tray_menu(tray_menu, snapshot).error(), "the menu is gone");
  EXPECT_EQ(menu.pause->texts().size(), 1U) << "the first failing set ends the refresh";
}

// A tray context over a real engine, with a window that records its calls and a hook that counts
// its runs. Tests swap the registry to show which parts depend on it.
class Handlers : public ::testing::Test {
 protected:
  test_support::engine::EngineHarness engine;
  test_support::engine::FakeMainWindow window;
  int update_checks = 0;
  // Captures this fixture, so the count is visible to the tests through update_checks.
  CheckUpdatesHook check_updates{[this] { ++update_checks; }};
  // Declared last because context_over reads the window and the hook, which must be initialised
  // first.
  TrayContext context = context_over(*engine.registry);

  // Everything but the registry comes from the fixture, so a test with an empty registry differs
  // from the others in that one point.
  TrayContext context_over(const runtime::ServiceRegistry& registry) {
    return {.runtime = *engine.runtime,
            .events = engine.events,
            .registry = registry,
            .state = *engine.state,
            .window = window,
            .check_updates = check_updates};
  }

  // Payloads are JSON, so a warning text comes back with its surrounding quotes. The expected
  // values below include them.
  std::vector<std::string> warnings_emitted() const {
    std::vector<std::string> payloads;
    for (const auto& event : engine.events->events_named("application-warning")) {
      payloads.push_back(event.payload_json);
    }
    return payloads;
  }
  // The warning kept in the state, as the dashboard would read it. It is checked apart from the
  // emitted events because one can succeed while the other fails.
  std::optional<std::string> warning() const {
    return engine.state->read_dashboard_snapshot().warning;
  }
};

TEST_F(Handlers, OpenAndLeftClickShowTheMainWindow) {
  handle_tray_menu_event(context, "open");
  handle_tray_icon_event(context, {IconEventKind::Click, MouseButton::Left, ButtonState::Released});
  // A click counts on the release of the left button. If the press counted too, one click would
  // open the window twice.
  for (const auto ignored :
       {TrayIconEvent{IconEventKind::Click, MouseButton::Left, ButtonState::Pressed},
        TrayIconEvent{IconEventKind::Click, MouseButton::Right, ButtonState::Released},
        TrayIconEvent{IconEventKind::Click, MouseButton::Middle, ButtonState::Released},
        TrayIconEvent{IconEventKind::DoubleClick, MouseButton::Left, ButtonState::Released},
        TrayIconEvent{IconEventKind::Enter, MouseButton::Left, ButtonState::Released},
        TrayIconEvent{IconEventKind::Move, MouseButton::Left, ButtonState::Released},
        TrayIconEvent{IconEventKind::Leave, MouseButton::Left, ButtonState::Released}}) {
    handle_tray_icon_event(context, ignored);
  }
  // Ids are matched with their case, and the disabled count entry has no action; neither may show
  // the window or warn.
  handle_tray_menu_event(context, "Open");
  handle_tray_menu_event(context, "count");
  // Two openings, each a show followed by a focus. Any ignored event that got through would add to
  // this list.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus", "show", "focus"}));
  EXPECT_TRUE(warnings_emitted().empty());
}

TEST_F(Handlers, FailedActionsBecomeWarnings) {
  // Opening fails because the window is missing, quitting because of the text set for it, so both
  // actions take their failure path.
  window.available = false;
  window.failures["quit"] = "main window is not available";
  handle_tray_menu_event(context, "open");
  EXPECT_EQ(warning(), "failed to open Pelmoranth: main window is not available");
  handle_tray_menu_event(context, "quit");
  // Both warnings were emitted, in the order of the picks, each naming the action that failed.
  EXPECT_EQ(
      warnings_emitted(),
      (std::vector<std::string>{R"("failed to open Pelmoranth: main window is not available")",
                                R"("failed to quit Pelmoranth: main window is not available")"}));
}

// The warnings go to the state the tray was handed, whatever the registry holds.
TEST_F(Handlers, WarningsGoToTheHandedStateAndAFailedEmitToStandardError) {
  // An empty registry: if the warning were sent to a state looked up there, it would not reach the
  // engine's state.
  const runtime::ServiceRegistry bare;
  window.failures["show"] = "no display";
  engine.events->fail_event("application-warning", "the main window is gone");
  ::testing::internal::CaptureStderr();
  handle_tray_menu_event(context_over(bare), "open");
  // With the event channel broken, standard error is the last place to report the failed emit.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "failed to emit tray action warning: the main window is gone\n");
  // The state has the warning although its emit failed. The text is built from outside in: the
  // action, the step that failed, then the cause.
  EXPECT_EQ(warning(), "failed to open Pelmoranth: failed to show main window: no display");
}

TEST_F(Handlers, PauseItemWithoutCommandServiceWarns) {
  const runtime::ServiceRegistry bare;
  // Toggling needs the command service from the registry. Its absence must become a warning, not a
  // crash or a silent pick.
  handle_tray_menu_event(context_over(bare), "pause-resume");
  EXPECT_EQ(warning(), "failed to toggle reminders: command service is not managed");
}

TEST_F(Handlers, TwoQuickPauseToggleRunOneAfterTheOther) {
  // The expectations below count toggles, so they rest on starting without a pause.
  ASSERT_FALSE(engine.state->read_dashboard_snapshot().paused_until_ms);
  handle_tray_menu_event(context, "pause-resume");
  // The toggle may still be under way when the handler returns; the snapshot is read once the
  // runtime has nothing left to do.
  engine.runtime->run_until_idle();
  EXPECT_TRUE(engine.state->read_dashboard_snapshot().paused_until_ms);

  // Both picks arrive before the runtime runs. Taken in turn they go from paused to resumed and
  // back to paused. If both acted on the state they found at first, or one were dropped, reminders
  // would end up resumed.
  handle_tray_menu_event(context, "pause-resume");
  handle_tray_menu_event(context, "pause-resume");
  engine.runtime->run_until_idle();
  EXPECT_TRUE(engine.state->read_dashboard_snapshot().paused_until_ms) << "two picks toggle twice";
  EXPECT_TRUE(warnings_emitted().empty());
  // At least one notification for each of the three toggles; more are allowed.
  EXPECT_GE(engine.listener->notifications(), 3);
}

// The hook the tray was handed runs on each pick, whatever the registry holds.
TEST_F(Handlers, CheckUpdatesRunsTheHandedHookOnEachPick) {
  const runtime::ServiceRegistry bare;
  handle_tray_menu_event(context_over(bare), "check-updates");
  handle_tray_menu_event(context, "check-updates");
  // Once through the empty registry and once through the engine's, both reaching the same hook.
  EXPECT_EQ(update_checks, 2);
  EXPECT_TRUE(warnings_emitted().empty());
}

}  // namespace
}  // namespace pelmoranth::tray
