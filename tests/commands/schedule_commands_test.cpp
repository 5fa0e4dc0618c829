/*
 * Checks the commands that change when reminders come: pausing until tomorrow, resuming and saving
 * settings. Each test starts from a refreshed schedule with the clock just before Friday's 10:00
 * slot, runs a command, and looks at the armed timer, the snapshot and the stored files. A pause
 * or a save replaces the timer in use, so no more than one is alive afterwards. A reminder already
 * on screen is sent away by a pause but kept by a save.
 */
#include "commands/commands.hpp"

#include "support/engine/engine_harness.hpp"

#include <gtest/gtest.h>

namespace pelmoranth::commands {
namespace {

using namespace std::chrono_literals;
using test_support::engine::EngineHarness;
using test_support::engine::read_text;

// Turns an expected instant into epoch milliseconds, the unit of the snapshot's time fields. The
// second member of LocalDateTime is left at its default, as only the instant matters here.
std::int64_t ms(runtime::Instant instant) {
  return runtime::LocalDateTime{instant, {}}.epoch_ms();
}

class ScheduleCommands : public ::testing::Test {
 protected:
  EngineHarness engine;

  void SetUp() override {
    engine.run(engine.scheduler->refresh_scheduler(scheduler::SchedulerTrigger::StartUp));
  }

  // Takes the settings by value, so a test can change its own copy and save again.
  SnapshotResult save(records::Settings settings) {
    return engine.run(save_settings(engine.commands, std::move(settings)));
  }
};

TEST_F(ScheduleCommands, PauseWhileAReminderIdlesSendsItAwayWithoutALog) {
  // Twelve seconds after the slot the reminder is idle, since its earlier phases end at 11.58 s.
  engine.runtime->advance_to(engine.at("2026-03-06T10:00:12"));
  const auto id = engine.state->read_active_reminder_id().value();
  const auto paused = engine.run(pause_until_tomorrow(engine.commands)).value();
  // Tomorrow means the coming midnight, not the first slot of the next day.
  EXPECT_EQ(paused.paused_until_ms, ms(engine.at("2026-03-07T00:00:00")));
  EXPECT_EQ(paused.next_reminder_ms, std::nullopt);
  EXPECT_EQ(engine.sent_phases().back(), "hidingHud 0");
  // The timer now waits for the end of the pause, which is why the snapshot names no next
  // reminder.
  EXPECT_EQ(engine.scheduler->armed_timer()->kind, state::TimerKind::PauseEnd);
  engine.runtime->advance(160ms);
  engine.page_reports_hidden(id);
  EXPECT_TRUE(engine.state->read_dashboard_snapshot().logs.empty());
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning, std::nullopt);
}

TEST_F(ScheduleCommands, PauseWhileWalkingOutDoesNotBeginTheExitAgain) {
  engine.runtime->advance_to(engine.at("2026-03-06T10:00:12"));
  const auto id = engine.state->read_active_reminder_id().value();
  ASSERT_TRUE(
      engine.run(respond_to_reminder(engine.commands, id, records::ReminderResponse::Dismiss))
          .has_value());
  engine.runtime->advance(160ms);
  // Keeps the whole list, so a second hidingHud or walkingOut after the pause would break the
  // comparison below.
  const auto phases = engine.sent_phases();
  EXPECT_EQ(phases.back(), "walkingOut 0");

  const auto paused = engine.run(pause_until_tomorrow(engine.commands));
  ASSERT_TRUE(paused.has_value());
  // The exit already under way is left alone without being reported as a problem, neither in the
  // answer nor as an event.
  EXPECT_EQ(paused->warning, std::nullopt);
  EXPECT_EQ(engine.sent_phases(), phases);
  EXPECT_TRUE(engine.events->events_named("application-warning").empty());
  // The panel still finishes its walk-out normally.
  engine.page_reports_hidden(id);
  EXPECT_FALSE(engine.state->read_dashboard_snapshot().reminder_visible);
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning, std::nullopt);
}

TEST_F(ScheduleCommands, PauseEndTimerClearsThePauseAndArmsTheFirstSlotOfTheDay) {
  ASSERT_TRUE(engine.run(pause_until_tomorrow(engine.commands)).has_value());
  const auto notifications = engine.listener->notifications();
  // Reaching midnight fires the timer. No command runs here, so the cleared file, the new timer
  // and the notification all come from the timer itself.
  engine.runtime->advance_to(engine.at("2026-03-07T00:00:00"));
  EXPECT_NE(read_text(engine.directory.path() / "scheduler.json").find(R"("pausedUntilMs": null)"),
            std::string::npos);
  // Saturday and Sunday are not active: the first slot is Monday's.
  EXPECT_EQ(engine.scheduler->armed_timer()->deadline.instant, engine.at("2026-03-09T09:00:00"));
  EXPECT_EQ(engine.scheduler->armed_timer()->kind, state::TimerKind::ReminderSlot);
  EXPECT_GT(engine.listener->notifications(), notifications);
  EXPECT_EQ(engine.state->read_dashboard_snapshot().next_reminder_ms,
            ms(engine.at("2026-03-09T09:00:00")));
}

TEST_F(ScheduleCommands, ResumeWithoutAPauseStillSucceeds) {
  const auto resumed = engine.run(resume_reminders(engine.commands)).value();
  EXPECT_EQ(resumed.paused_until_ms, std::nullopt);
  // The clock has not moved, so resuming gives the same 10:00 slot, whether or not there was a
  // pause to lift.
  EXPECT_EQ(resumed.next_reminder_ms, ms(engine.at("2026-03-06T10:00:00")));
  ASSERT_TRUE(engine.run(pause_until_tomorrow(engine.commands)).has_value());
  EXPECT_EQ(engine.run(resume_reminders(engine.commands))->next_reminder_ms,
            ms(engine.at("2026-03-06T10:00:00")));
}

TEST_F(ScheduleCommands, FailedPauseAndResumeAreStorageErrors) {
  engine.files->fail_replacing("scheduler.json");
  EXPECT_EQ(engine.run(pause_until_tomorrow(engine.commands)).error(),
            (CommandError{"storage", "failed to pause reminders: failed to save pause state"}));
  // Resuming writes scheduler.json too, so it can fail just as pausing does.
  EXPECT_EQ(engine.run(resume_reminders(engine.commands)).error(),
            (CommandError{"storage", "failed to resume reminders: failed to clear pause state"}));
}

TEST_F(ScheduleCommands, SaveSettingsKeepsTheStoredLaunchAtLoginAndReArmsTheTimer) {
  auto settings = test_support::engine::onboarded_settings();
  // Asks for a change that saving must ignore: this flag belongs to the launch at login command,
  // which also switches the system's entry.
  settings.launch_at_login = true;
  settings.interval_minutes = 45;
  // Slots are counted from the start time. 600 minutes is 10:00, so the first slot is 10:00,
  // whereas 45-minute steps from 09:00 would give 09:45 and 10:30.
  settings.start_minutes = 600;
  const auto saved = save(settings).value();
  EXPECT_FALSE(saved.settings.launch_at_login);
  EXPECT_EQ(saved.settings.interval_minutes, 45);
  EXPECT_NE(read_text(engine.directory.path() / "settings.json").find(R"("launchAtLogin": false)"),
            std::string::npos);
  EXPECT_EQ(engine.scheduler->armed_timer()->deadline.instant, engine.at("2026-03-06T10:00:00"));
  // One live timer shows that the old one was cancelled, not left to fire beside the new one.
  EXPECT_EQ(engine.timers->live(), 1);

  // 615 minutes is 10:15, and the armed slot moves with it.
  settings.start_minutes = 615;
  save(settings).value();
  EXPECT_EQ(engine.scheduler->armed_timer()->deadline.instant, engine.at("2026-03-06T10:15:00"));
  EXPECT_EQ(engine.timers->live(), 1);
}

// The defaults form valid settings, so each case names only the fields it breaks and the message
// it expects.
struct ValidationCase {
  const char* name;
  std::uint32_t schema = 1;
  std::vector<std::uint8_t> days = {1, 2, 3, 4, 5};
  std::uint16_t start = 540;
  std::uint16_t interval = 60;
  const char* message;
};

// Inherits the fixture's SetUp and save, so each case runs against a fresh engine.
class SaveSettingsValidation : public ScheduleCommands,
                               public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(SaveSettingsValidation, AnswersTheFirstFailingRuleAndChangesNothing) {
  // Comparing the file's text before and after shows that refused settings are not written, even
  // in part.
  const auto before = read_text(engine.directory.path() / "settings.json");
  auto settings = test_support::engine::onboarded_settings();
  settings.schema_version = GetParam().schema;
  settings.active_days = GetParam().days;
  settings.start_minutes = GetParam().start;
  settings.interval_minutes = GetParam().interval;
  EXPECT_EQ(save(settings).error(), (CommandError{"validation", GetParam().message}));
  EXPECT_EQ(read_text(engine.directory.path() / "settings.json"), before);
}

// SchemaFirst breaks both the schema and the interval and expects the schema's message, which
// fixes the order of the rules. The other cases sit just outside a range: weekday 0 is below 1,
// and 1440, which is 24 times 60, is one past the last minute of a day. The lambda takes the test
// names from the cases, so each must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, SaveSettingsValidation,
    ::testing::Values(ValidationCase{.name = "Interval",
                                     .interval = 30,
                                     .message = "intervalMinutes must be 45 or 60"},
                      ValidationCase{.name = "SchemaFirst",
                                     .schema = 2,
                                     .interval = 30,
                                     .message = "unsupported settings schema"},
                      ValidationCase{.name = "Weekday",
                                     .days = {0},
                                     .message = "activeDays must contain ISO weekdays 1 through 7"},
                      ValidationCase{.name = "Start",
                                     .start = 1440,
                                     .message = "startMinutes and endMinutes must be below 1440"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ScheduleCommands, EmptyWeekdaysAreAcceptedAndScheduleNothing) {
  auto settings = test_support::engine::onboarded_settings();
  settings.active_days.clear();
  EXPECT_EQ(save(settings)->next_reminder_ms, std::nullopt);
  // Having no active days is valid, but leaves no slot to wait for. The timer armed by SetUp must
  // be cancelled, not kept.
  EXPECT_EQ(engine.scheduler->armed_timer(), std::nullopt);
  EXPECT_EQ(engine.timers->live(), 0);
}

TEST_F(ScheduleCommands, FailedSaveIsAStorageError) {
  engine.files->fail_replacing("settings.json");
  auto settings = test_support::engine::onboarded_settings();
  settings.interval_minutes = 45;
  EXPECT_EQ(save(settings).error(),
            (CommandError{"storage", "failed to save settings: failed to save settings"}));
  // The interval stays at 60: settings that could not be stored do not take effect in memory
  // either.
  EXPECT_EQ(engine.state->read_dashboard_snapshot().settings.interval_minutes, 60);
}

TEST_F(ScheduleCommands, SettingsSavedWhileSquattingResizeThePanelWithoutMovingTheNextStep) {
  engine.runtime->advance_to(engine.at("2026-03-06T10:00:00"));
  // The squats start 1580 ms after the slot and last 10 s, so five more seconds is halfway through
  // them.
  engine.runtime->advance(1580ms + 5s);
  EXPECT_EQ(engine.sent_phases().back(), "squatting 10");
  // Drops the calls made while the panel was opened, so only those caused by the save are
  // compared.
  engine.window->clear_calls();
  auto settings = test_support::engine::onboarded_settings();
  settings.character_size = records::CharacterSize::Small;
  ASSERT_TRUE(save(settings).has_value());
  // The panel is resized in place, without being hidden or shown again.
  EXPECT_EQ(engine.window->calls(), std::vector<std::string>{"reposition small"});
  const auto events = engine.events->events_named("reminder-animation-command");
  // The current phase is sent again with the new size, so the page can redraw without changing
  // phase.
  EXPECT_NE(events.back().payload_json.find(
                R"("phase":"squatting","preview":false,"characterSize":"small")"),
            std::string::npos);
  // Idle still comes at 11.58 s after the slot. If the save had restarted the squat step, it would
  // come five seconds later.
  engine.runtime->advance(5s - 1ms);
  EXPECT_EQ(engine.sent_phases().back(), "squatting 10");
  engine.runtime->advance(1ms);
  EXPECT_EQ(engine.sent_phases().back(), "idle 0");
}

}  // namespace
}  // namespace pelmoranth::commands
