// The update controller: the one owner of what the program knows about an
// update (the release the last check found, whether its install runs, waits for
// the reminders on screen or waits to restart, the last install failure and a
// revision counter for stale dashboard reads). It runs one update operation at
// a time: a caller asking for the running operation with the same aim joins it
// and shares its result, any other overlap is refused. Locks, outermost first:
// the operation lock (held across each check, install and restart), the plain
// state lock (short sections only, never across a wait), a running operation's
// record mutex. Under the state lock it calls only the handle's
// read_update_info and the backend's restart, so the reminder panel may call
// its hook while holding locks of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel/reminder_update_hook.hpp"
#include "records/dashboard.hpp"
#include "records/uuid.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/services.hpp"
#include "updates/backend.hpp"

namespace pelmoranth::updates {

using records::UpdateInstallOutcome;

inline constexpr std::string_view busy_text = "update operation is already in progress";
inline constexpr std::string_view no_checked_update_text = "no checked update is available";
inline constexpr std::string_view install_warning_prefix = "Update installation failed: ";

// "available update changed from <requested> to <held>".
[[nodiscard]] std::string changed_version_text(std::string_view requested, std::string_view held);

enum class UpdateStatus {
  NoUpdate,
  Available,
  DeferredUntilReminder,
  Installing,
  InstalledAwaitingRestart
};

// What get_available_update shows; none while no update is known.
struct UpdateSnapshot {
  UpdateInfo update;
  UpdateStatus install_status = UpdateStatus::Available;
  std::optional<std::string> error;
  std::uint64_t revision = 0;

  friend bool operator==(const UpdateSnapshot&, const UpdateSnapshot&) = default;
};

// The meeting point of one running check or install and the callers that joined
// it. Its result is written once; every waiter receives its own copy.
class UpdateOperationShared;

class UpdateController;

// No update known, no error, idle, revision 0, no reminder on screen. Cannot
// fail.
[[nodiscard]] std::shared_ptr<UpdateController> new_update_controller(
    std::shared_ptr<UpdateBackend> backend);

class UpdateController : public std::enable_shared_from_this<UpdateController> {
 public:
  // One update check. With `manual` false every failure (refusal, facility
  // error, emit error, a joined check's error) is answered as success; the
  // state effects still happen.
  [[nodiscard]] runtime::Task<std::expected<void, std::string>> run_update_operation(bool manual);

  // The body of install_update for the version the page names.
  [[nodiscard]] runtime::Task<std::expected<UpdateInstallOutcome, std::string>>
  request_update_install(std::string version);

  [[nodiscard]] std::optional<UpdateSnapshot> read_update_snapshot() const;

  // The reminder `id` is on screen. Several may be (a preview can overtake a
  // scheduled reminder): deferred work waits until the last of them has closed.
  void note_reminder_started(const records::Uuid& id);

  // What the close of the reminder `id` releases: an install that waited for
  // it, or the restart.
  struct WorkAfterReminder;
  [[nodiscard]] std::optional<WorkAfterReminder> take_work_after_reminder(const records::Uuid& id);

  // The body of the detached task that the close of the last reminder starts. A
  // failed install is returned as its text (the caller turns it into the
  // application warning).
  [[nodiscard]] runtime::Task<std::expected<void, std::string>> run_work_after_reminder(
      WorkAfterReminder work);

 private:
  enum class Operation { Idle, Checking, Installing, Restarting };
  struct State {
    UpdateStatus status = UpdateStatus::NoUpdate;
    std::shared_ptr<const UpdateHandle> handle;  // of every status but NoUpdate
    std::optional<std::string> error;
    Operation operation = Operation::Idle;
    std::string operation_version;  // of Installing
    std::shared_ptr<UpdateOperationShared> operation_record;
    std::uint64_t revision = 0;
    std::vector<records::Uuid> reminders_on_screen;
  };

  friend struct UpdateControllerTestAccess;
  friend std::shared_ptr<UpdateController> new_update_controller(
      std::shared_ptr<UpdateBackend> backend);
  explicit UpdateController(std::shared_ptr<UpdateBackend> backend)
      : backend_(std::move(backend)) {}

  runtime::Task<std::expected<void, std::string>> lead_check(
      std::shared_ptr<UpdateOperationShared> record);
  runtime::Task<std::expected<UpdateInstallOutcome, std::string>> run_update_install(
      std::shared_ptr<const UpdateHandle> handle, std::shared_ptr<UpdateOperationShared> record);
  runtime::Task<> run_restart_step();
  static void raise_revision(State& state);
  static void move_to(State& state, UpdateStatus status,
                      std::shared_ptr<const UpdateHandle> handle);
  void finish_operation(State& state, const std::shared_ptr<UpdateOperationShared>& record,
                        std::expected<std::optional<UpdateInstallOutcome>, std::string> result);

  const std::shared_ptr<UpdateBackend> backend_;
  mutable std::mutex state_mutex_;
  State state_;
  runtime::AsyncMutex operation_lock_;
};

struct UpdateController::WorkAfterReminder {
  enum class Kind { Install, Restart };
  Kind kind = Kind::Install;
  std::shared_ptr<const UpdateHandle> handle;
  std::shared_ptr<UpdateOperationShared> record;
};

// The reminder panel's port into the controller. A close that releases deferred
// work starts it as a detached task on the runtime and returns at once; an
// install that waited for a reminder and failed becomes the warning "Update
// installation failed: <text>", recorded with the application state (when it is
// registered) and emitted to the window "main".
class UpdateReminderHook final : public panel::ReminderUpdateHook {
 public:
  UpdateReminderHook(runtime::Services app, std::shared_ptr<UpdateController> controller)
      : app_(std::move(app)), controller_(std::move(controller)) {}

  void note_reminder_started(const records::Uuid& id) override;
  void handle_reminder_finished_for_update(const records::Uuid& id) override;

 private:
  runtime::Services app_;
  std::shared_ptr<UpdateController> controller_;
};

}  // namespace pelmoranth::updates
