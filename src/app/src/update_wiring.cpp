#include "update_wiring.hpp"

#include "state/application_warning.hpp"

namespace pelmoranth::app::update_wiring {

namespace {

class DashboardUpdateWarnings final : public updates::UpdateWarnings {
 public:
  DashboardUpdateWarnings(std::shared_ptr<state::AppStateService> state,
                          std::shared_ptr<runtime::EventEmitter> events)
      : state_(std::move(state)), events_(std::move(events)) {}

  void report_update_warning(const std::string& text) override {
    state::record_and_show_warning(*state_, *events_, text,
                                   state::WriteErrorLine{"failed to emit updater warning: "});
  }

 private:
  std::shared_ptr<state::AppStateService> state_;
  std::shared_ptr<runtime::EventEmitter> events_;
};

class ControllerReminderHook final : public panel::ReminderUpdateHook {
 public:
  explicit ControllerReminderHook(UpdateControllerSlot controller)
      : controller_(std::move(controller)) {}

  void note_reminder_started(const records::Uuid& id) override {
    controller_->note_reminder_started(id);
  }
  void handle_reminder_finished_for_update(const records::Uuid& id) override {
    controller_->note_reminder_finished(id);
  }

 private:
  UpdateControllerSlot controller_;
};

runtime::Task<> run_tray_update_check(runtime::Services app,
                                      std::shared_ptr<state::AppStateService> state,
                                      std::shared_ptr<updates::UpdateController> controller) {
  auto checked = co_await controller->run_update_operation(true);
  if (!checked) {
    tray::report_tray_action_warning(*state, *app.events, "failed to check for updates",
                                     checked.error());
  }
}

runtime::Task<> run_startup_update_check(std::shared_ptr<updates::UpdateController> controller) {
  // A quiet check: its failures are not reported.
  auto checked = co_await controller->run_update_operation(false);
  static_cast<void>(checked);
}

}  // namespace

UpdateControllerSlot new_update_controller(const shell::ShellHandle& app,
                                           std::shared_ptr<state::AppStateService> state,
                                           updates::FacilitySettings settings) {
  const auto services = app.services();
  auto backend = updates::make_update_backend(
      {.events = services.events,
       .settings = std::move(settings),
       // The launcher link the desktop and login entries name, which now points at the new
       // version, whatever path this copy was started by.
       .restart = [app](const std::filesystem::path& launcher) { app.request_restart(launcher); }});
  return updates::new_update_controller(
      std::move(backend), services.runtime,
      new_dashboard_update_warnings(std::move(state), services.events));
}

std::shared_ptr<updates::UpdateWarnings> new_dashboard_update_warnings(
    std::shared_ptr<state::AppStateService> state, std::shared_ptr<runtime::EventEmitter> events) {
  return std::make_shared<DashboardUpdateWarnings>(std::move(state), std::move(events));
}

std::shared_ptr<panel::ReminderUpdateHook> new_reminder_update_hook(
    const UpdateControllerSlot& controller) {
  return std::make_shared<ControllerReminderHook>(controller);
}

tray::CheckUpdatesHook::Action tray_update_check_action(
    const shell::ShellHandle& app, std::shared_ptr<state::AppStateService> state,
    const UpdateControllerSlot& controller) {
  return [services = app.services(), state = std::move(state), controller] {
    runtime::spawn_detached(*services.runtime, run_tray_update_check(services, state, controller));
  };
}

void spawn_startup_update_check(const shell::ShellHandle& app,
                                const UpdateControllerSlot& controller) {
  runtime::spawn_detached(*app.services().runtime, run_startup_update_check(controller));
}

}  // namespace pelmoranth::app::update_wiring
