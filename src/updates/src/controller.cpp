/*
 * Runs checks, installs and restarts one at a time and keeps the status that callers read as a
 * snapshot. An operation is claimed in the state under state_mutex_, then queues for
 * operation_lock_; checks and installs await the backend with the mutex released and take it again
 * to write the outcome. A check, or an install of the same version, that is already under way is
 * shared through its record rather than started again. Reminders on screen hold back installs and
 * restarts, and closing the last one starts the work that was put off.
 */
#include "updates/controller.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include "runtime/shared_result.hpp"

namespace pelmoranth::updates {
// A check publishes nothing on success; an install publishes its outcome.
using OperationResult = std::expected<std::optional<UpdateInstallOutcome>, std::string>;

// One record belongs to one check or install: the coroutine that leads it publishes the result,
// and later callers wait on the same object.
class UpdateOperationShared : public runtime::SharedResult<OperationResult> {};

// The operation is already claimed in the state when this is handed out, so it has to be run or
// the controller stays busy. An install carries both pointers; a restart carries neither, as
// nobody waits for its result.
struct UpdateController::WorkAfterReminder {
  enum class Kind { Install, Restart };
  Kind kind = Kind::Install;
  std::shared_ptr<const UpdateHandle> handle;
  std::shared_ptr<UpdateOperationShared> record;
};

std::string changed_version_text(std::string_view requested, std::string_view held) {
  return "available update changed from " + std::string(requested) + " to " + std::string(held);
}

namespace {

// Turns a joined install's record into the caller's answer. An install publishes an outcome on
// success, so the fallback matters only for a record that succeeded without one, as a check's
// does.
std::expected<UpdateInstallOutcome, std::string> install_answer(const OperationResult& result) {
  if (!result) return std::unexpected(result.error());
  return result->value_or(UpdateInstallOutcome::RestartRequested);
}

}  // namespace

// The controller has to be owned by a shared_ptr from the start, because its coroutines call
// shared_from_this() to stay alive while suspended.
std::shared_ptr<UpdateController> new_update_controller(std::shared_ptr<UpdateBackend> backend,
                                                        std::shared_ptr<runtime::Runtime> runtime,
                                                        std::shared_ptr<UpdateWarnings> warnings) {
  return std::shared_ptr<UpdateController>(
      new UpdateController(std::move(backend), std::move(runtime), std::move(warnings)));
}

void UpdateController::raise_revision(State& state) {
  // The count stops at the largest value instead of wrapping to 0, so a later revision never
  // compares lower than an earlier one.
  if (state.revision != std::numeric_limits<std::uint64_t>::max()) ++state.revision;
}

// Every status write clears the error except a failed install, which sets it
// afterwards.
void UpdateController::move_to(State& state, UpdateStatus status,
                               std::shared_ptr<const UpdateHandle> handle) {
  state.status = status;
  // NoUpdate drops the handle whatever was passed. Every other status needs a non-null handle,
  // since the snapshot and the install request dereference it without a check.
  state.handle = status == UpdateStatus::NoUpdate ? nullptr : std::move(handle);
  state.error.reset();
  raise_revision(state);
}

void UpdateController::finish_operation(State& state,
                                        const std::shared_ptr<UpdateOperationShared>& record,
                                        OperationResult result) {
  // Called with state_mutex_ held. The state goes back to Idle before the result is published, so
  // a waiter that wakes does not find this operation still claimed. The record comes in as its own
  // argument because the state's reference to it is dropped here.
  state.operation = Operation::Idle;
  state.operation_version.clear();
  state.operation_record.reset();
  record->publish(result);
}

runtime::Task<std::expected<void, std::string>> UpdateController::run_update_operation(
    bool manual) {
  // Keeps the controller alive across the suspensions below, including those inside lead_check,
  // which takes no reference of its own.
  auto self = shared_from_this();
  std::shared_ptr<UpdateOperationShared> joined;
  std::shared_ptr<UpdateOperationShared> led;
  {
    std::lock_guard lock(state_mutex_);
    if (state_.operation == Operation::Checking) {
      // Only the pointer is taken under the mutex; the wait happens after the block, because the
      // leader needs the same mutex to finish.
      joined = state_.operation_record;
    } else if (state_.operation == Operation::Idle && (state_.status == UpdateStatus::NoUpdate ||
                                                       state_.status == UpdateStatus::Available)) {
      led = std::make_shared<UpdateOperationShared>();
      state_.operation = Operation::Checking;
      state_.operation_record = led;
    }
  }
  std::expected<void, std::string> result;
  if (led) {
    result = co_await lead_check(std::move(led));
  } else if (joined) {
    const OperationResult shared = co_await joined->wait();
    if (!shared) result = std::unexpected(shared.error());
  } else {
    // Reached during an install or restart, and also when idle with an update that is deferred,
    // installing or awaiting its restart: a check there could replace the handle the pending work
    // depends on.
    result = std::unexpected(std::string(busy_text));
  }
  // An automatic check reports success even when it failed or was refused; only a manual one
  // passes the error on.
  if (!manual) co_return std::expected<void, std::string>{};
  co_return result;
}

runtime::Task<std::expected<void, std::string>> UpdateController::lead_check(
    std::shared_ptr<UpdateOperationShared> record) {
  // The previous operation turns Idle just before it releases this lock, so a new leader can
  // arrive in between and has to wait here.
  auto operation = co_await operation_lock_.lock();
  const UpdateCheckResult checked = co_await backend_->begin_update_check();
  std::expected<void, std::string> result;
  if (!checked) {
    // A failed check leaves status, handle and revision as they were, so an update found earlier
    // can still be installed.
    result = std::unexpected(checked.error());
  } else if (*checked == nullptr) {
    std::lock_guard lock(state_mutex_);
    move_to(state_, UpdateStatus::NoUpdate, nullptr);
  } else {
    const UpdateInfo info = (*checked)->read_update_info();
    {
      std::lock_guard lock(state_mutex_);
      move_to(state_, UpdateStatus::Available, *checked);
    }
    // The status is stored before the event goes out, so a listener that asks for a snapshot can
    // find the update. If emitting fails the check reports an error, yet the update stays
    // Available.
    auto emitted = backend_->emit_update_available(info);
    if (!emitted) result = std::unexpected(std::move(emitted.error()));
  }
  {
    std::lock_guard lock(state_mutex_);
    finish_operation(state_, record,
                     result ? OperationResult{} : OperationResult(std::unexpected(result.error())));
  }
  operation.unlock();
  co_return result;
}

runtime::Task<std::expected<UpdateInstallOutcome, std::string>>
UpdateController::request_update_install(std::string version) {
  auto self = shared_from_this();
  std::shared_ptr<UpdateOperationShared> joined;
  std::shared_ptr<UpdateOperationShared> led;
  std::shared_ptr<const UpdateHandle> handle;
  // This answer stands unless a case below replaces it, which covers a running check, a pending
  // restart and the Installing status.
  std::expected<UpdateInstallOutcome, std::string> answer = std::unexpected(std::string(busy_text));
  {
    std::lock_guard lock(state_mutex_);
    if (state_.operation == Operation::Installing) {
      // Joining depends on the version: with 1.4.0 installing, a second request for 1.4.0 waits
      // for the same result, while one for 1.5.0 gets the changed-version error.
      if (version == state_.operation_version) {
        joined = state_.operation_record;
      } else {
        answer = std::unexpected(changed_version_text(version, state_.operation_version));
      }
    } else if (state_.operation == Operation::Idle) {
      switch (state_.status) {
        case UpdateStatus::NoUpdate:
          answer = std::unexpected(std::string(no_checked_update_text));
          break;
        case UpdateStatus::Installing:
          break;
        case UpdateStatus::Available:
        case UpdateStatus::DeferredUntilReminder:
        case UpdateStatus::InstalledAwaitingRestart: {
          const UpdateInfo info = state_.handle->read_update_info();
          // The caller names the version it was shown. If a check has since found another one, the
          // request is refused rather than installing something the caller did not ask for.
          if (version != info.version) {
            answer = std::unexpected(changed_version_text(version, info.version));
          } else if (state_.status == UpdateStatus::DeferredUntilReminder) {
            answer = UpdateInstallOutcome::DeferredUntilReminder;
          } else if (state_.status == UpdateStatus::InstalledAwaitingRestart) {
            answer = UpdateInstallOutcome::RestartDeferred;
          } else if (!state_.reminders_on_screen.empty()) {
            // Nothing is installed yet; take_work_after_reminder picks this status up when the
            // last reminder closes.
            move_to(state_, UpdateStatus::DeferredUntilReminder, state_.handle);
            answer = UpdateInstallOutcome::DeferredUntilReminder;
          } else {
            handle = state_.handle;
            led = std::make_shared<UpdateOperationShared>();
            // Status, operation, version and record change in one locked step, so no other request
            // can see a half-claimed install.
            move_to(state_, UpdateStatus::Installing, handle);
            state_.operation = Operation::Installing;
            state_.operation_version = version;
            state_.operation_record = led;
          }
          break;
        }
      }
    }
  }
  if (led) co_return co_await run_update_install(std::move(handle), std::move(led));
  if (joined) {
    const OperationResult shared = co_await joined->wait();
    co_return install_answer(shared);
  }
  co_return answer;
}

runtime::Task<std::expected<UpdateInstallOutcome, std::string>>
UpdateController::run_update_install(std::shared_ptr<const UpdateHandle> handle,
                                     std::shared_ptr<UpdateOperationShared> record) {
  auto self = shared_from_this();
  // The caller has already claimed the operation and set the Installing status; this coroutine has
  // to end in finish_operation to release both.
  auto operation = co_await operation_lock_.lock();
  const std::expected<void, std::string> installed = co_await handle->begin_update_install();
  std::expected<UpdateInstallOutcome, std::string> answer;
  {
    std::lock_guard lock(state_mutex_);
    if (!installed) {
      move_to(state_, UpdateStatus::Available, handle);
      // Has to follow move_to, which clears the error. Going back to Available with the same
      // handle lets the install be tried again.
      state_.error = installed.error();
      answer = std::unexpected(installed.error());
    } else if (!state_.reminders_on_screen.empty()) {
      move_to(state_, UpdateStatus::InstalledAwaitingRestart, handle);
      answer = UpdateInstallOutcome::RestartDeferred;
    } else {
      move_to(state_, UpdateStatus::NoUpdate, nullptr);
      backend_->restart_application();
      answer = UpdateInstallOutcome::RestartRequested;
    }
    finish_operation(
        state_, record,
        answer ? OperationResult(*answer) : OperationResult(std::unexpected(answer.error())));
  }
  operation.unlock();
  co_return answer;
}

std::optional<UpdateSnapshot> UpdateController::read_update_snapshot() const {
  std::lock_guard lock(state_mutex_);
  // Without an update there is no handle to read, so the revision is not reported either.
  if (state_.status == UpdateStatus::NoUpdate) return std::nullopt;
  return UpdateSnapshot{.update = state_.handle->read_update_info(),
                        .install_status = state_.status,
                        .error = state_.error,
                        .revision = state_.revision};
}

void UpdateController::note_reminder_started(const records::Uuid& id) {
  std::lock_guard lock(state_mutex_);
  // A repeated start adds nothing, so a single finish is enough to clear that reminder.
  if (std::ranges::find(state_.reminders_on_screen, id) == state_.reminders_on_screen.end()) {
    state_.reminders_on_screen.push_back(id);
  }
}

std::optional<UpdateController::WorkAfterReminder> UpdateController::take_work_after_reminder(
    const records::Uuid& id) {
  std::lock_guard lock(state_mutex_);
  auto& on_screen = state_.reminders_on_screen;
  const auto found = std::ranges::find(on_screen, id);
  // An unknown or already finished id yields no work, so finishing twice cannot start an install
  // twice.
  if (found == on_screen.end()) return std::nullopt;
  on_screen.erase(found);
  // While an operation runs, nothing is handed out: an install or restart under way looks at the
  // reminder list itself before restarting.
  if (!on_screen.empty() || state_.operation != Operation::Idle) return std::nullopt;
  if (state_.status == UpdateStatus::DeferredUntilReminder) {
    auto record = std::make_shared<UpdateOperationShared>();
    // Claims the install just as request_update_install does, so a request for this version made
    // meanwhile joins the record.
    move_to(state_, UpdateStatus::Installing, state_.handle);
    state_.operation = Operation::Installing;
    state_.operation_version = state_.handle->read_update_info().version;
    state_.operation_record = record;
    return WorkAfterReminder{
        .kind = WorkAfterReminder::Kind::Install, .handle = state_.handle, .record = record};
  }
  if (state_.status == UpdateStatus::InstalledAwaitingRestart) {
    // No record is set: requests that arrive during a restart are answered as busy rather than
    // joined.
    state_.operation = Operation::Restarting;
    return WorkAfterReminder{
        .kind = WorkAfterReminder::Kind::Restart, .handle = nullptr, .record = nullptr};
  }
  return std::nullopt;
}

void UpdateController::note_reminder_finished(const records::Uuid& id) {
  auto work = take_work_after_reminder(id);
  if (!work) return;
  runtime::spawn_detached(*runtime_, run_work_after_reminder(shared_from_this(), std::move(*work)));
}

// The detached task holds the controller from its first step on.
runtime::Task<> UpdateController::run_work_after_reminder(std::shared_ptr<UpdateController> self,
                                                          WorkAfterReminder work) {
  if (work.kind == WorkAfterReminder::Kind::Restart) {
    co_await self->run_restart_step();
    co_return;
  }
  const auto installed =
      co_await self->run_update_install(std::move(work.handle), std::move(work.record));
  // No caller awaits this detached task, so a failure is reported as a warning as well as being
  // stored in the state.
  if (!installed) {
    self->warnings_->report_update_warning(std::string(install_warning_prefix) + installed.error());
  }
}

// A reminder that appeared while the restart waited for the operation lock
// defers it again: its close yields the restart once more.
runtime::Task<> UpdateController::run_restart_step() {
  auto operation = co_await operation_lock_.lock();
  {
    std::lock_guard lock(state_mutex_);
    // Idle is set even when the restart is put off; left at Restarting, the next reminder's close
    // would hand out no work. The status then stays InstalledAwaitingRestart.
    state_.operation = Operation::Idle;
    if (state_.reminders_on_screen.empty()) {
      move_to(state_, UpdateStatus::NoUpdate, nullptr);
      backend_->restart_application();
    }
  }
  operation.unlock();
}

}  // namespace pelmoranth::updates
