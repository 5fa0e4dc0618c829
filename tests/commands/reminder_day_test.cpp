// A reminder's whole road on virtual time: armed at start-up, presented at its slot, stepped
// through its phases, answered, walked out, logged and the next slot armed.
#include "commands/commands.hpp"

#include "support/engine/engine_harness.hpp"

#include <gtest/gtest.h>

namespace pelmoranth::commands {
namespace {

using namespace std::chrono_literals;
using test_support::engine::EngineHarness;
using Strings = std::vector<std::string>;

TEST(ReminderDay, ScheduledReminderIsPresentedStepsThroughItsPhasesAndIsLogged) {
  EngineHarness engine;  // Friday 09:59:58, weekdays 09:00-17:00 every 60 minutes
  engine.run(engine.scheduler->refresh_scheduler(scheduler::SchedulerTrigger::StartUp));
  // The refresh above arms the timer, and the loop then runs on the same virtual clock.
  ASSERT_TRUE(engine.scheduler->start_scheduler_loop());
  engine.runtime->run_until_idle();
  EXPECT_EQ(engine.scheduler->armed_timer()->deadline.instant, engine.at("2026-03-06T10:00:00"));

  // Stops one millisecond short of the slot to show that nothing is sent early. The later phase
  // checks use the same pair of steps.
  engine.runtime->advance_to(engine.at("2026-03-06T10:00:00") - 1ms);
  EXPECT_TRUE(engine.sent_phases().empty());
  engine.runtime->advance(1ms);
  EXPECT_EQ(engine.sent_phases(), Strings{"walkingIn 0"});
  EXPECT_TRUE(engine.window->visible());
  const auto id = engine.state->read_active_reminder_id().value();

  // The walk-in lasts 1400 ms: after 1399 ms there is still one phase, and the next millisecond
  // brings the second.
  engine.runtime->advance(1399ms);
  EXPECT_EQ(engine.sent_phases().size(), 1U);
  engine.runtime->advance(1ms);
  EXPECT_EQ(engine.sent_phases().back(), "revealingHud 0");
  engine.runtime->advance(179ms);
  EXPECT_EQ(engine.sent_phases().size(), 2U);
  engine.runtime->advance(1ms);
  EXPECT_EQ(engine.sent_phases().back(), "squatting 10");
  // Ten squat cycles take 10,000 ms, one second each.
  engine.runtime->advance(9999ms);
  EXPECT_EQ(engine.sent_phases().size(), 3U);
  engine.runtime->advance(1ms);
  EXPECT_EQ(engine.sent_phases().back(), "idle 0");
  // Idle has no step of its own to come, so a full minute changes nothing and the reminder waits
  // for an answer.
  engine.runtime->advance(1min);
  EXPECT_EQ(engine.sent_phases().size(), 4U);

  const auto answered =
      engine.run(respond_to_reminder(engine.commands, id, records::ReminderResponse::Log));
  EXPECT_TRUE(answered.has_value());
  EXPECT_EQ(engine.sent_phases().back(), "hidingHud 0");
  engine.runtime->advance(159ms);
  EXPECT_EQ(engine.sent_phases().size(), 5U);
  engine.runtime->advance(1ms);
  EXPECT_EQ(engine.sent_phases().back(), "walkingOut 0");

  // No timer ends the walk-out in this test: the page reports that it is hidden, and only then is
  // the window checked as gone.
  engine.page_reports_hidden(id);
  EXPECT_FALSE(engine.window->visible());
  // Reads the file rather than the state, to show that the log reached the disk under the right
  // source.
  const auto logs = test_support::engine::read_text(engine.directory.path() / "logs.json");
  EXPECT_NE(logs.find(R"("source": "reminder")"), std::string::npos);
  EXPECT_EQ(logs.find(R"("source": "manual")"), std::string::npos);
  EXPECT_EQ(engine.state->read_dashboard_snapshot().logs.size(), 1U);
  // The clock stands at about 10:01:12, so the next hourly slot is 11:00.
  EXPECT_EQ(engine.scheduler->armed_timer()->deadline.instant, engine.at("2026-03-06T11:00:00"));
  EXPECT_EQ(engine.update_hook->calls(),
            (Strings{"started " + id.to_string(), "finished " + id.to_string()}));
  // The highest number of timers alive at once was one, so each re-arming replaced the timer
  // before it.
  EXPECT_EQ(engine.timers->most_live(), 1);
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning, std::nullopt);
}

TEST(ReminderDay, AnIdleProgramWakesOnlyForTheWatchdogAndItsTimer) {
  EngineHarness engine;
  engine.run(engine.scheduler->refresh_scheduler(scheduler::SchedulerTrigger::StartUp));
  engine.scheduler->start_scheduler_loop();
  engine.runtime->run_until_idle();
  // The watchdog's sleep and the reminder timer.
  EXPECT_EQ(engine.runtime->pending_timers(), 2U);
  // The clock starts at 09:59:58, so the 10:00 reminder timer is two seconds off and nothing is
  // due sooner.
  EXPECT_EQ(engine.runtime->next_deadline(), std::chrono::nanoseconds{2s});
  const auto notifications = engine.listener->notifications();
  // One second falls short of that deadline, so the listener must hear nothing.
  engine.runtime->advance(1s);
  EXPECT_EQ(engine.listener->notifications(), notifications);
}

}  // namespace
}  // namespace pelmoranth::commands
