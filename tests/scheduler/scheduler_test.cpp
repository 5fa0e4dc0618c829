/*
 * Checks that the scheduler arms a timer for the next reminder slot and presents a due slot once,
 * whether the timer, a watchdog tick or another refresh reaches it first. The tests build an
 * engine harness, whose clock starts at 09:59:58 unless they choose another time, run a start-up
 * refresh, which normally arms the timer for 10:00:00, and then move time by hand. Jumping the
 * wall clock alone imitates a suspend, while advancing moves the wall clock and the timers
 * together. Results are read from the dashboard snapshot, the armed deadline and the number of
 * reminders presented.
 */
#include "scheduler/scheduler.hpp"

#include "support/engine/engine_harness.hpp"

#include <gtest/gtest.h>

namespace pelmoranth::scheduler {
namespace {

using namespace std::chrono_literals;
using test_support::engine::EngineHarness;
using test_support::engine::HarnessOptions;

// The fixture owns no engine, because some tests build theirs with other options; its helpers work
// on the engine passed in.
class Scheduler : public ::testing::Test {
 protected:
  // Runs the start-up refresh to its end, so that the first timer is already armed when a test
  // starts to move the clock.
  void start(EngineHarness& engine) {
    engine.run(engine.scheduler->refresh_scheduler(SchedulerTrigger::StartUp));
  }
  // Counts only the update hook's calls that begin with "started ", so other calls recorded by the
  // hook do not change the result.
  int presented(const EngineHarness& engine) const {
    int count = 0;
    for (const auto& call : engine.update_hook->calls()) {
      count += call.starts_with("started ") ? 1 : 0;
    }
    return count;
  }
};

TEST_F(Scheduler, NothingIsArmedBeforeOnboardingIsCompleted) {
  // Default-constructed settings stand for a user who has not completed onboarding; the harness's
  // own settings would have a timer armed.
  EngineHarness engine({.state = {.settings = records::Settings{}}});
  start(engine);
  EXPECT_EQ(engine.scheduler->armed_timer(), std::nullopt);
  EXPECT_EQ(engine.state->read_dashboard_snapshot().next_reminder_ms, std::nullopt);
  // This asks more than the empty armed timer above: the count also includes timers that were
  // replaced later, so not even a short-lived one was created.
  EXPECT_EQ(engine.timers->scheduled(), 0);
}

struct LateFiringCase {
  const char* name;
  std::chrono::seconds suspended;  // the wall clock runs on while the timer sleeps
  bool opens;
};

class LateTimer : public Scheduler, public ::testing::WithParamInterface<LateFiringCase> {};

// The timer armed at 09:59:58 sleeps for 2 s whatever the wall clock does. With a 4 s jump it
// therefore wakes at 10:00:04 on the wall, 4 s after its slot, and the scheduler has to judge the
// lateness by the wall clock.
TEST_P(LateTimer, OpensTheReminderOnlyWithinTheGrace) {
  EngineHarness engine;
  start(engine);
  engine.runtime->jump_wall_clock(GetParam().suspended);
  engine.runtime->advance(2s);  // the timer's own sleep ends
  EXPECT_EQ(engine.state->read_dashboard_snapshot().reminder_visible, GetParam().opens);
  EXPECT_EQ(presented(engine), GetParam().opens ? 1 : 0);
  // The next slot is armed in both outcomes: a slot refused for being late is skipped and must not
  // stop the ones after it.
  EXPECT_EQ(engine.scheduler->armed_timer()->deadline.instant, engine.at("2026-03-06T11:00:00"));
}

// The grace includes its limit: waking at 10:00:05 still opens the reminder, waking at 10:00:06
// does not.
INSTANTIATE_TEST_SUITE_P(Grace, LateTimer,
                         ::testing::Values(LateFiringCase{"OnTime", 0s, true},
                                           LateFiringCase{"FourSecondsLate", 4s, true},
                                           LateFiringCase{"FiveSecondsLate", 5s, true},
                                           LateFiringCase{"SixSecondsLate", 6s, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(Scheduler, WatchdogTickRaisesADueSlotAndTheTimerFiringAfterItIsStale) {
  EngineHarness engine;
  start(engine);
  engine.runtime->jump_wall_clock(5s);  // 10:00:03 on the wall, the timer still sleeping
  engine.run(engine.scheduler->refresh_scheduler(SchedulerTrigger::Tick));
  EXPECT_TRUE(engine.state->read_dashboard_snapshot().reminder_visible);
  EXPECT_EQ(presented(engine), 1);
  // The first timer would wake now, at 10:00:05 on the wall. That is still within the grace, so
  // lateness alone would not keep it from presenting the slot a second time.
  engine.runtime->advance(2s);
  EXPECT_EQ(presented(engine), 1);
  // The tick replaced the sleeping timer and did not add another beside it.
  EXPECT_EQ(engine.timers->most_live(), 1);
}

TEST_F(Scheduler, WatchdogReArmsADriftedTimerWithinFifteenSeconds) {
  EngineHarness engine({.state = {.local_start = "2026-03-06T09:30:00"}});
  start(engine);
  ASSERT_TRUE(engine.scheduler->start_scheduler_loop());
  // A second start is refused while the loop runs, so there is one source of ticks.
  EXPECT_FALSE(engine.scheduler->start_scheduler_loop());
  engine.runtime->run_until_idle();
  // A suspend moves the wall clock on: the sleeping timer would wake almost 30 min late.
  engine.runtime->jump_wall_clock(30min - 20s);
  // The jump left the wall at 09:59:40 with the timer still set to sleep for about 30 minutes.
  // These 15 s bring it to 09:59:55, where the tick arms a new timer with 5 s to go.
  engine.runtime->advance(15s);  // the next tick re-arms the timer from the wall clock
  EXPECT_FALSE(engine.state->read_dashboard_snapshot().reminder_visible);
  // Stopping 1 ms short of the slot shows that the new timer does not fire early; the last
  // millisecond then has to open the reminder at exactly 10:00:00.
  engine.runtime->advance(5s - 1ms);
  EXPECT_FALSE(engine.state->read_dashboard_snapshot().reminder_visible);
  engine.runtime->advance(1ms);
  EXPECT_EQ(engine.runtime->wall_now(), engine.at("2026-03-06T10:00:00"));
  EXPECT_TRUE(engine.state->read_dashboard_snapshot().reminder_visible);
  EXPECT_EQ(presented(engine), 1);
}

TEST_F(Scheduler, SlotDuringAPreviewOpensNothingAndTheNextSlotIsArmed) {
  EngineHarness engine;
  start(engine);
  const auto preview = engine.state->start_preview_reminder();
  engine.runtime->advance(2s);
  // The preview keeps its place as the active reminder when 10:00 passes, and the slot is given
  // up, not postponed: the armed deadline has already moved on to 11:00.
  EXPECT_EQ(engine.state->read_active_reminder_id(), preview.id);
  EXPECT_EQ(presented(engine), 0);
  EXPECT_EQ(engine.scheduler->armed_timer()->deadline.instant, engine.at("2026-03-06T11:00:00"));
}

TEST_F(Scheduler, TwoRefreshesRunOneAfterTheOtherEachReArming) {
  EngineHarness engine;
  start(engine);
  const auto before = engine.scheduler->generation();
  runtime::spawn_detached(*engine.runtime,
                          engine.scheduler->refresh_scheduler(SchedulerTrigger::Resumed));
  runtime::spawn_detached(*engine.runtime,
                          engine.scheduler->refresh_scheduler(SchedulerTrigger::Resumed));
  engine.runtime->run_until_idle();
  // Both refreshes have the same trigger and are queued together, yet they are not merged: each
  // one raises the generation by one.
  EXPECT_EQ(engine.scheduler->generation(), before + 2);
  EXPECT_EQ(engine.timers->live(), 1);
  // One timer comes from the start-up refresh and one from each of the two refreshes; only the
  // last is still live.
  EXPECT_EQ(engine.timers->scheduled(), 3);
}

// A listener whose first call runs `meanwhile`: what else happens while the refresh calling it,
// and with it the scheduler lock, is busy (as the dashboard synchroniser is while the main thread
// is busy).
class BusyListener final : public SchedulerListener {
 public:
  explicit BusyListener(std::function<void()> meanwhile) : meanwhile_(std::move(meanwhile)) {}

  std::vector<std::string> state_changed() override {
    // The action is taken out of the member before it runs, so a later notification, including one
    // from a refresh that the action itself queued, finds nothing to run and the scenario happens
    // once.
    if (auto action = std::exchange(meanwhile_, nullptr)) action();
    return {};
  }

 private:
  std::function<void()> meanwhile_;
};

struct HeldRefreshCase {
  const char* name;
  SchedulerTrigger trigger;
  bool tick_waits_too;  // a watchdog tick waits behind the refresh as well
};

class RefreshHeldAcrossTheSlot : public Scheduler,
                                 public ::testing::WithParamInterface<HeldRefreshCase> {};

TEST_P(RefreshHeldAcrossTheSlot, StillRaisesTheSlotExactlyOnce) {
  EngineHarness engine;
  start(engine);
  // The wall now shows 09:59:59. The 2 s that pass inside the listener therefore cross the slot
  // and end at 10:00:01, well within the grace.
  engine.runtime->advance(1s);
  // A tick at 09:59:59 holds the scheduler lock; the refresh asks for it, then the clock passes
  // 10:00 and the timer's work queues behind the refresh.
  engine.scheduler->set_state_listener(std::make_shared<BusyListener>([&] {
    // The refresh is spawned before the clock moves, which puts it ahead of the timer's firing in
    // the queue for the lock. It thus runs when the slot is already due and must not lose it by
    // arming only the next one.
    runtime::spawn_detached(*engine.runtime,
                            engine.scheduler->refresh_scheduler(GetParam().trigger));
    if (GetParam().tick_waits_too) {
      runtime::spawn_detached(*engine.runtime,
                              engine.scheduler->refresh_scheduler(SchedulerTrigger::Tick));
    }
    engine.runtime->advance_timers(2s);
  }));
  // The outer refresh has to be of a kind that notifies the listener, as a tick does; with Paused
  // or SettingsSaved the scenario above would never start.
  engine.run(engine.scheduler->refresh_scheduler(SchedulerTrigger::Tick));
  EXPECT_EQ(engine.runtime->wall_now(), engine.at("2026-03-06T10:00:01"));
  EXPECT_TRUE(engine.state->read_dashboard_snapshot().reminder_visible);
  EXPECT_EQ(presented(engine), 1);
  EXPECT_EQ(engine.scheduler->armed_timer()->deadline.instant, engine.at("2026-03-06T11:00:00"));
  // One more tick and 10 further seconds give any leftover firing the chance to present the slot
  // again.
  engine.run(engine.scheduler->refresh_scheduler(SchedulerTrigger::Tick));
  engine.runtime->advance(10s);
  EXPECT_EQ(presented(engine), 1);
  EXPECT_EQ(engine.timers->live(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Triggers, RefreshHeldAcrossTheSlot,
    ::testing::Values(HeldRefreshCase{"StartUp", SchedulerTrigger::StartUp, false},
                      HeldRefreshCase{"SettingsSaved", SchedulerTrigger::SettingsSaved, false},
                      HeldRefreshCase{"Resumed", SchedulerTrigger::Resumed, false},
                      HeldRefreshCase{"ReminderClosed", SchedulerTrigger::ReminderClosed, false},
                      HeldRefreshCase{"ReminderClosedThenATick", SchedulerTrigger::ReminderClosed,
                                      true},
                      HeldRefreshCase{"Tick", SchedulerTrigger::Tick, false}),
    [](const auto& test) { return std::string(test.param.name); });

struct SaveAfterTheSlotCase {
  const char* name;
  std::uint16_t start_minutes;  // the saved schedule's start; 09:00 keeps the 10:00 slot
  bool opens;
  const char* armed_after;
};

class SaveAfterTheSlot : public Scheduler,
                         public ::testing::WithParamInterface<SaveAfterTheSlotCase> {};

// A save lands after the 10:00 slot came due but before its timer's firing ran (the firing waits
// behind a busy tick): the slot opens once if the saved schedule still holds it.
TEST_P(SaveAfterTheSlot, OpensTheDueSlotOnlyIfTheSavedScheduleHoldsIt) {
  EngineHarness engine;
  start(engine);
  engine.runtime->advance(1s);
  engine.scheduler->set_state_listener(std::make_shared<BusyListener>([&] {
    // Time passes before the save here, so the slot is already due under the old schedule when the
    // new settings are stored.
    engine.runtime->advance_timers(2s);
    auto settings = engine.state->read_dashboard_snapshot().settings;
    settings.character_size = records::CharacterSize::Small;
    settings.start_minutes = GetParam().start_minutes;
    // A failed assertion leaves only this lambda: the refresh below it is then not spawned, but
    // the checks after the tick still run.
    ASSERT_TRUE(engine.state->save_settings_state(settings));
    runtime::spawn_detached(*engine.runtime,
                            engine.scheduler->refresh_scheduler(SchedulerTrigger::SettingsSaved));
  }));
  engine.run(engine.scheduler->refresh_scheduler(SchedulerTrigger::Tick));
  EXPECT_EQ(engine.state->read_dashboard_snapshot().reminder_visible, GetParam().opens);
  EXPECT_EQ(presented(engine), GetParam().opens ? 1 : 0);
  EXPECT_EQ(engine.scheduler->armed_timer()->deadline.instant, engine.at(GetParam().armed_after));
  engine.runtime->advance(10s);
  EXPECT_EQ(presented(engine), GetParam().opens ? 1 : 0);
}

// The start is given in minutes after midnight. 540 is 09:00, whose hourly slots include 10:00 and
// then 11:00; 570 is 09:30, which moves the slots to 09:30 and 10:30, so nothing is due at 10:00.
INSTANTIATE_TEST_SUITE_P(
    Schedules, SaveAfterTheSlot,
    ::testing::Values(SaveAfterTheSlotCase{"SlotKept", 540, true, "2026-03-06T11:00:00"},
                      SaveAfterTheSlotCase{"SlotGone", 570, false, "2026-03-06T10:30:00"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Scheduler, InvalidationMakesAWaitingFiringStale) {
  EngineHarness engine;
  start(engine);
  // The timer armed at start-up is left to reach 10:00:00, but its firing no longer counts and
  // opens nothing.
  engine.scheduler->invalidate_reminder_delivery();
  engine.runtime->advance(2s);
  EXPECT_FALSE(engine.state->read_dashboard_snapshot().reminder_visible);
  // Nothing re-armed the timer: the next refresh does.
  engine.run(engine.scheduler->refresh_scheduler(SchedulerTrigger::Tick));
  EXPECT_EQ(engine.scheduler->armed_timer()->deadline.instant, engine.at("2026-03-06T11:00:00"));
}

TEST_F(Scheduler, WithTheDoNothingPresenterADueSlotStillOpensAReminder) {
  // Without the panel no events are sent, but opening the reminder is a change of state that must
  // not depend on them.
  EngineHarness engine({.wire_panel = false});
  start(engine);
  engine.runtime->advance(2s);
  EXPECT_TRUE(engine.state->read_dashboard_snapshot().reminder_visible);
  EXPECT_TRUE(engine.events->events().empty());
}

TEST_F(Scheduler, ListenerIsToldAfterStartUpTicksAndClosedReminders) {
  EngineHarness engine;
  const auto count = [&] { return engine.listener->notifications(); };
  start(engine);
  EXPECT_EQ(count(), 1);
  engine.run(engine.scheduler->refresh_scheduler(SchedulerTrigger::Paused));
  engine.run(engine.scheduler->refresh_scheduler(SchedulerTrigger::SettingsSaved));
  // Refreshes for Paused and SettingsSaved leave the count at 1; the two after them add one each.
  EXPECT_EQ(count(), 1);
  engine.run(engine.scheduler->refresh_scheduler(SchedulerTrigger::ReminderClosed));
  engine.run(engine.scheduler->refresh_scheduler(SchedulerTrigger::Tick));
  EXPECT_EQ(count(), 3);
}

}  // namespace
}  // namespace pelmoranth::scheduler
