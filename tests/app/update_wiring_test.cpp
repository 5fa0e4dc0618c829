// The update controller as start-up wires it: the reminder panel's hook tells it of reminders on
// screen, and an install that waited for a reminder and failed reaches the dashboard.
#include <gtest/gtest.h>

#include "support/engine/engine_harness.hpp"
#include "support/runtime/task_runner.hpp"
#include "support/updates/controllable_backend.hpp"
#include "update_wiring.hpp"

namespace pelmoranth::app {
namespace {

using test_support::updates::ControllableBackend;
using test_support::updates::ControllableHandle;

// Joins the real controller, hook and warning sink to a backend whose check and install end only
// when the test says so. That lets a test stop between the steps of an update and close the
// reminder in the middle.
class UpdateWiring : public ::testing::Test {
 protected:
  test_support::engine::EngineHarness engine;
  std::shared_ptr<ControllableBackend> backend = std::make_shared<ControllableBackend>();
  // Built from the members above it, and the hook below is built from it, so the order of
  // declaration has to stay.
  std::shared_ptr<updates::UpdateController> controller = updates::new_update_controller(
      backend, engine.runtime,
      update_wiring::new_dashboard_update_warnings(engine.state, engine.events));
  std::shared_ptr<panel::ReminderUpdateHook> hook =
      update_wiring::new_reminder_update_hook(controller);
  std::shared_ptr<ControllableHandle> release = std::make_shared<ControllableHandle>(
      updates::UpdateInfo{.version = "0.2.0", .body = "notes", .date = {}});
  records::Uuid reminder = records::Uuid::random_v4();

  // A release found, its install asked for while a reminder is on screen, the reminder closed and
  // the install failed.
  void deferred_install_fails() {
    // The ASSERT lines below leave only this helper when they fail; the calling test goes on to
    // its own checks.
    auto checked =
        test_support::runtime::start_task(*engine.runtime, controller->run_update_operation(true));
    backend->finish_check(release);
    engine.runtime->run_until_idle();
    // The reminder has to be noted before the install is asked for, or there would be nothing to
    // defer it.
    hook->note_reminder_started(reminder);
    auto installed = test_support::runtime::start_task(*engine.runtime,
                                                       controller->request_update_install("0.2.0"));
    engine.runtime->run_until_idle();
    ASSERT_EQ(installed->value(), updates::UpdateInstallOutcome::DeferredUntilReminder);
    // This must be the same id that was noted as started; closing that reminder lets the waiting
    // install begin.
    hook->handle_reminder_finished_for_update(reminder);
    engine.runtime->run_until_idle();
    // Confirms that the install has really begun, so that the failure given next ends a running
    // install.
    ASSERT_EQ(release->installs_started(), 1U);
    release->finish_install(std::unexpected(std::string("the update's key id does not match")));
    engine.runtime->run_until_idle();
  }
};

TEST_F(UpdateWiring, AFailedDeferredInstallIsRecordedAndShownOnMain) {
  deferred_install_fails();
  const std::string warning = "Update installation failed: the update's key id does not match";
  // The backend's reason is kept word for word behind a fixed prefix.
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning, warning);
  const auto shown = engine.events->events_named("application-warning");
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].payload_json, "\"" + warning + "\"");
  EXPECT_EQ(shown[0].target, runtime::to_window("main"));
}

TEST_F(UpdateWiring, AWarningThatCannotBeShownIsOneLineOnStandardError) {
  // Has to be set before the install fails, because the warning is emitted inside the helper.
  engine.events->fail_event("application-warning", "the main window is gone");
  ::testing::internal::CaptureStderr();
  deferred_install_fails();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "failed to emit updater warning: the main window is gone\n");
  // Losing the event must not lose the warning: the snapshot still holds the same text as in the
  // test above.
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning,
            "Update installation failed: the update's key id does not match");
}

}  // namespace
}  // namespace pelmoranth::app
