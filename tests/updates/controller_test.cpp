/*
 * Drives the update controller through checks, installs, reminders and restarts on a virtual
 * runtime. A test starts an operation, looks at the state while it hangs in the controllable
 * backend, then finishes it and lets the runtime run until idle. Answers land in optionals that
 * stay empty while the operation is open. The revision serves as a trace: most tests compare it to
 * prove that a step changed the visible state or left it alone. Reminders on screen hold back the
 * start of an install and the restart after it.
 */
#include "updates/controller.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>

#include "support/runtime/task_runner.hpp"
#include "support/updates/controllable_backend.hpp"
#include "support/updates/recording_warnings.hpp"

namespace pelmoranth::updates {

// Reaches into the controller's private state, since counting up to the largest revision through
// checks would never end.
struct UpdateControllerTestAccess {
  static void set_revision(UpdateController& controller, std::uint64_t revision) {
    // Takes the controller's own mutex, so the write is ordered with the controller's other uses
    // of that state.
    std::lock_guard lock(controller.state_mutex_);
    controller.state_.revision = revision;
  }
};

namespace {

using test_support::updates::ControllableBackend;
using test_support::updates::ControllableHandle;
using test_support::updates::RecordingWarnings;
using Outcome = UpdateInstallOutcome;
using CheckAnswer = std::expected<void, std::string>;
using InstallAnswer = std::expected<Outcome, std::string>;

const std::string busy(busy_text);

class UpdateControllerTest : public ::testing::Test {
 protected:
  std::shared_ptr<test_support::runtime::VirtualRuntime> runtime =
      std::make_shared<test_support::runtime::VirtualRuntime>(
          runtime::Instant(
              std::chrono::sys_days(std::chrono::year(2026) / 3 / 6).time_since_epoch()),
          test_support::runtime::zone("UTC"));
  std::shared_ptr<ControllableBackend> backend = std::make_shared<ControllableBackend>();
  std::shared_ptr<RecordingWarnings> warnings = std::make_shared<RecordingWarnings>();
  // Declared after the backend, the runtime and the warnings, which its initialiser passes on.
  std::shared_ptr<UpdateController> controller = new_update_controller(backend, runtime, warnings);
  // The update that the tests let a check find. Tests finish installs through this same object, so
  // it must be the handle given to finish_check.
  std::shared_ptr<ControllableHandle> release = handle("0.2.0");
  records::Uuid reminder = records::Uuid::random_v4();
  records::Uuid preview = records::Uuid::random_v4();

  static std::shared_ptr<ControllableHandle> handle(std::string version) {
    return std::make_shared<ControllableHandle>(
        UpdateInfo{.version = std::move(version), .body = "notes", .date = {}});
  }

  // Starts the task and hands back the place for its answer. When this returns, the task has gone
  // as far as it can without help, which is why tests read the status or the number of started
  // checks straight away.
  template <class T>
  std::shared_ptr<std::optional<T>> start(runtime::Task<T> task) {
    return test_support::runtime::start_task(*runtime, std::move(task));
  }

  // A manual check reports failures to its caller; an automatic one passes false and sees success
  // instead.
  std::shared_ptr<std::optional<CheckAnswer>> check(bool manual = true) {
    return start(controller->run_update_operation(manual));
  }
  std::shared_ptr<std::optional<InstallAnswer>> install(std::string version = "0.2.0") {
    return start(controller->request_update_install(std::move(version)));
  }

  // Finishing only publishes the result. Running until idle lets the waiting operation take it up,
  // so the state can be read on return.
  void finish_check(UpdateCheckResult result) {
    backend->finish_check(std::move(result));
    runtime->run_until_idle();
  }
  void finish_install(std::expected<void, std::string> result) {
    release->finish_install(std::move(result));
    runtime->run_until_idle();
  }
  // A close can set off a deferred install or restart as a task of its own, so the runtime must
  // run before the effect shows.
  void reminder_closes(const records::Uuid& id) {
    controller->note_reminder_finished(id);
    runtime->run_until_idle();
  }

  // A check that found `release`: status Available at revision 1.
  void found_release() {
    // The check has to start first, because finish_check completes the latest check the backend
    // has recorded.
    auto answer = check();
    finish_check(release);
    // The answer is two layers: the outer one says that the check has ended, the inner one that it
    // succeeded.
    ASSERT_TRUE(answer->has_value() && answer->value().has_value());
  }

  // Throws when no update is known, so tests that expect none ask the controller directly.
  UpdateSnapshot snapshot() const { return controller->read_update_snapshot().value(); }
  std::uint64_t revision() const { return snapshot().revision; }
};

TEST_F(UpdateControllerTest, StartsWithNothingKnown) {
  EXPECT_EQ(controller->read_update_snapshot(), std::nullopt);
}

TEST_F(UpdateControllerTest, CheckThatFindsAnUpdateMakesItAvailableAndAnnouncesIt) {
  found_release();
  EXPECT_EQ(snapshot(), (UpdateSnapshot{.update = release->read_update_info(),
                                        .install_status = UpdateStatus::Available,
                                        .error = std::nullopt,
                                        .revision = 1}));
  EXPECT_EQ(backend->announced(), std::vector{release->read_update_info()});

  // Every check that finds an update announces it, also the same version again.
  auto again = check();
  finish_check(release);
  EXPECT_EQ(backend->announced().size(), 2U);
  EXPECT_EQ(revision(), 2U);
}

TEST_F(UpdateControllerTest, CheckThatFindsNothingForgetsTheUpdateAndClearsTheError) {
  found_release();
  auto failed = install();
  // By now the revision is 3: found, installing, failed.
  finish_install(std::unexpected(std::string("disk full")));
  ASSERT_EQ(snapshot().error, "disk full");
  const auto before = revision();

  auto answer = check();
  // A null handle is the feed's way of saying that there is no update.
  finish_check(std::shared_ptr<const UpdateHandle>());
  EXPECT_TRUE(answer->value().has_value());
  EXPECT_EQ(controller->read_update_snapshot(), std::nullopt);

  // The revision went up too: the next found update shows it.
  auto next = check();
  finish_check(release);
  // One step for forgetting the update and one for finding it again, from 3 to 5. The first cannot
  // be seen by itself, since there is no snapshot to read it from.
  EXPECT_EQ(revision(), before + 2);
  EXPECT_EQ(snapshot().error, std::nullopt);
}

TEST_F(UpdateControllerTest, FailedCheckChangesNothingAndOnlyAManualCheckSeesTheText) {
  found_release();
  // Compares whole snapshots, so a raised revision or a stored error would show as well.
  const auto before = snapshot();
  for (const bool manual : {true, false}) {
    auto answer = check(manual);
    finish_check(std::unexpected(std::string("the update feed could not be reached")));
    ASSERT_TRUE(answer->has_value());
    if (manual) {
      EXPECT_EQ(answer->value(),
                std::unexpected(std::string("the update feed could not be reached")));
    } else {
      EXPECT_TRUE(answer->value().has_value());
    }
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(UpdateControllerTest, FailedAnnouncementIsTheCheckResultButTheUpdateStaysAvailable) {
  // The update is stored before it is announced, so a failed emit becomes the check's answer but
  // does not take the update back.
  backend->fail_emits("the window \"main\" does not exist");
  auto manual = check(true);
  finish_check(release);
  EXPECT_EQ(manual->value(), std::unexpected(std::string("the window \"main\" does not exist")));
  EXPECT_EQ(snapshot().install_status, UpdateStatus::Available);

  auto automatic = check(false);
  finish_check(release);
  // The same failure, hidden from the automatic caller as a failed feed request is.
  EXPECT_TRUE(automatic->value().has_value());
}

TEST_F(UpdateControllerTest, ChecksAtOnceShareOneFeedRequestAndItsResult) {
  auto leader = check(true);
  // Joiners wait for the check already running. The manual flag belongs to the caller, not to the
  // shared request, so one failure gives different answers below.
  auto manual_joiner = check(true);
  auto automatic_joiner = check(false);
  EXPECT_EQ(backend->checks_started(), 1U);
  EXPECT_FALSE(leader->has_value());
  EXPECT_FALSE(manual_joiner->has_value());

  // One finish settles all three, because the backend has a single open gate.
  finish_check(std::unexpected(std::string("feed answered 503")));
  EXPECT_EQ(leader->value(), std::unexpected(std::string("feed answered 503")));
  EXPECT_EQ(manual_joiner->value(), std::unexpected(std::string("feed answered 503")));
  EXPECT_TRUE(automatic_joiner->value().has_value());
  EXPECT_EQ(backend->checks_started(), 1U);
}

TEST_F(UpdateControllerTest, CheckIsRefusedWhileAnInstallIsDeferredRunningOrAwaitingRestart) {
  found_release();
  // Both kinds of check are refused at once and leave the snapshot alone. The manual one is told
  // that the controller is busy, while the automatic one sees success.
  const auto refused = [&](const char* when) {
    SCOPED_TRACE(when);
    const auto before = snapshot();
    auto manual = check(true);
    auto automatic = check(false);
    EXPECT_EQ(manual->value(), std::unexpected(busy));
    EXPECT_TRUE(automatic->value().has_value());
    EXPECT_EQ(snapshot(), before);
  };

  controller->note_reminder_started(reminder);
  auto deferred = install();
  ASSERT_EQ(deferred->value(), Outcome::DeferredUntilReminder);
  refused("deferred");

  // Closing the reminder starts the install that was waiting for it, which leads to the next state
  // to test.
  reminder_closes(reminder);
  ASSERT_EQ(release->installs_started(), 1U);
  refused("installing");

  // A reminder must be on screen when the install ends; otherwise the controller would restart and
  // forget the update.
  controller->note_reminder_started(reminder);
  finish_install({});
  ASSERT_EQ(snapshot().install_status, UpdateStatus::InstalledAwaitingRestart);
  refused("awaiting restart");
  // The only request is the one from found_release: no refused check reached the backend.
  EXPECT_EQ(backend->checks_started(), 1U);
}

TEST_F(UpdateControllerTest, InstallRequestsRefusedBeforeAnythingStarts) {
  auto nothing_found = install("0.2.0");
  EXPECT_EQ(nothing_found->value(), std::unexpected(std::string("no checked update is available")));

  auto running_check = check();
  // A running check blocks installs, since its result may replace the update that the request
  // names.
  auto while_checking = install("0.2.0");
  EXPECT_EQ(while_checking->value(), std::unexpected(busy));
  finish_check(release);

  const auto before = snapshot();
  // The caller names the version it was shown. Asking for 0.3.0 when 0.2.0 is known is refused, so
  // nobody installs something they did not agree to.
  auto other_version = install("0.3.0");
  EXPECT_EQ(other_version->value(),
            std::unexpected(std::string("available update changed from 0.3.0 to 0.2.0")));
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(release->installs_started(), 0U);
}

TEST_F(UpdateControllerTest, InstallWithoutAReminderRestartsIntoTheNewVersion) {
  found_release();
  auto answer = install();
  EXPECT_EQ(snapshot().install_status, UpdateStatus::Installing);
  // The found update was revision 1 and the start of the install makes it 2.
  EXPECT_EQ(revision(), 2U);
  EXPECT_FALSE(answer->has_value());

  finish_install({});
  EXPECT_EQ(answer->value(), Outcome::RestartRequested);
  EXPECT_EQ(backend->restarts(), 1);
  // The fake restart returns, so what remains can be read: the update is forgotten once it has
  // been installed and the restart requested.
  EXPECT_EQ(controller->read_update_snapshot(), std::nullopt);
}

TEST_F(UpdateControllerTest, FailedInstallLeavesTheUpdateInstallableWithItsError) {
  found_release();
  auto first = install();
  finish_install(std::unexpected(std::string("the update's signature does not verify")));
  EXPECT_EQ(first->value(), std::unexpected(std::string("the update's signature does not verify")));
  // Revision 3 comes from found, installing and failed. The update is Available again and keeps
  // the error for display.
  EXPECT_EQ(snapshot(), (UpdateSnapshot{.update = release->read_update_info(),
                                        .install_status = UpdateStatus::Available,
                                        .error = "the update's signature does not verify",
                                        .revision = 3}));
  EXPECT_EQ(backend->restarts(), 0);

  auto second = install();
  // The old error goes when the new attempt starts, not when it ends.
  EXPECT_EQ(snapshot().error, std::nullopt);
  finish_install({});
  EXPECT_EQ(second->value(), Outcome::RestartRequested);
  EXPECT_EQ(release->installs_started(), 2U);
}

TEST_F(UpdateControllerTest, InstallRequestsForTheRunningVersionJoinItOthersAreToldItChanged) {
  found_release();
  // The second request for 0.2.0 joins the running install. The one for 0.1.9 cannot join and is
  // answered at once, without disturbing it.
  auto leader = install("0.2.0");
  auto joiner = install("0.2.0");
  auto other = install("0.1.9");
  EXPECT_EQ(other->value(),
            std::unexpected(std::string("available update changed from 0.1.9 to 0.2.0")));
  auto checking = check();
  EXPECT_EQ(checking->value(), std::unexpected(busy));

  // A single finish reaches leader and joiner alike, and no further install is started for the
  // joiner.
  finish_install(std::unexpected(std::string("download broke off")));
  EXPECT_EQ(leader->value(), std::unexpected(std::string("download broke off")));
  EXPECT_EQ(joiner->value(), std::unexpected(std::string("download broke off")));
  EXPECT_EQ(release->installs_started(), 1U);
}

TEST_F(UpdateControllerTest, InstallWaitsForTheReminderOnScreenThenRunsWhenItCloses) {
  found_release();
  controller->note_reminder_started(reminder);
  auto first = install();
  // The caller gets its answer at once and does not wait for the reminder; the install itself
  // comes later.
  EXPECT_EQ(first->value(), Outcome::DeferredUntilReminder);
  EXPECT_EQ(snapshot().install_status, UpdateStatus::DeferredUntilReminder);
  EXPECT_EQ(revision(), 2U);

  auto repeated = install();
  EXPECT_EQ(repeated->value(), Outcome::DeferredUntilReminder);
  // A repeated request finds the deferral already in place, so there is nothing new to show and
  // the revision stays at 2.
  EXPECT_EQ(revision(), 2U);
  auto wrong = install("9.9.9");
  EXPECT_EQ(wrong->value(),
            std::unexpected(std::string("available update changed from 9.9.9 to 0.2.0")));

  // The close of a reminder that is not on screen changes nothing.
  reminder_closes(records::Uuid::random_v4());
  EXPECT_EQ(release->installs_started(), 0U);

  reminder_closes(reminder);
  EXPECT_EQ(release->installs_started(), 1U);
  EXPECT_EQ(snapshot().install_status, UpdateStatus::Installing);
  EXPECT_EQ(revision(), 3U);
  // The install was started by the closing reminder, with no caller waiting. A new request can
  // still join it and learn how it ends.
  auto joiner = install();

  finish_install({});
  EXPECT_EQ(joiner->value(), Outcome::RestartRequested);
  EXPECT_EQ(backend->restarts(), 1);
  EXPECT_EQ(controller->read_update_snapshot(), std::nullopt);
  // Warnings are for deferred installs that fail; this one succeeded.
  EXPECT_TRUE(warnings->texts().empty());
}

TEST_F(UpdateControllerTest, DeferralLastsUntilTheLastReminderOnScreenHasClosed) {
  found_release();
  controller->note_reminder_started(reminder);
  controller->note_reminder_started(preview);  // a preview overtakes the scheduled reminder
  auto answer = install();
  ASSERT_EQ(answer->value(), Outcome::DeferredUntilReminder);

  // The controller has to keep track of every open reminder. With just a flag or the latest id,
  // this close or the next would be misjudged.
  reminder_closes(reminder);
  EXPECT_EQ(release->installs_started(), 0U);
  EXPECT_EQ(snapshot().install_status, UpdateStatus::DeferredUntilReminder);

  reminder_closes(preview);
  EXPECT_EQ(release->installs_started(), 1U);
  finish_install({});
  EXPECT_EQ(backend->restarts(), 1);
}

TEST_F(UpdateControllerTest, InstallThatEndsUnderAReminderRestartsOnlyAfterItCloses) {
  found_release();
  auto leader = install();
  auto joiner = install();
  // Appears after the install has begun. It does not stop the install, but it does hold back the
  // restart.
  controller->note_reminder_started(reminder);
  finish_install({});
  EXPECT_EQ(leader->value(), Outcome::RestartDeferred);
  EXPECT_EQ(joiner->value(), Outcome::RestartDeferred);
  EXPECT_EQ(snapshot().install_status, UpdateStatus::InstalledAwaitingRestart);
  // Found, installing, awaiting restart: revisions 1, 2 and 3.
  EXPECT_EQ(revision(), 3U);
  EXPECT_EQ(backend->restarts(), 0);

  // The update is already installed, so asking again gives the same answer and neither installs
  // nor restarts.
  auto repeated = install();
  EXPECT_EQ(repeated->value(), Outcome::RestartDeferred);
  EXPECT_EQ(backend->restarts(), 0);

  // Another reminder appears before the restart step runs: it waits again,
  // without a revision.
  controller->note_reminder_finished(reminder);
  controller->note_reminder_started(preview);
  runtime->run_until_idle();
  EXPECT_EQ(backend->restarts(), 0);
  EXPECT_EQ(snapshot().install_status, UpdateStatus::InstalledAwaitingRestart);
  EXPECT_EQ(revision(), 3U);

  reminder_closes(preview);
  EXPECT_EQ(backend->restarts(), 1);
  EXPECT_EQ(controller->read_update_snapshot(), std::nullopt);
}

TEST_F(UpdateControllerTest, DeferredInstallThatFailsWarnsTheDashboard) {
  found_release();
  controller->note_reminder_started(reminder);
  auto answer = install();
  reminder_closes(reminder);
  // The caller was answered when the install was deferred, so nobody is waiting for this failure
  // and the warning port has to carry it.
  finish_install(std::unexpected(std::string("the update's key id does not match")));

  EXPECT_EQ(snapshot().install_status, UpdateStatus::Available);
  EXPECT_EQ(snapshot().error, "the update's key id does not match");
  EXPECT_EQ(
      warnings->texts(),
      std::vector<std::string>{"Update installation failed: the update's key id does not match"});

  // A later request for the same version starts a new install.
  auto again = install();
  // The failed install is over and cannot be joined, so this request counts as the second one.
  EXPECT_EQ(release->installs_started(), 2U);
  finish_install({});
  EXPECT_EQ(again->value(), Outcome::RestartRequested);
}

TEST_F(UpdateControllerTest, ReminderStartDoesNotChangeTheRevision) {
  found_release();
  controller->note_reminder_started(reminder);
  reminder_closes(reminder);
  // Nothing was deferred, so neither the start nor the close of the reminder alters what the
  // dashboard shows.
  EXPECT_EQ(revision(), 1U);
}

TEST_F(UpdateControllerTest, RevisionStaysAtItsMaximum) {
  found_release();
  // One below the maximum: the first check reaches it and the second has to stay there. An
  // unsigned counter that simply added one would wrap to 0 and make the newest state look the
  // oldest.
  UpdateControllerTestAccess::set_revision(*controller,
                                           std::numeric_limits<std::uint64_t>::max() - 1);
  auto first = check();
  finish_check(release);
  auto second = check();
  finish_check(release);
  EXPECT_EQ(revision(), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace pelmoranth::updates
