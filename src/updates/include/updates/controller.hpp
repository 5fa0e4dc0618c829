// The update controller: the one owner of what the program knows about an
// update (the release the last check found, whether its install runs, waits for
// the reminders on screen or waits to restart, the last install failure and a
// revision counter for stale dashboard reads). It runs one update operation at
// a time: a caller asking for the running operation with the same aim joins it
// and shares its result, any other overlap is refused. Locks, outermost first:
// the operation lock (held across each check, install and restart), the plain
// state lock (short sections only, never across a wait), a running operation's
// record mutex. Under the state lock it calls only the handle's
// read_update_info and the backend's restart, so whoever reports reminders to it
// may do so while holding locks of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/dashboard.hpp"
#include "records/uuid.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"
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

// No update known, no error, idle, revision 0, no reminder on screen. The work
// that the close of the last reminder releases runs on `runtime`; a deferred
// install that fails there is reported to `warnings`. Cannot fail.
[[nodiscard]] std::shared_ptr<UpdateController> new_update_controller(
    std::shared_ptr<UpdateBackend> backend, std::shared_ptr<runtime::Runtime> runtime,
    std::shared_ptr<UpdateWarnings> warnings);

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
  // The reminder `id` ended, failed or was replaced by a preview. When it was
  // the last on screen, the install that waited for it, or the restart, starts
  // as a detached task and this returns at once; an install that fails there
  // becomes the warning "Update installation failed: <text>".
  void note_reminder_finished(const records::Uuid& id);

 private:
  // What the close of the last reminder releases: an install that waited for
  // it, or the restart.
  struct WorkAfterReminder;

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
      std::shared_ptr<UpdateBackend> backend, std::shared_ptr<runtime::Runtime> runtime,
      std::shared_ptr<UpdateWarnings> warnings);
  UpdateController(std::shared_ptr<UpdateBackend> backend,
                   std::shared_ptr<runtime::Runtime> runtime,
                   std::shared_ptr<UpdateWarnings> warnings)
      : backend_(std::move(backend)),
        runtime_(std::move(runtime)),
        warnings_(std::move(warnings)) {}

  runtime::Task<std::expected<void, std::string>> lead_check(
      std::shared_ptr<UpdateOperationShared> record);
  runtime::Task<std::expected<UpdateInstallOutcome, std::string>> run_update_install(
      std::shared_ptr<const UpdateHandle> handle, std::shared_ptr<UpdateOperationShared> record);
  runtime::Task<> run_restart_step();
  std::optional<WorkAfterReminder> take_work_after_reminder(const records::Uuid& id);
  static runtime::Task<> run_work_after_reminder(std::shared_ptr<UpdateController> self,
                                                 WorkAfterReminder work);
  static void raise_revision(State& state);
  static void move_to(State& state, UpdateStatus status,
                      std::shared_ptr<const UpdateHandle> handle);
  void finish_operation(State& state, const std::shared_ptr<UpdateOperationShared>& record,
                        std::expected<std::optional<UpdateInstallOutcome>, std::string> result);

  const std::shared_ptr<UpdateBackend> backend_;
  const std::shared_ptr<runtime::Runtime> runtime_;
  const std::shared_ptr<UpdateWarnings> warnings_;
  mutable std::mutex state_mutex_;
  State state_;
  runtime::AsyncMutex operation_lock_;
};

}  // namespace pelmoranth::updates
