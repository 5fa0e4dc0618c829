/*
 * Ties the update controller to the rest of the program through small adapters and detached tasks.
 * Warnings go from the controller to the state and the events, reminder starts and ends go from
 * the panel to the controller, and a restart request goes from the backend to the shell. Nobody
 * awaits a check, so each task must deal with its own result: the one from the tray reports a
 * failure, the one at start drops it.
 */
#include "update_wiring.hpp"

#include "state/application_warning.hpp"

namespace pelmoranth::app::update_wiring {

namespace {

class DashboardUpdateWarnings final : public updates::UpdateWarnings {
 public:
  DashboardUpdateWarnings(std::shared_ptr<state::AppStateService> state,
                          std::shared_ptr<runtime::EventEmitter> events)
      : state_(std::move(state)), events_(std::move(events)) {}

  // Returns nothing, so a failed emit does not come back to the controller; the given prefix
  // introduces the error line written instead.
  void report_update_warning(const std::string& text) override {
    state::record_and_show_warning(*state_, *events_, text,
                                   state::WriteErrorLine{"failed to emit updater warning: "});
  }

 private:
  std::shared_ptr<state::AppStateService> state_;
  std::shared_ptr<runtime::EventEmitter> events_;
};

// Forwards the panel's two notices to the controller under the same reminder id, so a start can be
// matched with its finish. It owns a share of the controller, which therefore lives at least as
// long as the hook.
class ControllerReminderHook final : public panel::ReminderUpdateHook {
 public:
  explicit ControllerReminderHook(std::shared_ptr<updates::UpdateController> controller)
      : controller_(std::move(controller)) {}

  void note_reminder_started(const records::Uuid& id) override {
    controller_->note_reminder_started(id);
  }
  void handle_reminder_finished_for_update(const records::Uuid& id) override {
    controller_->note_reminder_finished(id);
  }

 private:
  std::shared_ptr<updates::UpdateController> controller_;
};

// The shared pointers are taken by value so that the coroutine keeps the services alive until the
// check ends. References could dangle, because the task is detached and the caller returns without
// waiting.
runtime::Task<> run_tray_update_check(std::shared_ptr<runtime::EventEmitter> events,
                                      std::shared_ptr<state::AppStateService> state,
                                      std::shared_ptr<updates::UpdateController> controller) {
  // Passes true where the check at start passes false; both go through the same controller
  // operation.
  auto checked = co_await controller->run_update_operation(true);
  if (!checked) {
    tray::report_tray_action_warning(*state, *events, "failed to check for updates",
                                     checked.error());
  }
}

runtime::Task<> run_startup_update_check(std::shared_ptr<updates::UpdateController> controller) {
  // A quiet check: its failures are not reported.
  auto checked = co_await controller->run_update_operation(false);
  static_cast<void>(checked);
}

}  // namespace

std::shared_ptr<updates::UpdateBackend> new_update_backend(const shell::ShellHandle& app,
                                                           updates::FacilitySettings settings) {
  return updates::make_update_backend(
      {.events = app.services().events,
       .settings = std::move(settings),
       // The launcher link the desktop and login entries name, which now points at the new
       // version, whatever path this copy was started by.
       // The backend goes with the shell that owns it, so it holds the shell weakly.
       .restart = [app = shell::WeakShellHandle(app)](const std::filesystem::path& launcher) {
         // Once the shell is gone the lock gives nothing and the restart request is dropped. A
         // strong handle here would make the shell and the backend it owns keep each other alive.
         if (const auto live = app.lock()) live->request_restart(launcher);
       }});
}

std::shared_ptr<updates::UpdateWarnings> new_dashboard_update_warnings(
    std::shared_ptr<state::AppStateService> state, std::shared_ptr<runtime::EventEmitter> events) {
  return std::make_shared<DashboardUpdateWarnings>(std::move(state), std::move(events));
}

std::shared_ptr<panel::ReminderUpdateHook> new_reminder_update_hook(
    std::shared_ptr<updates::UpdateController> controller) {
  return std::make_shared<ControllerReminderHook>(std::move(controller));
}

tray::CheckUpdatesHook::Action tray_update_check_action(
    std::shared_ptr<runtime::Runtime> runtime, std::shared_ptr<runtime::EventEmitter> events,
    std::shared_ptr<state::AppStateService> state,
    std::shared_ptr<updates::UpdateController> controller) {
  // The pointers are moved into the action once but copied into the task on every call, so the
  // action can be used again and each check holds its own shares.
  return [runtime = std::move(runtime), events = std::move(events), state = std::move(state),
          controller = std::move(controller)] {
    runtime::spawn_detached(*runtime, run_tray_update_check(events, state, controller));
  };
}

void spawn_startup_update_check(runtime::Runtime& runtime,
                                std::shared_ptr<updates::UpdateController> controller) {
  // The only share this function has is moved into the task, which then keeps the controller alive
  // by itself.
  runtime::spawn_detached(runtime, run_startup_update_check(std::move(controller)));
}

}  // namespace pelmoranth::app::update_wiring
