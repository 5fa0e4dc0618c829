/*
 * Drives the reminder panel through an engine harness whose clock moves when a test advances it,
 * and checks the window calls, emitted events, standard error and dashboard state that result. A
 * reminder falls due at 10:00, walks in, is answered, begins its exit and then waits for the page
 * to report that it is hidden; a deadline closes it if that report does not come. The tests break
 * this path at its different steps and check that the reminder ends and later ones can still come.
 * The order matters: an exit needs an answered reminder, and a hidden report counts once the
 * walk-out has begun.
 */
#include "panel/reminder_panel.hpp"

#include "state/reminder_phases.hpp"
#include "support/engine/engine_harness.hpp"

#include <gtest/gtest.h>

namespace pelmoranth::panel {
namespace {

using namespace std::chrono_literals;
using test_support::engine::EngineHarness;
using Strings = std::vector<std::string>;

// GoogleTest builds a new fixture object for each test, so failures, listeners and warnings set on
// one engine do not reach the next test.
class ReminderPanel : public ::testing::Test {
 protected:
  EngineHarness engine;

  // The tests count on a reminder falling due at 10:00, so the scheduler gets its start-up refresh
  // before the test body runs.
  void SetUp() override {
    engine.run(engine.scheduler->refresh_scheduler(scheduler::SchedulerTrigger::StartUp));
  }

  // Moves to the 10:00 slot and then on by the given time. value() throws when no reminder is
  // active, so a test whose reminder did not come stops here.
  records::Uuid reminder_at(std::chrono::milliseconds after_walk_in) {
    engine.runtime->advance_to(engine.at("2026-03-06T10:00:00"));
    engine.runtime->advance(after_walk_in);
    return engine.state->read_active_reminder_id().value();
  }

  // Answers and lets the panel walk out.
  records::Uuid walked_out() {
    // Twelve seconds in, the reminder accepts an answer, and the answer brings it to the phase
    // from which an exit may begin.
    const auto id = reminder_at(12s);
    EXPECT_TRUE(engine.state->respond_to_active_reminder(id, records::ReminderResponse::Dismiss)
                    .has_value());
    EXPECT_TRUE(engine.panel->begin_reminder_exit(id).has_value());
    // After these 160 ms a hidden report is no longer early, and the deadline for that report
    // counts from this moment.
    engine.runtime->advance(160ms);
    return id;
  }

  // Runs the action and returns what it wrote to standard error. GoogleTest allows one such
  // capture at a time, so an action must not call stderr_of itself.
  std::string stderr_of(const std::function<void()>& action) {
    ::testing::internal::CaptureStderr();
    action();
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(ReminderPanel, PresentationPlacesAndShowsTheWindowBeforeTheWalkIn) {
  reminder_at(0ms);
  // The whole list is compared, so an additional window call or a show before the reposition fails
  // the test.
  EXPECT_EQ(engine.window->calls(), (Strings{"ensure", "reposition big", "show"}));
  EXPECT_EQ(engine.sent_phases(), Strings{"walkingIn 0"});
  EXPECT_EQ(engine.events->events().front().target, runtime::to_window("reminder"));
}

// The first report has the right ID but comes while the HUD is still hiding; the second comes with
// a foreign ID. Neither may close the reminder.
TEST_F(ReminderPanel, HiddenEventsForAnotherReminderOrBeforeTheWalkOutAreIgnored) {
  const auto id = reminder_at(12s);
  // Answering alone leaves the phase at HidingHud. The walk-out would begin with
  // begin_reminder_exit, which is not called here.
  ASSERT_TRUE(
      engine.state->respond_to_active_reminder(id, records::ReminderResponse::Log).has_value());
  const auto early = stderr_of([&] { engine.page_reports_hidden(id); });
  EXPECT_EQ(early,
            "ignored stale reminder-panel-hidden event: invalid reminder-panel-hidden event: "
            "cannot hide reminder panel "
            "from phase HidingHud\n");
  engine.runtime->advance(stale_hide_burst);  // a burst of its own, so that it is written out
  const auto other = stderr_of([&] { engine.page_reports_hidden(records::Uuid::random_v4()); });
  EXPECT_EQ(other,
            "ignored stale reminder-panel-hidden event: invalid reminder-panel-hidden event: "
            "reminder ID does not match "
            "the active reminder\n");
  EXPECT_TRUE(engine.state->read_dashboard_snapshot().reminder_visible);
}

// The payloads are an object without reminderId, an empty array, an ID that is no UUID, and valid
// JSON followed by stray text.
TEST_F(ReminderPanel, PayloadThatIsNotTheRecordIsIgnored) {
  reminder_at(0ms);
  for (const auto* payload :
       {R"({"id":"x"})", "[]", R"({"reminderId":"nope"})", R"({"reminderId":null} x)"}) {
    const auto printed = stderr_of([&] {
      engine.page_events->deliver("reminder", "reminder-panel-hidden", payload);
      // Work queued by the delivery has to run inside the capture, or its message would be missed.
      engine.runtime->run_until_idle();
    });
    EXPECT_TRUE(printed.starts_with("ignored invalid reminder-panel-hidden payload: "))
        << payload << ": " << printed;
  }
}

// The first report ends the reminder, so the second finds none active. That differs from the
// message for a wrong ID.
TEST_F(ReminderPanel, SecondHiddenEventForTheSameReminderIsStale) {
  const auto id = walked_out();
  engine.page_reports_hidden(id);
  EXPECT_FALSE(engine.state->read_dashboard_snapshot().reminder_visible);
  const auto second = stderr_of([&] { engine.page_reports_hidden(id); });
  EXPECT_EQ(second,
            "ignored stale reminder-panel-hidden event: invalid reminder-panel-hidden event: no "
            "active reminder\n");
}

// The first stale event is written at once; those that follow are counted and summed up in one
// line when the burst's time is over.
TEST_F(ReminderPanel, StaleHiddenEventsAreWrittenOutOncePerBurstWithHowManyFollowed) {
  const auto id = walked_out();
  // This report is the genuine one and closes the reminder, which makes each event sent below
  // stale.
  engine.page_reports_hidden(id);
  const std::string first =
      "ignored stale reminder-panel-hidden event: invalid reminder-panel-hidden event: no active "
      "reminder\n";
  const auto repeat = [&](int times) {
    for (int i = 0; i < times; ++i) {
      // The clock does not move between deliveries, so the events of one call fall into the same
      // burst.
      engine.page_events->deliver("reminder", "reminder-panel-hidden",
                                  R"({"reminderId":")" + id.to_string() + R"("})");
    }
    engine.runtime->run_until_idle();
  };
  // 10,000 events give one line at once and 9,999 counted ones. A single event leaves nothing to
  // sum up, and with two the summary uses the singular.
  const struct {
    int events;
    std::string at_the_end;
  } bursts[] = {
      {10'000,
       "ignored 9999 more stale reminder-panel-hidden events since the last one reported\n"},
      {1, ""},
      {2, "ignored 1 more stale reminder-panel-hidden event since the last one reported\n"},
  };
  for (const auto& burst : bursts) {
    // Each round expects the full first line again, which works only if the burst of the round
    // before has been closed.
    EXPECT_EQ(stderr_of([&] { repeat(burst.events); }), first) << burst.events;
    EXPECT_EQ(stderr_of([&] { engine.runtime->advance(stale_hide_burst - 1ms); }), "");
    EXPECT_EQ(stderr_of([&] { engine.runtime->advance(1ms); }), burst.at_the_end) << burst.events;
  }
  // An event in the burst's last moment still counts towards it.
  repeat(1);
  // The burst runs from its first event and is not prolonged by later ones: the second event comes
  // 1 ms before the end, and the summary still appears on time.
  engine.runtime->advance(stale_hide_burst - 1ms);
  EXPECT_EQ(stderr_of([&] {
              repeat(1);
              engine.runtime->advance(1ms);
            }),
            "ignored 1 more stale reminder-panel-hidden event since the last one reported\n");
  EXPECT_FALSE(engine.state->read_dashboard_snapshot().reminder_visible);
}

// The reminder is still visible 1 ms before the deadline and gone at the deadline itself. Window,
// update hook and scheduler are checked as well, since one left behind would hold up what comes
// next.
TEST_F(ReminderPanel, PageThatNeverReportsTheWalkOutIsClosedAfterFiveSeconds) {
  const auto id = walked_out();
  engine.runtime->advance(state::panel_hidden_deadline - 1ms);
  EXPECT_TRUE(engine.state->read_dashboard_snapshot().reminder_visible);
  const auto printed = stderr_of([&] { engine.runtime->advance(1ms); });
  EXPECT_FALSE(printed.empty());
  EXPECT_FALSE(engine.state->read_dashboard_snapshot().reminder_visible);
  EXPECT_FALSE(engine.window->visible());
  EXPECT_EQ(engine.update_hook->on_screen(), std::nullopt);
  EXPECT_EQ(engine.scheduler->armed_timer()->deadline.instant, engine.at("2026-03-06T11:00:00"));
  // Closing by deadline is printed on standard error but is not shown to the user as a warning.
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning, std::nullopt);
  // The late event is then simply stale, and the next slot comes as usual.
  stderr_of([&] { engine.page_reports_hidden(id); });
  engine.runtime->advance_to(engine.at("2026-03-06T11:00:00"));
  EXPECT_TRUE(engine.state->read_dashboard_snapshot().reminder_visible);
}

// The preview has an ID of its own, so the deadline set for the first reminder must find nothing
// to close and must print nothing.
TEST_F(ReminderPanel, HiddenEventInTimeLeavesTheDeadlineStale) {
  const auto id = walked_out();
  engine.page_reports_hidden(id);
  // A preview opened right after must not be closed by the old deadline.
  ASSERT_TRUE(
      engine.panel->present_reminder_panel(engine.state->start_preview_reminder().id).has_value());
  const auto printed = stderr_of([&] { engine.runtime->advance(10s); });
  EXPECT_TRUE(printed.empty()) << printed;
  EXPECT_TRUE(engine.state->read_dashboard_snapshot().reminder_visible);
}

// One failure has to show in three places: on standard error with a prefix, as the snapshot's
// warning, and as one event to the main window, where the text is a JSON string and hence quoted.
TEST_F(ReminderPanel, FailedShowIsReportedAndCleanedUp) {
  engine.window->fail("show", "the display went away");
  const auto printed =
      stderr_of([&] { engine.runtime->advance_to(engine.at("2026-03-06T10:00:00")); });
  const std::string warning =
      "reminder panel presentation failed: failed to show reminder panel: the display went away";
  EXPECT_EQ(printed, "failed to present due reminder: " + warning + "\n");
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning, warning);
  const auto emitted = engine.events->events_named("application-warning");
  ASSERT_EQ(emitted.size(), 1U);
  EXPECT_EQ(emitted[0].payload_json, "\"" + warning + "\"");
  EXPECT_EQ(emitted[0].target, runtime::to_window("main"));
  EXPECT_FALSE(engine.state->read_dashboard_snapshot().reminder_visible);
  // The window is hidden although its show failed, so that nothing half presented stays behind.
  EXPECT_EQ(engine.window->calls().back(), "hide");
  EXPECT_EQ(engine.update_hook->on_screen(), std::nullopt);
  // The failed reminder uses up its slot only; the timer is armed for the next one an hour later.
  EXPECT_EQ(engine.scheduler->armed_timer()->deadline.instant, engine.at("2026-03-06T11:00:00"));
}

// The failed emit is printed first, then the failure that caused the warning. The snapshot keeps
// the warning, so the dashboard can still show it.
TEST_F(ReminderPanel, AWarningThatCannotBeEmittedIsOneLineOnStandardError) {
  engine.window->fail("show", "the display went away");
  engine.events->fail_event("application-warning", "the main window is gone");
  const auto printed =
      stderr_of([&] { engine.runtime->advance_to(engine.at("2026-03-06T10:00:00")); });
  const std::string warning =
      "reminder panel presentation failed: failed to show reminder panel: the display went away";
  EXPECT_EQ(printed,
            "failed to emit reminder panel warning: the main window is gone\n"
            "failed to present due reminder: " +
                warning + "\n");
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning, warning);
}

TEST_F(ReminderPanel, FailedEmitOfATimedStepEndsTheReminder) {
  reminder_at(0ms);
  // Set after the walk-in command has gone out, so the failure hits the next timed step, which is
  // due 1400 ms after the walk-in began.
  engine.events->fail_event("reminder-animation-command", "page crashed");
  engine.runtime->advance(1400ms);
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning,
            "reminder panel presentation failed: failed to emit reminder animation command: page "
            "crashed");
  EXPECT_FALSE(engine.state->read_dashboard_snapshot().reminder_visible);
  EXPECT_FALSE(engine.window->visible());
  EXPECT_EQ(engine.update_hook->on_screen(), std::nullopt);
}

// The hook is told of the start before the reminder's state is read, so the failing path must also
// report the end. Otherwise the hook would go on counting a reminder that was not shown.
TEST_F(ReminderPanel, ReminderThatIsGoneBeforeItsPresentationIsReportedFinishedToTheUpdateHook) {
  const auto missing = records::Uuid::random_v4();
  const auto result = engine.panel->present_reminder_panel(missing);
  EXPECT_EQ(result.error(), "failed to read reminder animation state: no active reminder");
  EXPECT_EQ(engine.update_hook->calls(),
            (Strings{"started " + missing.to_string(), "finished " + missing.to_string()}));
  EXPECT_TRUE(engine.window->calls().empty());
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning, std::nullopt);
}

// The preview starts from inside the scheduled reminder's own show call, the moment when that
// presentation is half done.
TEST_F(ReminderPanel, PreviewThatOvertakesAScheduledPresentationKeepsThePanel) {
  std::optional<records::Uuid> preview;
  engine.window->during_calls([&](const std::string& call) {
    if (call == "show" && !preview) {
      const auto started = engine.state->start_preview_reminder();
      // Stored before the panel is replaced, because the preview makes a show call of its own;
      // with preview still empty, the callback would start another one.
      preview = started.id;
      ASSERT_TRUE(engine.panel->replace_reminder_panel(*started.previous, started.id).has_value());
    }
  });
  const auto printed =
      stderr_of([&] { engine.runtime->advance_to(engine.at("2026-03-06T10:00:00")); });
  ASSERT_TRUE(preview.has_value());
  // The overtaken presentation finds its ID no longer active and gives up. It must not hide the
  // window or leave a warning, as both would hit the preview.
  EXPECT_TRUE(printed.starts_with(
      "failed to present due reminder: failed to read reminder animation state: "))
      << printed;
  EXPECT_TRUE(engine.window->visible());
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning, std::nullopt);
  EXPECT_EQ(engine.state->read_active_reminder_id(), preview);
  engine.runtime->advance(1400ms);
  // A single walkingIn shows that the overtaken reminder sent no animation command of its own.
  EXPECT_EQ(engine.sent_phases(), (Strings{"walkingIn 0", "revealingHud 0"}));
}

// A hide travels to the main thread outside the controller's lock; a preview that starts while it
// is on its way must not end up in a hidden window, or it and every later reminder wait forever.
class HideOnItsWay : public ReminderPanel {
 protected:
  // Empty until a hide has started the preview; after that it also keeps later hides from starting
  // a second one.
  std::optional<records::Uuid> preview;

  // The next hide lets a preview replace whatever is open before the hide takes effect.
  void preview_during_next_hide() {
    engine.window->during_calls([this](const std::string& call) {
      if (call != "hide" || preview) {
        return;
      }
      // Lifts a show failure that a test has set, since the preview's own show would otherwise
      // fail too.
      engine.window->fail("show", std::nullopt);
      const auto started = engine.state->start_preview_reminder();
      preview = started.id;
      // previous is empty if the state had already ended the old reminder before its hide went
      // out. Then there is nothing to replace and the preview is presented afresh.
      const auto presented =
          started.previous ? engine.panel->replace_reminder_panel(*started.previous, started.id)
                           : engine.panel->present_reminder_panel(started.id);
      ASSERT_TRUE(presented.has_value()) << presented.error();
    });
  }

  // Visibility alone is not enough: after 1400 ms the next phase must have been sent, which shows
  // that the preview's timed steps still run.
  void expect_the_preview_on_screen_and_walking_in() {
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(engine.state->read_active_reminder_id(), preview);
    EXPECT_TRUE(engine.window->visible()) << "the preview is open in a hidden window";
    engine.runtime->advance(1400ms);
    EXPECT_EQ(engine.sent_phases().back(), "revealingHud 0");
  }
};

// First of three ways into a hide: the page's report, the missed deadline and the failed
// presentation. Each must leave the preview on screen.
TEST_F(HideOnItsWay, AfterThePagesWalkOutReport) {
  const auto id = walked_out();
  preview_during_next_hide();
  stderr_of([&] { engine.page_reports_hidden(id); });
  expect_the_preview_on_screen_and_walking_in();
}

TEST_F(HideOnItsWay, AfterTheWalkOutDeadline) {
  walked_out();
  preview_during_next_hide();
  stderr_of([&] { engine.runtime->advance(state::panel_hidden_deadline); });
  expect_the_preview_on_screen_and_walking_in();
}

TEST_F(HideOnItsWay, AfterAFailedPresentation) {
  // This makes the scheduled reminder fail and so causes the hide; the callback lifts the failure
  // before the preview is shown.
  engine.window->fail("show", "the display went away");
  preview_during_next_hide();
  stderr_of([&] { engine.runtime->advance_to(engine.at("2026-03-06T10:00:00")); });
  expect_the_preview_on_screen_and_walking_in();
}

// A wrong phase is not merely refused. It counts as a failed presentation and ends the reminder.
TEST_F(ReminderPanel, ExitFromAPhaseOtherThanHidingHudIsAFailure) {
  const auto id = reminder_at(0ms);
  const auto result = engine.panel->begin_reminder_exit(id);
  EXPECT_EQ(result.error(),
            "reminder panel presentation failed: cannot begin reminder exit from phase WalkingIn");
  EXPECT_FALSE(engine.state->read_dashboard_snapshot().reminder_visible);
}

// The controller holds what it was built with: the registry is for the commands' lookups.
TEST_F(ReminderPanel, RunsAWholeReminderWithoutTheRegistry) {
  // With the harness not wiring the panel and the registry emptied, a lookup in the registry would
  // find nothing, so the presenter has to be set by hand below.
  EngineHarness fresh({.wire_panel = false});
  fresh.registry->clear();
  fresh.scheduler->set_reminder_presenter(fresh.panel);
  // An ASSERT inside this lambda leaves the lambda only, and the checks after it still run.
  const auto printed = stderr_of([&] {
    ASSERT_TRUE(fresh.panel->prepare_reminder_panel().has_value());
    const auto id = fresh.state->start_preview_reminder().id;
    ASSERT_TRUE(fresh.panel->present_reminder_panel(id).has_value());
    fresh.runtime->advance(12s);
    ASSERT_TRUE(fresh.state->respond_to_active_reminder(id, records::ReminderResponse::Dismiss)
                    .has_value());
    ASSERT_TRUE(fresh.panel->begin_reminder_exit(id).has_value());
    fresh.runtime->advance(160ms);
    fresh.page_reports_hidden(id);
  });
  EXPECT_TRUE(printed.empty()) << printed;
  EXPECT_FALSE(fresh.state->read_dashboard_snapshot().reminder_visible);
  EXPECT_FALSE(fresh.window->visible());
  EXPECT_TRUE(fresh.scheduler->armed_timer().has_value());
}

// While the program ends the scheduler may go first; the panel then says so and still closes.
TEST_F(ReminderPanel, AReminderThatEndsAfterTheSchedulerSaysTheSchedulerHasEnded) {
  const auto id = walked_out();
  // This scheduler belongs to the second controller alone; the engine's own one stays alive.
  auto scheduler =
      std::make_shared<scheduler::SchedulerService>(engine.state, engine.runtime, engine.timers);
  const auto panel = std::make_shared<ReminderPanelController>(
      engine.app(), engine.state, scheduler, engine.window, engine.listener, engine.update_hook);
  // Drops the test's only pointer. The panel must not keep the scheduler alive, or the messages
  // below would not appear.
  scheduler.reset();
  const auto printed = stderr_of([&] {
    panel->handle_reminder_panel_hidden_payload(R"({"reminderId":")" + id.to_string() + R"("})");
  });
  // Both scheduler steps fail, each with its own line, and neither stops the reminder from being
  // closed.
  EXPECT_EQ(printed,
            "failed to invalidate reminder delivery: the scheduler has ended\n"
            "failed to reconcile reminder exit: the scheduler has ended\n");
  EXPECT_FALSE(engine.state->read_dashboard_snapshot().reminder_visible);
}

TEST_F(ReminderPanel, MissingListenerInstallationIsRetriedAtTheNextPresentation) {
  EngineHarness fresh({.wire_panel = false});
  fresh.registry->manage(fresh.panel);
  fresh.scheduler->set_reminder_presenter(fresh.panel);
  fresh.page_events->fail_listen("no window is labelled \"reminder\"");
  const auto prepared = fresh.panel->prepare_reminder_panel();
  // The error carries the panel's own wording, not the text given to fail_listen.
  EXPECT_EQ(prepared.error(),
            "failed to install reminder panel hidden listener: reminder webview was not created");
  EXPECT_EQ(fresh.page_events->listener_count(), 0U);

  fresh.page_events->fail_listen(std::nullopt);
  ASSERT_TRUE(
      fresh.panel->present_reminder_panel(fresh.state->start_preview_reminder().id).has_value());
  ASSERT_TRUE(
      fresh.panel->present_reminder_panel(fresh.state->start_preview_reminder().id).has_value());
  // Two presentations, one listener: the retry stops once an installation has succeeded, since a
  // second listener would handle each report twice.
  EXPECT_EQ(fresh.page_events->listener_count(), 1U);
}

// Both calls must succeed silently with no reminder open, touching neither window nor events.
TEST_F(ReminderPanel, TickAndSettingsRefreshDoNothingWithoutAReminder) {
  EXPECT_TRUE(engine.panel->reposition_visible_reminder().has_value());
  EXPECT_TRUE(engine.panel->refresh_visible_reminder().has_value());
  EXPECT_TRUE(engine.window->calls().empty());
  EXPECT_TRUE(engine.events->events().empty());
}

TEST_F(ReminderPanel, FailedRepositionOfAVisiblePanelEndsTheReminder) {
  reminder_at(0ms);
  engine.window->fail("reposition", "monitor unplugged");
  const auto result = engine.panel->reposition_visible_reminder();
  // The caller gets the bare error, while the warning stored for the dashboard carries the
  // presentation prefix.
  EXPECT_EQ(result.error(), "monitor unplugged");
  // The checks below look at the state after queued work has run.
  engine.runtime->run_until_idle();
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning,
            "reminder panel presentation failed: monitor unplugged");
  EXPECT_FALSE(engine.state->read_dashboard_snapshot().reminder_visible);
}

}  // namespace
}  // namespace pelmoranth::panel
