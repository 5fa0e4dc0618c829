// ReminderPanelController: drives the reminder panel through its phases: shows the window, sends
// one animation command per phase, steps the phases on timers, begins the exit after an answer and
// finishes the reminder when the page reports its walk-out is over (or 5 s after it began).
// Its plain mutex comes after the scheduler lock and before the application state's; under it only
// the scheduler's due-check lock may be taken. It never calls the update hook, the listener or a
// scheduler refresh while holding it, and never waits for the scheduler lock. The scheduler holds
// the controller as its presenter, so the controller holds the scheduler only weakly.
#pragma once

#include "panel/reminder_update_hook.hpp"
#include "panel/reminder_window.hpp"
#include "records/dashboard.hpp"
#include "runtime/services.hpp"
#include "scheduler/scheduler.hpp"
#include "state/app_state.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace pelmoranth::panel {

// A page may repeat "reminder-panel-hidden" thousands of times; such stale events are written to
// standard error once per burst: the first one, then, this long after it, how many followed.
inline constexpr std::chrono::seconds stale_hide_burst{1};

class ReminderPanelController final : public scheduler::ReminderPresenter,
                                      public std::enable_shared_from_this<ReminderPanelController> {
 public:
  using Result = std::expected<void, std::string>;

  // `scheduler` is told when a reminder closes or fails, so that it re-arms.
  ReminderPanelController(runtime::Services app, std::shared_ptr<state::AppStateService> state,
                          const std::shared_ptr<scheduler::SchedulerService>& scheduler,
                          std::shared_ptr<ReminderWindow> window,
                          std::shared_ptr<scheduler::SchedulerListener> listener,
                          std::shared_ptr<ReminderUpdateHook> update_hook);

  // Start-up: creates the hidden window and installs the panel-hidden listener.
  Result prepare_reminder_panel();
  Result present_reminder_panel(const records::Uuid& id);
  // A preview replaces the open reminder `old_id` in the same window.
  Result replace_reminder_panel(const records::Uuid& old_id, const records::Uuid& new_id);
  // After the state moved the reminder to HidingHud: sends it and, 160 ms later, the walk-out.
  Result begin_reminder_exit(const records::Uuid& id);
  // The body of the "reminder-panel-hidden" listener; the scheduler re-arms once it closed.
  void handle_reminder_panel_hidden_payload(std::string_view payload_json);

  Result refresh_visible_reminder();
  Result reposition_visible_reminder();

  // ReminderPresenter: failures go to standard error.
  void present(const records::Uuid& reminder_id) override;
  void reposition_visible() override;
  void refresh_visible() override;

 private:
  Result handle_reminder_panel_hidden(const records::Uuid& id);
  Result install_hidden_listener_once();
  Result emit_command(const records::ReminderAnimationCommand& command);
  void schedule_phase_advance(const records::ReminderAnimationCommand& command,
                              std::uint64_t generation);
  void run_phase_advance(const records::Uuid& id, records::ReminderPanelPhase expected,
                         std::uint64_t generation);
  void run_hidden_deadline(const records::Uuid& id, std::uint64_t generation);
  // What a reported failure leaves behind: its warning and the generation it ended.
  struct Failure {
    std::string warning;
    std::uint64_t generation = 0;
  };
  Failure report_reminder_panel_failure(const records::Uuid& id, const std::string& message);
  void clean_up_after_failure(const records::Uuid& id, std::uint64_t generation);
  // Hides the window for the run `generation`. The hide hops to the main thread outside the
  // mutex, so a run that began meanwhile is shown again afterwards.
  Result hide_window_for_run(std::uint64_t generation);
  std::string abort_reminder_presentation(const records::Uuid& id, const std::string& message);
  void abort_detached(const records::Uuid& id, const std::string& message);
  void notify_listener_detached();
  void invalidate_reminder_delivery();
  void reconcile_reminder_exit();
  void run_after(std::chrono::milliseconds delay, std::move_only_function<void()> step);
  void report_stale_hide(const std::string& reason);
  void end_stale_hide_burst();

  const runtime::Services app_;
  const std::shared_ptr<state::AppStateService> state_;
  const std::weak_ptr<scheduler::SchedulerService> scheduler_;
  const std::shared_ptr<ReminderWindow> window_;
  const std::shared_ptr<scheduler::SchedulerListener> listener_;
  const std::shared_ptr<ReminderUpdateHook> update_hook_;

  std::mutex mutex_;
  std::uint64_t generation_ = 0;

  std::mutex installer_mutex_;
  bool hidden_listener_installed_ = false;

  std::mutex stale_mutex_;
  bool stale_burst_open_ = false;
  std::uint64_t stale_hides_ignored_ = 0;
};

}  // namespace pelmoranth::panel
