/*
 * Drives the update commands against a controller whose backend, clock and release handle are test
 * doubles. A test starts a command as a task, lets the double finish the check or the install, and
 * runs the virtual runtime until idle before it reads the result slot. Commands answered without
 * waiting for the backend are read straight after their start. The fixture holds one controller
 * for the whole test, so later steps depend on the release that found_release() left in it.
 */
#include "commands/update_commands.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "support/runtime/task_runner.hpp"
#include "support/updates/controllable_backend.hpp"
#include "support/updates/recording_warnings.hpp"
#include "updates/records.hpp"

namespace pelmoranth::commands {
namespace {

using test_support::updates::ControllableBackend;
using test_support::updates::ControllableHandle;

class UpdateCommands : public ::testing::Test {
 protected:
  std::shared_ptr<test_support::runtime::VirtualRuntime> runtime =
      std::make_shared<test_support::runtime::VirtualRuntime>(
          runtime::Instant(
              std::chrono::sys_days(std::chrono::year(2026) / 3 / 6).time_since_epoch()),
          test_support::runtime::zone("UTC"));
  std::shared_ptr<ControllableBackend> backend = std::make_shared<ControllableBackend>();
  // Members are initialised in declaration order, so the runtime and the backend have to stay
  // above the controller that is built from them.
  std::shared_ptr<updates::UpdateController> controller = updates::new_update_controller(
      backend, runtime, std::make_shared<test_support::updates::RecordingWarnings>());
  // The missing body shows up as null in the snapshot, and the date comes back as the same text,
  // one-digit hour included.
  std::shared_ptr<ControllableHandle> release =
      std::make_shared<ControllableHandle>(updates::UpdateInfo{
          .version = "0.2.0", .body = std::nullopt, .date = "2026-01-15 9:30:00.0 +00:00:00"});

  // The slot stays empty until the task completes, and value() on an empty slot throws. Reading it
  // without running the runtime therefore also proves that the command answered at once. Its
  // content is itself a result, hence the double value().value() further down: finished, then
  // succeeded.
  template <class T>
  std::shared_ptr<std::optional<T>> start(runtime::Task<T> task) {
    return test_support::runtime::start_task(*runtime, std::move(task));
  }

  std::string snapshot_json() const {
    return json::write_json(get_available_update(*controller)).value();
  }

  // The check has to be started before the backend is told its outcome, and the runtime then
  // carries the answer back. Tests later finish the install through the same release handle.
  void found_release() {
    auto checked = start(check_for_updates(controller, true));
    backend->finish_check(release);
    runtime->run_until_idle();
    ASSERT_TRUE(checked->value().has_value());
  }
};

TEST_F(UpdateCommands, SnapshotIsNullUntilACheckFindsAnUpdate) {
  // Before a check has found anything the snapshot is JSON null, not an object with empty fields;
  // the first release found then carries revision 1.
  EXPECT_EQ(snapshot_json(), "null");
  found_release();
  EXPECT_EQ(snapshot_json(),
            R"({"update":{"version":"0.2.0","body":null,"date":"2026-01-15 9:30:00.0 +00:00:00"},)"
            R"("installStatus":"available","error":null,"revision":1})");
}

TEST_F(UpdateCommands, OnlyAManualCheckReportsABusyControllerOrAnUnreachableFeed) {
  // With false the check is an automatic one: the failed feed still ends in a success, while the
  // same failure after a manual check comes back as an error.
  auto leader = start(check_for_updates(controller, false));
  backend->finish_check(std::unexpected(std::string("the update feed could not be reached")));
  runtime->run_until_idle();
  EXPECT_TRUE(leader->value().has_value());

  auto manual = start(check_for_updates(controller, true));
  backend->finish_check(std::unexpected(std::string("the update feed could not be reached")));
  runtime->run_until_idle();
  EXPECT_EQ(serialize_command_error(manual->value().error()).value(),
            R"({"code":"update","message":"the update feed could not be reached"})");

  // A release can still be found after two failed checks, so a failure does not leave the
  // controller busy.
  found_release();
  // The install is left unfinished here, which keeps the controller busy for both checks below.
  // Finishing it earlier would let them reach the backend.
  auto installing = start(install_update(controller, "0.2.0"));
  auto busy_automatic = start(check_for_updates(controller, false));
  auto busy_manual = start(check_for_updates(controller, true));
  EXPECT_TRUE(busy_automatic->value().has_value());
  EXPECT_EQ(busy_manual->value().error(),
            (CommandError{.code = "update", .message = "update operation is already in progress"}));

  release->finish_install({});
  runtime->run_until_idle();
  EXPECT_EQ(records::write_install_update_result(installing->value().value()),
            "\"restartRequested\"");
}

TEST_F(UpdateCommands, InstallAnswersTheOutcomeOrTheControllersTextUnchanged) {
  auto nothing = start(install_update(controller, "0.2.0"));
  EXPECT_EQ(nothing->value().error(),
            (CommandError{.code = "update", .message = "no checked update is available"}));

  found_release();
  // The text names the requested version first and the held one second. The refusal leaves the
  // held release in place, so the install of 0.2.0 below still succeeds.
  auto other = start(install_update(controller, "0.3.0"));
  EXPECT_EQ(
      other->value().error(),
      (CommandError{.code = "update", .message = "available update changed from 0.3.0 to 0.2.0"}));

  auto installed = start(install_update(controller, "0.2.0"));
  release->finish_install({});
  runtime->run_until_idle();
  EXPECT_EQ(records::write_install_update_result(installed->value().value()),
            "\"restartRequested\"");
}

TEST_F(UpdateCommands, SnapshotWhileTheInstallWaitsForTheReminderIsOneRevisionLater) {
  found_release();
  const auto before = get_available_update(*controller)->revision;
  // The reminder has to be running before the install starts; the install is then answered as
  // deferred at once, without finish_install() or a turn of the runtime.
  controller->note_reminder_started(records::Uuid::random_v4());
  auto deferred = start(install_update(controller, "0.2.0"));
  EXPECT_EQ(records::write_install_update_result(deferred->value().value()),
            "\"deferredUntilReminder\"");
  const auto after = get_available_update(*controller);
  EXPECT_EQ(after->install_status, updates::UpdateStatus::DeferredUntilReminder);
  // Noting the reminder and deferring the install raise the revision by one together, here from 1
  // to 2.
  EXPECT_EQ(after->revision, before + 1);
  EXPECT_NE(snapshot_json().find(R"("installStatus":"deferredUntilReminder")"), std::string::npos);
}

}  // namespace
}  // namespace pelmoranth::commands
