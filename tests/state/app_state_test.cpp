/*
 * Tests the application state against real files in a temporary directory and a clock that the
 * tests move by hand. The fixture seeds the JSON files, can make the replacement of a file fail or
 * hold it midway, and gives access to the state under test. The tests follow a pause, a reminder,
 * the squat logs and the settings from load to save, and compare the snapshot in memory with the
 * text on disk. Several need a fixed order: plan the timer, move the clock to its deadline, then
 * take the reminder.
 */
#include "state/app_state.hpp"

#include "support/state/state_fixture.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace pelmoranth::state {
namespace {

using namespace std::chrono_literals;
using test_support::state::onboarded_settings;
using test_support::state::read_text;
using test_support::state::StateFixture;
using test_support::state::StateOptions;
using Phase = records::ReminderPanelPhase;

// The second member is left value-initialized, as the expectations compare nothing but epoch
// times.
std::int64_t ms(runtime::Instant instant) {
  return runtime::LocalDateTime{instant, {}}.epoch_ms();
}

// This text has no space after the colon. The tests search for `"pausedUntilMs": null` with a
// space, so a match shows that the file was written anew by the state and is not the seeded text.
std::string scheduler_json(std::optional<std::int64_t> paused_until) {
  return R"({"schemaVersion":1,"pausedUntilMs":)" +
         (paused_until ? std::to_string(*paused_until) : "null") + "}";
}

// Opens a scheduled reminder the way the scheduler does, at the slot's own time.
records::Uuid open_scheduled_reminder(StateFixture& fixture) {
  // EXPECT is used because ASSERT returns without a value and would not compile in a function that
  // returns an id. The clock must reach the deadline before the take: until then take_due_reminder
  // gives nothing.
  const auto plan = fixture.state->plan_reminder_timer();
  EXPECT_TRUE(plan.has_value());
  fixture.runtime->advance_to(plan->deadline.instant);
  const auto id = fixture.state->take_due_reminder(plan->deadline);
  EXPECT_TRUE(id.has_value());
  return *id;
}

TEST(LoadApplicationState, ExpiredPauseIsClearedOnDiskAndTheNextSlotComputed) {
  const auto yesterday = ms(test_support::runtime::local_instant(
      *test_support::runtime::zone("UTC"), "2026-03-05T12:00:00"));
  StateFixture fixture({.files = {{"scheduler.json", scheduler_json(yesterday)}}});
  // The file is read before any call on the state, so the pause must have been cleared while the
  // state was loaded.
  EXPECT_NE(read_text(fixture.directory.path() / "scheduler.json").find(R"("pausedUntilMs": null)"),
            std::string::npos);
  const auto snapshot = fixture.state->read_dashboard_snapshot();
  EXPECT_EQ(snapshot.paused_until_ms, std::nullopt);
  EXPECT_EQ(snapshot.next_reminder_ms, ms(fixture.at("2026-03-06T10:00:00")));
  EXPECT_EQ(snapshot.warning, std::nullopt);
}

TEST(LoadApplicationState, ExpiredPauseThatCannotBeClearedOnDiskBecomesAWarningButEndsAnyway) {
  const auto yesterday = ms(test_support::runtime::local_instant(
      *test_support::runtime::zone("UTC"), "2026-03-05T12:00:00"));
  // The file cannot be replaced from the start, so the clearing during the load fails. The failure
  // must cost no more than a warning: if the old pause stayed in force, the reminder at 10:00
  // would be lost.
  StateFixture fixture({.files = {{"scheduler.json", scheduler_json(yesterday)}},
                        .failing_files = {"scheduler.json"}});
  const auto snapshot = fixture.state->read_dashboard_snapshot();
  ASSERT_TRUE(snapshot.warning.has_value());
  EXPECT_TRUE(snapshot.warning->starts_with(
      "failed to clear expired pause from scheduler.json: repository I/O failed: "));
  EXPECT_EQ(snapshot.next_reminder_ms, ms(fixture.at("2026-03-06T10:00:00")));
  // Later reads do not try again or repeat the warning.
  EXPECT_EQ(fixture.state->read_dashboard_snapshot().warning, snapshot.warning);
}

TEST(LoadApplicationState, FuturePauseHidesTheNextReminderUntilItEnds) {
  const auto tomorrow = ms(test_support::runtime::local_instant(*test_support::runtime::zone("UTC"),
                                                                "2026-03-07T00:00:00"));
  StateFixture fixture({.files = {{"scheduler.json", scheduler_json(tomorrow)}}});
  // The slot at 10:00 lies inside the pause. The snapshot then shows no next reminder at all, not
  // even the first one after the pause.
  auto snapshot = fixture.state->read_dashboard_snapshot();
  EXPECT_EQ(snapshot.next_reminder_ms, std::nullopt);
  EXPECT_EQ(snapshot.paused_until_ms, tomorrow);

  // Once the end has passed the snapshot shows no pause, even before anything cleared it.
  fixture.runtime->advance_to(fixture.at("2026-03-07T00:00:01"));
  EXPECT_EQ(fixture.state->read_ui_sync_state().snapshot.paused_until_ms, std::nullopt);
}

TEST(LoadApplicationState, ResetFilesGiveOneWarningLineEachInFileOrder) {
  StateFixture fixture(
      {.settings = std::nullopt,
       .files = {{"settings.json", "not json"},
                 {"scheduler.json", R"({"schemaVersion":3,"pausedUntilMs":null})"}}});
  const auto warning = fixture.state->read_dashboard_snapshot().warning.value();
  // The first line ends in the parser's reason, so just its start is compared. The rest is
  // compared whole, which also proves that no third line follows.
  const auto line_feed = warning.find('\n');
  ASSERT_NE(line_feed, std::string::npos);
  EXPECT_TRUE(warning.starts_with("settings.json was invalid and has been reset to defaults: "));
  EXPECT_EQ(
      warning.substr(line_feed + 1),
      "scheduler.json was invalid and has been reset to defaults: unsupported scheduler schema");
}

// An empty optional means there is no warning, which is not the same as an empty text: merging ""
// or a lone line feed must leave it empty.
struct MergeCase {
  std::optional<std::string> before;
  std::string text;
  std::optional<std::string> after;
};

class MergeWarningLines : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeWarningLines, AddsOnlyNewNonEmptyLines) {
  auto warning = GetParam().before;
  merge_warning_lines(warning, GetParam().text);
  EXPECT_EQ(warning, GetParam().after);
}

// Lines already there keep their place and new ones go to the end: "b" merged with "a\nb" skips
// the known b and adds a, giving "b\na". A carriage return before the line feed is dropped, so
// "x\r\ny" becomes "x\ny".
INSTANTIATE_TEST_SUITE_P(
    Texts, MergeWarningLines,
    ::testing::Values(MergeCase{std::nullopt, "x\r\ny", "x\ny"}, MergeCase{"x\ny", "x", "x\ny"},
                      MergeCase{std::nullopt, "\n", std::nullopt},
                      MergeCase{std::nullopt, "", std::nullopt}, MergeCase{"b", "a\nb", "b\na"},
                      MergeCase{"a", "a\n", "a"}, MergeCase{"a", "\n\nc\n\n", "a\nc"}));

struct PauseCase {
  const char* zone;
  const char* now;
  const char* expected_end;  // local wall-clock time, first occurrence
};

class PauseUntilTomorrow : public ::testing::TestWithParam<PauseCase> {};

// The expected end is read in the zone of the row, then compared as an epoch time with both the
// snapshot and the file. In Havana's autumn row 00:00 comes twice, and the pause must end at the
// first of the two.
TEST_P(PauseUntilTomorrow, EndsAtTheFirstValidLocalInstantOfTheNextDay) {
  StateFixture fixture({.zone = GetParam().zone, .local_start = GetParam().now});
  const auto paused = fixture.state->pause_state_until_tomorrow();
  ASSERT_TRUE(paused.has_value());
  EXPECT_EQ(paused->snapshot.paused_until_ms, ms(fixture.at(GetParam().expected_end)));
  EXPECT_EQ(paused->snapshot.next_reminder_ms, std::nullopt);
  EXPECT_NE(
      read_text(fixture.directory.path() / "scheduler.json")
          .find(R"("pausedUntilMs": )" + std::to_string(ms(fixture.at(GetParam().expected_end)))),
      std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, PauseUntilTomorrow,
    ::testing::Values(
        PauseCase{"UTC", "2026-03-06T23:59:59", "2026-03-07T00:00:00"},
        PauseCase{"America/New_York", "2026-03-07T12:00:00", "2026-03-08T00:00:00"},
        // Havana skips its midnight in spring and repeats the hour after it in autumn.
        PauseCase{"America/Havana", "2026-03-07T12:00:00", "2026-03-08T01:00:00"},
        PauseCase{"America/Havana", "2026-10-31T12:00:00", "2026-11-01T00:00:00"}));

// 2040-11-04 is the Sunday New York sets its clocks back, at 02:00: its midnight is still -04:00,
// though the zoneinfo file lists no change after 2037.
TEST(PauseState, PauseEndsAtNewYorksMidnightIn2040) {
  StateFixture fixture({.zone = "America/New_York", .local_start = "2040-11-03T23:59:59"});
  // The clock now stands at 23:59:59.999, one millisecond before the day changes, and the pause
  // must still end at the coming midnight rather than a day later.
  fixture.runtime->advance(999ms);
  const auto paused = fixture.state->pause_state_until_tomorrow();
  ASSERT_TRUE(paused.has_value());
  // Midnight at -04:00 is 04:00 in UTC. Writing the expectation in UTC keeps it independent of the
  // New York rules that are being tested.
  EXPECT_EQ(paused->snapshot.paused_until_ms,
            ms(test_support::runtime::local_instant(*test_support::runtime::zone("UTC"),
                                                    "2040-11-04T04:00:00")));
}

TEST(PauseState, FailedSaveChangesNothingAndPausingTwiceGivesTheSameEnd) {
  StateFixture fixture;
  // The save fails, so the pause must not take effect in memory either; a pause that exists just
  // there would be gone after a restart. full_text() adds the cause to the short message.
  fixture.files->fail_replacing("scheduler.json");
  const auto failed = fixture.state->pause_state_until_tomorrow();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().full_text().starts_with(
      "failed to save pause state: repository I/O failed: "));
  EXPECT_EQ(failed.error().message, "failed to save pause state");
  EXPECT_NE(fixture.state->read_dashboard_snapshot().next_reminder_ms, std::nullopt);

  fixture.files->fail_replacing("scheduler.json", false);
  const auto first = fixture.state->pause_state_until_tomorrow().value().snapshot.paused_until_ms;
  // Two hours later it is still the same day, so the end is the same midnight. An end counted from
  // the moment of the call would have moved by two hours.
  fixture.runtime->advance(2h);
  EXPECT_EQ(fixture.state->pause_state_until_tomorrow().value().snapshot.paused_until_ms, first);
  EXPECT_EQ(fixture.state->clear_pause().value().paused_until_ms, std::nullopt);
}

TEST(PauseState, SendsAwayOnlyAReminderThatHasNotAnswered) {
  StateFixture fixture;
  const auto id = open_scheduled_reminder(fixture);
  // The reminder is still walking in and unanswered, so the pause moves it to HidingHud and
  // returns its id. The second pause finds it already on its way out and has nothing to send away.
  const auto paused = fixture.state->pause_state_until_tomorrow().value();
  EXPECT_EQ(paused.sent_away, id);
  EXPECT_EQ(fixture.state->read_current_reminder_command()->phase, Phase::HidingHud);
  EXPECT_EQ(fixture.state->pause_state_until_tomorrow().value().sent_away, std::nullopt);
  // The pause counts as its answer.
  EXPECT_EQ(fixture.state->respond_to_active_reminder(id, records::ReminderResponse::Log)->outcome,
            RespondOutcome::Duplicate);
}

TEST(RespondToActiveReminder, LogsOnceForAScheduledReminder) {
  StateFixture fixture;
  const auto id = open_scheduled_reminder(fixture);
  const auto responded =
      fixture.state->respond_to_active_reminder(id, records::ReminderResponse::Log);
  ASSERT_TRUE(responded.has_value());
  EXPECT_EQ(responded->outcome, RespondOutcome::Logged);
  // The clock stands at the slot, so the log carries 10:00 and that day's local date.
  // today_snack_count counts logs, here 1, while lifetime_squat_total adds up their quantities,
  // here 10.
  ASSERT_EQ(responded->snapshot.logs.size(), 1U);
  const auto& log = responded->snapshot.logs.front();
  EXPECT_EQ(log.source, records::SquatLogSource::Reminder);
  EXPECT_EQ(log.quantity, 10);
  EXPECT_EQ(log.local_date, "2026-03-06");
  EXPECT_EQ(log.timestamp_ms, ms(fixture.at("2026-03-06T10:00:00")));
  EXPECT_EQ(log.id.version(), 4);
  EXPECT_EQ(responded->snapshot.today_snack_count, 1U);
  EXPECT_EQ(responded->snapshot.lifetime_squat_total, 10U);
  EXPECT_EQ(fixture.state->read_current_reminder_command()->phase, Phase::HidingHud);

  // The second answer differs from the first and still changes nothing: the first one counts, and
  // the caller gets the current snapshot with Duplicate rather than an error.
  const auto again =
      fixture.state->respond_to_active_reminder(id, records::ReminderResponse::Dismiss);
  EXPECT_EQ(again->outcome, RespondOutcome::Duplicate);
  EXPECT_EQ(again->snapshot.logs.size(), 1U);
}

TEST(RespondToActiveReminder, PreviewLogIsAcceptedInWalkingInButWritesNothing) {
  StateFixture fixture;
  const auto preview = fixture.state->start_preview_reminder();
  EXPECT_EQ(preview.previous, std::nullopt);
  // The preview has not left its first phase, so an answer need not wait for the panel to finish
  // its entrance. The reminder stays visible afterwards, because the panel still has to hide and
  // walk out.
  const auto responded =
      fixture.state->respond_to_active_reminder(preview.id, records::ReminderResponse::Log);
  EXPECT_EQ(responded->outcome, RespondOutcome::PreviewLogged);
  EXPECT_TRUE(responded->snapshot.logs.empty());
  EXPECT_TRUE(responded->snapshot.reminder_visible);
}

TEST(RespondToActiveReminder, RefusesMissingAndStaleReminders) {
  StateFixture fixture;
  const auto none = fixture.state->respond_to_active_reminder(records::Uuid::random_v4(),
                                                              records::ReminderResponse::Log);
  EXPECT_EQ(none.error().message, "no active reminder");
  EXPECT_EQ(none.error().kind, StateError::Kind::Reminder);
  // With a reminder open, an id that is not its own gets a different message from the case above,
  // where none was open.
  fixture.state->start_preview_reminder();
  const auto stale = fixture.state->respond_to_active_reminder(records::Uuid::random_v4(),
                                                               records::ReminderResponse::Log);
  EXPECT_EQ(stale.error().message, "reminder ID does not match the active reminder");
}

TEST(RespondToActiveReminder, FailedLogLeavesTheReminderAnswerable) {
  StateFixture fixture;
  const auto id = open_scheduled_reminder(fixture);
  // A failed write must leave the phase at WalkingIn. Had it moved on to HidingHud, the second
  // attempt below would count as a duplicate and the squats would be lost.
  fixture.files->fail_replacing("logs.json");
  const auto failed = fixture.state->respond_to_active_reminder(id, records::ReminderResponse::Log);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, StateError::Kind::Repository);
  EXPECT_TRUE(failed.error().message.starts_with("repository I/O failed: "));
  EXPECT_EQ(fixture.state->read_current_reminder_command()->phase, Phase::WalkingIn);

  fixture.files->fail_replacing("logs.json", false);
  EXPECT_EQ(fixture.state->respond_to_active_reminder(id, records::ReminderResponse::Log)->outcome,
            RespondOutcome::Logged);
}

TEST(ReminderPhases, StepThroughTheTableAndRefuseAnythingElse) {
  StateFixture fixture;
  const auto id = open_scheduled_reminder(fixture);
  // The phase passed in is the one the caller believes is current, not the one it wants; the reply
  // carries the next. The way in is WalkingIn, RevealingHud, Squatting, Idle.
  EXPECT_EQ(fixture.state->advance_reminder_phase(id, Phase::WalkingIn)->phase,
            Phase::RevealingHud);
  const auto squatting = fixture.state->advance_reminder_phase(id, Phase::RevealingHud).value();
  EXPECT_EQ(squatting.phase, Phase::Squatting);
  // The reply carries ten cycles for Squatting and zero again once the reminder is Idle.
  EXPECT_EQ(squatting.squat_cycles, 10);
  const auto idle = fixture.state->advance_reminder_phase(id, Phase::Squatting).value();
  EXPECT_EQ(idle.squat_cycles, 0);
  // Idle has no next phase: the reminder waits there for an answer, so it can be neither advanced
  // nor hidden.
  EXPECT_EQ(fixture.state->advance_reminder_phase(id, Phase::Idle).error().text(),
            "cannot advance reminder from phase Idle");
  EXPECT_EQ(fixture.state->finish_reminder_hide(id).error().text(),
            "cannot hide reminder panel from phase Idle");

  ASSERT_TRUE(fixture.state->respond_to_active_reminder(id, records::ReminderResponse::Dismiss)
                  .has_value());
  // The answer has moved the reminder to HidingHud, so a page that still reports the end of
  // Squatting is late. Naming the expected phase lets the state refuse it instead of skipping a
  // step.
  EXPECT_EQ(fixture.state->advance_reminder_phase(id, Phase::Squatting).error().text(),
            "reminder phase mismatch: expected Squatting, found HidingHud");
  // The check refuses without changing anything: the next call still finds the reminder in
  // HidingHud and moves it to WalkingOut.
  EXPECT_EQ(fixture.state->check_reminder_hide(id).error().text(),
            "cannot hide reminder panel from phase HidingHud");
  EXPECT_EQ(fixture.state->advance_reminder_phase(id, Phase::HidingHud)->phase, Phase::WalkingOut);
  EXPECT_EQ(fixture.state->respond_to_active_reminder(id, records::ReminderResponse::Log)->outcome,
            RespondOutcome::Duplicate);
  // Hiding ends the reminder and is accepted from WalkingOut. A second call then finds no reminder
  // at all, so its error is about that and not about the phase.
  const auto finished = fixture.state->finish_reminder_hide(id);
  ASSERT_TRUE(finished.has_value());
  EXPECT_FALSE(finished->reminder_visible);
  EXPECT_EQ(fixture.state->finish_reminder_hide(id).error().text(), "no active reminder");
}

TEST(ReminderPhases, PreviewReplacesAnOpenReminderAndReportsIt) {
  StateFixture fixture;
  const auto scheduled = open_scheduled_reminder(fixture);
  const auto preview = fixture.state->start_preview_reminder();
  // The replaced id is handed back, so the caller learns which reminder the preview ended. From
  // then on the old id is refused like any foreign one, and a late cancel for it cannot close the
  // preview.
  EXPECT_EQ(preview.previous, scheduled);
  EXPECT_NE(preview.id, scheduled);
  const auto command = fixture.state->read_current_reminder_command().value();
  EXPECT_TRUE(command.preview);
  EXPECT_EQ(command.phase, Phase::WalkingIn);
  EXPECT_EQ(command.character_size, records::CharacterSize::Big);
  EXPECT_EQ(fixture.state->cancel_active_reminder(scheduled).error().text(),
            "reminder ID does not match the active reminder");
  EXPECT_FALSE(fixture.state->cancel_active_reminder(preview.id)->reminder_visible);
}

TEST(DashboardSnapshot, CountsTodayByLocalDateAndEveryLogInTheTotal) {
  StateFixture fixture({.zone = "America/New_York", .local_start = "2026-03-06T23:59:00"});
  ASSERT_TRUE(fixture.state->append_squat_log(records::SquatLogSource::Manual).has_value());
  // Two minutes carry the clock from 23:59 to 00:01 on the 7th. In UTC both logs fall on the 7th,
  // at 04:59 and 05:01, so a count by UTC date would give 2 instead of 1.
  fixture.runtime->advance(2min);
  const auto snapshot = fixture.state->append_squat_log(records::SquatLogSource::Manual).value();
  EXPECT_EQ(snapshot.logs.front().local_date, "2026-03-06");
  EXPECT_EQ(snapshot.logs.back().local_date, "2026-03-07");
  EXPECT_EQ(snapshot.today_snack_count, 1U);
  EXPECT_EQ(snapshot.lifetime_squat_total, 20U);
  EXPECT_EQ(snapshot.app_version, "0.1.6");
}

TEST(DashboardSnapshot, TodayCountStaysExactWhenLoadedDatesAreOutOfOrder) {
  std::string logs = R"({"schemaVersion":1,"logs":[)";
  // The four logs share one timestamp and differ in localDate, so the count has to follow the
  // stored date. Two of them are of the current day, the 6th, and the last one is older: a count
  // from the end that stops at the first other date would find none.
  for (const auto* date : {"2026-03-06", "2026-03-07", "2026-03-06", "2026-03-05"}) {
    logs += std::string(logs.back() == '[' ? "" : ",") + R"({"id":")" +
            records::Uuid::random_v4().to_string() +
            R"(","timestampMs":1772791200000,"localDate":")" + date +
            R"(","quantity":10,"source":"manual"})";
  }
  StateFixture fixture({.files = {{"logs.json", logs + "]}"}}});
  const auto loaded = fixture.state->read_dashboard_snapshot();
  EXPECT_EQ(loaded.today_snack_count, 2U);
  EXPECT_EQ(loaded.lifetime_squat_total, 40U);
  EXPECT_EQ(fixture.state->read_dashboard_snapshot().logs, loaded.logs);

  // The new log belongs to the 6th as well: 2 + 1 = 3 for the day and 40 + 10 = 50 in all.
  const auto appended = fixture.state->append_squat_log(records::SquatLogSource::Manual).value();
  EXPECT_EQ(appended.today_snack_count, 3U);
  EXPECT_EQ(appended.lifetime_squat_total, 50U);
  EXPECT_EQ(appended.logs.size(), 5U);
  // A snapshot is a picture of its moment: the one taken before the append must keep its four
  // logs.
  EXPECT_EQ(loaded.logs.size(), 4U);
}

// What the main thread reads while a change's file write has not ended.
struct ReadsDuringASave {
  records::DashboardSnapshot dashboard;
  UiSyncState sync;
  std::optional<records::Uuid> active_id;
  std::optional<records::ReminderAnimationCommand> command;
};

// Starts `change` on a thread, waits until its write of `held_file` is in progress, then reads
// from another thread; the test fails rather than hangs when a read waits for the write.
template <class Change>
ReadsDuringASave read_while_saving(StateFixture& fixture, const std::string& held_file,
                                   Change change) {
  // The hold must be set before the thread starts, or the write could be over before anyone waits
  // for it.
  fixture.files->hold_replacing(held_file);
  std::thread changing(change);
  const bool held = fixture.files->wait_until_held();
  // std::launch::async makes sure a second thread does the reading. A deferred task would not run
  // until get(), and wait_for would not report it as ready.
  auto reads = std::async(std::launch::async, [&] {
    return ReadsDuringASave{
        fixture.state->read_dashboard_snapshot(), fixture.state->read_ui_sync_state(),
        fixture.state->read_active_reminder_id(), fixture.state->read_current_reminder_command()};
  });
  const bool answered = reads.wait_for(5s) == std::future_status::ready;
  // The write is released before the join, and whether or not the reads were in time: the changing
  // thread cannot end while its write is held, and reads that wait for it could not either.
  fixture.files->release();
  changing.join();
  EXPECT_TRUE(held) << "the change never reached its write of " << held_file;
  EXPECT_TRUE(answered) << "the reads waited for the write of " << held_file;
  // By now the changing thread has ended, so the locals that `change` refers to are still alive
  // when it uses them, and the caller can look at its result without a race.
  return reads.get();
}

TEST(ReadsDuringASave, AnswerAtOnceWithTheStateBeforeTheChange) {
  StateFixture fixture;
  ASSERT_TRUE(fixture.state->append_squat_log(records::SquatLogSource::Manual).has_value());
  const auto preview = fixture.state->start_preview_reminder();
  // A default std::expected holds a value, so has_value() alone would not show that the append
  // ran; the two logs checked below do.
  std::expected<records::DashboardSnapshot, StateError> appended;
  const auto reads = read_while_saving(fixture, "logs.json", [&] {
    appended = fixture.state->append_squat_log(records::SquatLogSource::Manual);
  });
  EXPECT_EQ(reads.dashboard.logs.size(), 1U);
  EXPECT_EQ(reads.dashboard.lifetime_squat_total, 10U);
  // Both kinds of read come from the state before the change, so neither may show the second log
  // while the other shows one.
  EXPECT_EQ(reads.sync.snapshot, reads.dashboard);
  EXPECT_EQ(reads.active_id, preview.id);
  EXPECT_EQ(reads.command->phase, Phase::WalkingIn);

  // Once written, the change is whole in memory and on disk.
  ASSERT_TRUE(appended.has_value());
  EXPECT_EQ(appended->logs.size(), 2U);
  EXPECT_EQ(appended->lifetime_squat_total, 20U);
  EXPECT_EQ(fixture.state->read_dashboard_snapshot(), *appended);
  // A second state loaded from the written file must give the same logs, which shows that disk and
  // memory agree.
  StateFixture reloaded(
      {.files = {{"logs.json", read_text(fixture.directory.path() / "logs.json")}}});
  EXPECT_EQ(reloaded.state->read_dashboard_snapshot().logs, appended->logs);
}

TEST(ReadsDuringASave, AFailedWriteLeavesWhatTheReadsSaw) {
  StateFixture fixture;
  auto settings = onboarded_settings();
  settings.interval_minutes = 45;
  // Failing and holding work together here: the write first stops midway for the reads, and after
  // its release it fails.
  fixture.files->fail_replacing("settings.json");
  std::expected<records::DashboardSnapshot, StateError> saved;
  const auto reads = read_while_saving(
      fixture, "settings.json", [&] { saved = fixture.state->save_settings_state(settings); });
  // The reads see the old 60 minutes, not the 45 being saved. After the failure the whole snapshot
  // must still equal what they saw, so a value that is not on disk has at no time been shown.
  EXPECT_EQ(reads.dashboard.settings.interval_minutes, 60);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(fixture.state->read_dashboard_snapshot(), reads.dashboard);
}

TEST(ReadsDuringASave, AnEndedPauseShowsAsEndedAndIsClearedByTheChange) {
  const auto pause_end = ms(test_support::runtime::local_instant(
      *test_support::runtime::zone("UTC"), "2026-03-06T10:30:00"));
  StateFixture fixture({.files = {{"scheduler.json", scheduler_json(pause_end)}}});
  // At load the pause still lay ahead, so the file keeps it. Now it is one second past its end,
  // and the append has to clear it, which is the write held here.
  fixture.runtime->advance_to(fixture.at("2026-03-06T10:30:01"));
  const auto reads = read_while_saving(fixture, "scheduler.json", [&] {
    EXPECT_TRUE(fixture.state->append_squat_log(records::SquatLogSource::Manual).has_value());
  });
  // While scheduler.json is still being written, the reads already treat the pause as over and
  // give the next slot, 11:00. The new log is not visible yet.
  EXPECT_EQ(reads.dashboard.paused_until_ms, std::nullopt);
  EXPECT_EQ(reads.dashboard.next_reminder_ms, ms(fixture.at("2026-03-06T11:00:00")));
  EXPECT_EQ(reads.dashboard.logs.size(), 0U);
  EXPECT_NE(read_text(fixture.directory.path() / "scheduler.json").find(R"("pausedUntilMs": null)"),
            std::string::npos);
  EXPECT_EQ(fixture.state->read_dashboard_snapshot().next_reminder_ms,
            ms(fixture.at("2026-03-06T11:00:00")));
}

TEST(ReadDashboardSnapshot, ShowsAnEndedPauseAsEndedAndLeavesItsClearingToTheScheduler) {
  const auto pause_end = ms(test_support::runtime::local_instant(
      *test_support::runtime::zone("UTC"), "2026-03-06T10:30:00"));
  StateFixture fixture({.files = {{"scheduler.json", scheduler_json(pause_end)}}});
  const auto stored = read_text(fixture.directory.path() / "scheduler.json");
  fixture.runtime->advance_to(fixture.at("2026-03-06T10:30:01"));
  const auto shown = fixture.state->read_dashboard_snapshot();
  EXPECT_EQ(shown.paused_until_ms, std::nullopt);
  EXPECT_EQ(shown.next_reminder_ms, ms(fixture.at("2026-03-06T11:00:00")));
  // The main thread reads the dashboard: no write of scheduler.json may happen there.
  EXPECT_EQ(read_text(fixture.directory.path() / "scheduler.json"), stored);
  // Planning the timer is what writes the cleared pause. The snapshot afterwards equals the one
  // from before, so readers cannot tell whether the clearing has happened.
  ASSERT_TRUE(fixture.state->plan_reminder_timer());
  EXPECT_NE(read_text(fixture.directory.path() / "scheduler.json").find(R"("pausedUntilMs": null)"),
            std::string::npos);
  EXPECT_EQ(fixture.state->read_dashboard_snapshot(), shown);
}

TEST(SaveSettingsState, ValidationComesFirstAndAFailedSaveKeepsTheOldSettings) {
  StateFixture fixture;
  auto settings = onboarded_settings();
  // An interval of 30 is refused with a validation error that names the field and the accepted
  // values, before the tests of failing writes begin.
  settings.interval_minutes = 30;
  const auto invalid = fixture.state->save_settings_state(settings);
  EXPECT_EQ(invalid.error().kind, StateError::Kind::Validation);
  EXPECT_EQ(invalid.error().message, "intervalMinutes must be 45 or 60");

  // The settings are valid now, so the error comes from the write, and the old 60 minutes stay in
  // force.
  settings.interval_minutes = 45;
  fixture.files->fail_replacing("settings.json");
  const auto failed = fixture.state->save_settings_state(settings);
  EXPECT_EQ(failed.error().message, "failed to save settings");
  EXPECT_EQ(fixture.state->read_dashboard_snapshot().settings.interval_minutes, 60);

  fixture.files->fail_replacing("settings.json", false);
  // No active day is a valid choice. It leaves no slot to plan, so the next reminder is empty.
  settings.active_days.clear();
  const auto saved = fixture.state->save_settings_state(settings).value();
  EXPECT_EQ(saved.settings.interval_minutes, 45);
  EXPECT_EQ(saved.next_reminder_ms, std::nullopt);
}

TEST(TakeDueReminder, OpensOnlyOnTimeAndOnlyOnce) {
  StateFixture fixture;
  const auto plan = fixture.state->plan_reminder_timer().value();
  EXPECT_EQ(plan.kind, TimerKind::ReminderSlot);
  EXPECT_EQ(fixture.state->take_due_reminder(plan.deadline), std::nullopt);  // 2 s early
  // Exactly five seconds late still opens the reminder. The second take with the same deadline
  // gets nothing, so a timer that fires twice cannot open it again.
  fixture.runtime->advance_to(plan.deadline.instant + 5s);
  const auto id = fixture.state->take_due_reminder(plan.deadline);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(fixture.state->take_due_reminder(plan.deadline), std::nullopt);  // already open
  EXPECT_EQ(fixture.state->read_active_reminder_id(), id);
}

TEST(TakeDueReminder, GraceEndsExactlyFiveSecondsAfterTheSlot) {
  StateFixture fixture;
  const auto plan = fixture.state->plan_reminder_timer().value();
  // One nanosecond past the five seconds is too late, which together with the test above fixes the
  // limit as inclusive.
  fixture.runtime->advance_to(plan.deadline.instant + 5s + 1ns);
  EXPECT_EQ(fixture.state->take_due_reminder(plan.deadline), std::nullopt);
}

struct UnraisedSlotCase {
  const char* name;
  std::chrono::seconds late;  // how long after the slot the timer is replaced
  bool preview_open;
  bool paused;
  // Local time in the fixture's zone at which the new plan must fire, with `kind` saying whether
  // it is a slot or the end of a pause.
  const char* planned;
  TimerKind kind;
};

class PlanWithAnUnraisedSlot : public ::testing::TestWithParam<UnraisedSlotCase> {};

TEST_P(PlanWithAnUnraisedSlot, KeepsTheSlotOnlyWhileItCouldStillOpen) {
  StateFixture fixture;
  // The first plan gives the slot at 10:00. It is passed back in below, as when a timer is
  // replaced before its reminder was raised; without it a new plan could skip a slot that is
  // already due.
  const auto slot = fixture.state->plan_reminder_timer().value().deadline;
  fixture.runtime->advance_to(slot.instant + GetParam().late);
  if (GetParam().preview_open) (void)fixture.state->start_preview_reminder();
  if (GetParam().paused) {
    ASSERT_TRUE(fixture.state->pause_state_until_tomorrow());
  }
  const auto plan = fixture.state->plan_reminder_timer(slot).value();
  EXPECT_EQ(plan.deadline.instant, fixture.at(GetParam().planned));
  EXPECT_EQ(plan.kind, GetParam().kind);
  // The rows that moved on to a later time end here. For a kept slot the snapshot must still show
  // 10:00 although it has passed, and the reminder must really open.
  if (plan.deadline.instant != slot.instant) return;
  EXPECT_EQ(fixture.state->read_dashboard_snapshot().next_reminder_ms, slot.epoch_ms());
  ASSERT_TRUE(fixture.state->take_due_reminder(slot));
  // Once opened, the slot is not kept again.
  EXPECT_EQ(fixture.state->plan_reminder_timer(slot)->deadline.instant,
            fixture.at("2026-03-06T11:00:00"));
}

// The limit matches that of take_due_reminder: five seconds late keeps 10:00, six seconds moves on
// to 11:00. An open preview or a pause would stop the reminder from opening, so the slot is given
// up even at one second, for 11:00 or for the end of the pause at midnight.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanWithAnUnraisedSlot,
    ::testing::Values(UnraisedSlotCase{"JustDue", 1s, false, false, "2026-03-06T10:00:00",
                                       TimerKind::ReminderSlot},
                      UnraisedSlotCase{"FiveSecondsLate", 5s, false, false, "2026-03-06T10:00:00",
                                       TimerKind::ReminderSlot},
                      UnraisedSlotCase{"SixSecondsLate", 6s, false, false, "2026-03-06T11:00:00",
                                       TimerKind::ReminderSlot},
                      UnraisedSlotCase{"DuringAPreview", 1s, true, false, "2026-03-06T11:00:00",
                                       TimerKind::ReminderSlot},
                      UnraisedSlotCase{"AfterAPause", 1s, false, true, "2026-03-07T00:00:00",
                                       TimerKind::PauseEnd}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace pelmoranth::state
