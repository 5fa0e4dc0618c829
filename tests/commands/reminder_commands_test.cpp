/*
 * Runs the commands that answer a reminder, log squats by hand and play a preview, and checks the
 * state, the phases sent to the page, the logs and the warnings they leave. The fixture arms the
 * schedule, moves virtual time to the slot and answers by reminder ID. Time moves only when a test
 * advances the runtime, so each wait decides which phase an answer meets. A log that was written
 * stands even if the panel then fails, while a log that could not be written leaves the reminder
 * open to another answer.
 */
#include "commands/commands.hpp"

#include "support/engine/engine_harness.hpp"

#include <gtest/gtest.h>

namespace pelmoranth::commands {
namespace {

using namespace std::chrono_literals;
using records::ReminderResponse;
using test_support::engine::EngineHarness;
using Strings = std::vector<std::string>;

class ReminderCommands : public ::testing::Test {
 protected:
  EngineHarness engine;

  // Arms the 10:00 slot, which reminder_on_screen later reaches by moving the clock.
  void SetUp() override {
    engine.run(engine.scheduler->refresh_scheduler(scheduler::SchedulerTrigger::StartUp));
  }

  // Lets the 10:00 slot open its reminder and walk it to `wait` after the walk-in.
  records::Uuid reminder_on_screen(std::chrono::milliseconds wait = 12s) {
    // The wait counts from the slot itself, when the walk-in starts. Walk-in, reveal and squats
    // take 1400 ms, 180 ms and 10 s, together 11.58 s, so the default of 12 s ends in idle. If the
    // slot opened nothing, value() throws and the test fails here.
    engine.runtime->advance_to(engine.at("2026-03-06T10:00:00"));
    engine.runtime->advance(wait);
    return engine.state->read_active_reminder_id().value();
  }

  NullResult respond(const records::Uuid& id, ReminderResponse response) {
    return engine.run(respond_to_reminder(engine.commands, id, response));
  }
};

TEST_F(ReminderCommands, LogOnAnIdleReminderWritesOneReminderLogAndSendsThePanelAway) {
  const auto id = reminder_on_screen();
  // The text pairs the phase with its squat cycles: 10 while squatting, 0 in the other phases.
  EXPECT_EQ(engine.sent_phases().back(), "idle 0");
  const auto before = engine.listener->notifications();
  EXPECT_TRUE(respond(id, ReminderResponse::Log).has_value());
  const auto snapshot = engine.state->read_dashboard_snapshot();
  ASSERT_EQ(snapshot.logs.size(), 1U);
  EXPECT_EQ(snapshot.logs[0].source, records::SquatLogSource::Reminder);
  EXPECT_EQ(engine.sent_phases().back(), "hidingHud 0");
  EXPECT_GT(engine.listener->notifications(), before);
  // The HUD has 160 ms to hide before the walk-out is sent.
  engine.runtime->advance(160ms);
  EXPECT_EQ(engine.sent_phases().back(), "walkingOut 0");
}

TEST_F(ReminderCommands, SecondAnswerIsADuplicateWithNoSecondLogOrExit) {
  const auto id = reminder_on_screen();
  ASSERT_TRUE(respond(id, ReminderResponse::Log).has_value());
  // The count already includes the first answer's hidingHud, so exactly one more phase may follow.
  // A second exit would add further ones.
  const auto phases = engine.sent_phases().size();
  EXPECT_EQ(
      respond(id, ReminderResponse::Log).error(),
      (CommandError{"duplicate_action", "the active reminder already accepted a terminal action"}));
  engine.runtime->advance(160ms);
  EXPECT_EQ(engine.sent_phases().size(), phases + 1);  // only the walk-out of the first answer
  // A different answer is refused as well: the first accepted answer is final, even while the
  // panel is walking out.
  EXPECT_EQ(respond(id, ReminderResponse::Dismiss).error().code, "duplicate_action");
  EXPECT_EQ(engine.state->read_dashboard_snapshot().logs.size(), 1U);
}

TEST_F(ReminderCommands, AnswerWhileWalkingInIsAcceptedAndTheRevealStepIsDropped) {
  // At 100 ms the panel is still walking in, and the reveal is not due until 1400 ms.
  const auto id = reminder_on_screen(100ms);
  ASSERT_TRUE(respond(id, ReminderResponse::Dismiss).has_value());
  // Five seconds pass the time of the old reveal step, so revealingHud would show up in the list
  // if the answer had not cancelled it.
  engine.runtime->advance(5s);
  EXPECT_EQ(engine.sent_phases(), (Strings{"walkingIn 0", "hidingHud 0", "walkingOut 0"}));
  EXPECT_TRUE(engine.state->read_dashboard_snapshot().logs.empty());
}

TEST_F(ReminderCommands, AnswersForNoOrAnotherReminderAreRefusedWithTheReminderText) {
  // Both refusals share one code, and only the message tells a missing reminder from a wrong ID.
  EXPECT_EQ(respond(records::Uuid::random_v4(), ReminderResponse::Log).error(),
            (CommandError{"no_active_reminder", "no active reminder"}));
  reminder_on_screen();
  EXPECT_EQ(respond(records::Uuid::random_v4(), ReminderResponse::Log).error(),
            (CommandError{"no_active_reminder", "reminder ID does not match the active reminder"}));
}

TEST_F(ReminderCommands, AnswerToAClosedReminderIsRefused) {
  const auto id = reminder_on_screen();
  ASSERT_TRUE(respond(id, ReminderResponse::Dismiss).has_value());
  engine.runtime->advance(160ms);
  // The page's report closes the reminder. From then on the same ID gets no_active_reminder
  // instead of duplicate_action.
  engine.page_reports_hidden(id);
  EXPECT_EQ(respond(id, ReminderResponse::Log).error(),
            (CommandError{"no_active_reminder", "no active reminder"}));
}

TEST_F(ReminderCommands, FailedLogIsAStorageErrorAndTheReminderCanBeAnsweredAgain) {
  const auto id = reminder_on_screen();
  engine.files->fail_replacing("logs.json");
  const auto failed = respond(id, ReminderResponse::Log);
  EXPECT_EQ(failed.error().code, "storage");
  // Only the start of the message is compared, since the rest is the detail of the I/O error.
  EXPECT_TRUE(
      failed.error().message.starts_with("failed to log reminder squats: repository I/O failed: "));
  // Lifts the scripted failure. The next answer is accepted because a failed write does not count
  // as the reminder's final action.
  engine.files->fail_replacing("logs.json", false);
  EXPECT_TRUE(respond(id, ReminderResponse::Log).has_value());
}

TEST_F(ReminderCommands, FailedExitAfterAnAnswerIsOnlyAWarning) {
  const auto id = reminder_on_screen();
  engine.events->fail_event("reminder-animation-command", "the reminder page is gone");
  // The log is written before the exit begins, so a page that cannot be reached no longer turns
  // the answer into an error.
  EXPECT_TRUE(respond(id, ReminderResponse::Log).has_value());
  const auto warning = engine.state->read_dashboard_snapshot().warning.value();
  EXPECT_NE(warning.find("reminder panel presentation failed: failed to emit reminder exit "
                         "animation: the reminder page is gone"),
            std::string::npos);
  EXPECT_NE(warning.find("post-commit application update warning: reminder exit failed: failed to "
                         "begin reminder exit: "
                         "reminder panel presentation failed: failed to emit reminder exit "
                         "animation: the reminder page is gone"),
            std::string::npos);
  EXPECT_EQ(engine.state->read_dashboard_snapshot().logs.size(), 1U);
  // With no exit animation to wait for, the reminder is closed at once rather than left on screen.
  EXPECT_FALSE(engine.state->read_dashboard_snapshot().reminder_visible);
}

TEST_F(ReminderCommands, LogManualSquatsAnswersTheGrownSnapshot) {
  const auto first = engine.run(log_manual_squats(engine.commands)).value();
  EXPECT_EQ(first.today_snack_count, 1U);
  // One log counts as one snack and ten squats.
  EXPECT_EQ(first.lifetime_squat_total, 10U);
  EXPECT_EQ(first.logs.back().source, records::SquatLogSource::Manual);

  engine.files->fail_replacing("logs.json");
  EXPECT_EQ(engine.run(log_manual_squats(engine.commands)).error(),
            (CommandError{"storage", "failed to log squats: failed to append squat log"}));
}

TEST_F(ReminderCommands, ConcurrentManualLogsAreServedOneAfterTheOther) {
  std::vector<SnapshotResult> answers;
  // Captures nothing, because a coroutine reaches captures through the lambda object, which may be
  // gone when it resumes. The service is held by value in the coroutine's frame, while out is a
  // reference, so answers must outlive both tasks.
  const auto collect = [](std::shared_ptr<CommandService> service,
                          std::vector<SnapshotResult>& out) -> runtime::Task<> {
    out.push_back(co_await log_manual_squats(std::move(service)));
  };
  // Hold the lock so that both calls queue behind it.
  auto held = engine.commands->command_lock().try_lock();
  runtime::spawn_detached(*engine.runtime, collect(engine.commands, answers));
  runtime::spawn_detached(*engine.runtime, collect(engine.commands, answers));
  engine.runtime->run_until_idle();
  // Both tasks have run as far as they can and are waiting for the lock held above.
  EXPECT_TRUE(answers.empty());
  // The synchronous read does not wait for the lock.
  EXPECT_TRUE(get_dashboard_snapshot(*engine.commands).logs.empty());
  // Releasing the lock lets the first call finish before the second starts.
  held.reset();
  engine.runtime->run_until_idle();
  ASSERT_EQ(answers.size(), 2U);
  // The first snapshot has one log and the second has two, beginning with that same one. Had the
  // calls overlapped, both could have seen the same logs or lost an entry.
  EXPECT_EQ(answers[0]->logs.size(), 1U);
  ASSERT_EQ(answers[1]->logs.size(), 2U);
  EXPECT_EQ(answers[1]->logs[0], answers[0]->logs[0]);
}

TEST_F(ReminderCommands, PreviewReplacesAScheduledReminderWhichTheUpdateHookHearsFinished) {
  const auto scheduled = reminder_on_screen();
  ASSERT_TRUE(engine.run(play_reminder_preview(engine.commands)).has_value());
  const auto preview = engine.state->read_current_reminder_command().value();
  EXPECT_TRUE(preview.preview);
  EXPECT_EQ(engine.sent_phases().back(), "walkingIn 0");
  const auto calls = engine.update_hook->calls();
  // At least three calls are expected: the scheduled reminder started and finished, then the
  // preview started. The last two are read from the end, so earlier calls do not matter.
  ASSERT_GE(calls.size(), 3U);
  EXPECT_EQ(calls[calls.size() - 2], "finished " + scheduled.to_string());
  EXPECT_EQ(calls.back(), "started " + preview.reminder_id.to_string());

  // A second preview replaces the first, which is neither logged nor walked out.
  ASSERT_TRUE(engine.run(play_reminder_preview(engine.commands)).has_value());
  EXPECT_NE(engine.state->read_active_reminder_id(), preview.reminder_id);
  // The replaced preview's ID no longer matches, so a late answer to it cannot log squats for the
  // new one.
  EXPECT_EQ(respond(preview.reminder_id, ReminderResponse::Log).error().message,
            "reminder ID does not match the active reminder");
}

TEST_F(ReminderCommands, FailedPreviewLeavesNoReminderAndTheScheduleArmed) {
  engine.window->fail("show", "no display");
  const auto failed = engine.run(play_reminder_preview(engine.commands));
  EXPECT_EQ(failed.error(), (CommandError{"window",
                                          "failed to present reminder: reminder panel presentation "
                                          "failed: failed to show reminder panel: no display"}));
  // The reminder is withdrawn when the window cannot be shown, and the update hook is not left
  // believing that one is on screen. The 10:00 slot stays armed because a preview does not use it
  // up.
  EXPECT_FALSE(engine.state->read_dashboard_snapshot().reminder_visible);
  EXPECT_EQ(engine.scheduler->armed_timer()->deadline.instant, engine.at("2026-03-06T10:00:00"));
  EXPECT_EQ(engine.update_hook->on_screen(), std::nullopt);
}

// The command service reaches the panel it was built with, registered or not.
TEST_F(ReminderCommands, PanelStepsReachThePanelTheServiceWasBuiltWith) {
  EngineHarness bare({.wire_panel = false});
  // With no panel wired or registered, a walk-in can only have come through the service's own
  // panel.
  bare.registry->clear();
  ASSERT_TRUE(bare.run(play_reminder_preview(bare.commands)).has_value());
  EXPECT_TRUE(bare.state->read_dashboard_snapshot().reminder_visible);
  EXPECT_EQ(bare.sent_phases(), Strings{"walkingIn 0"});
}

TEST_F(ReminderCommands, CurrentAnimationCommandFollowsThePhase) {
  EXPECT_EQ(get_current_reminder_animation_command(*engine.commands), std::nullopt);
  // 1400 ms of walk-in and 180 ms of reveal make 1580 ms, the moment the squats begin. Ten seconds
  // later they are over.
  reminder_on_screen(1580ms);
  EXPECT_EQ(get_current_reminder_animation_command(*engine.commands)->squat_cycles, 10);
  engine.runtime->advance(10s);
  const auto idle = get_current_reminder_animation_command(*engine.commands).value();
  EXPECT_EQ(idle.phase, records::ReminderPanelPhase::Idle);
  EXPECT_EQ(idle.squat_cycles, 0);
}

}  // namespace
}  // namespace pelmoranth::commands
