/*
 * Builds the update controller and links it to the tray, the reminder panel, the service registry
 * and the start-up check. One shared controller is passed through these functions, and both kinds
 * of check call its run_update_operation in detached tasks. The flag tells them apart: true for
 * the tray, whose failures are reported, and false for start-up.
 */
#include "pending_services.hpp"

#include "updates/facility.hpp"

namespace pelmoranth::app::pending {

namespace {

// Takes the services and the controller by value, so the frame keeps them while the check is
// awaited.
runtime::Task<> run_tray_update_check(runtime::Services app,
                                      std::shared_ptr<updates::UpdateController> controller) {
  auto checked = co_await controller->run_update_operation(true);
  if (!checked)
    tray::report_tray_action_warning(app, "failed to check for updates", checked.error());
}

runtime::Task<> run_startup_update_check(std::shared_ptr<updates::UpdateController> controller) {
  // A quiet check: its failures are not reported.
  auto checked = co_await controller->run_update_operation(false);
  static_cast<void>(checked);
}

}  // namespace

UpdateControllerSlot new_update_controller(const shell::ShellHandle& app) {
  return updates::new_update_controller(updates::make_update_backend(
      {.app = app.services(),
       .settings = updates::facility_settings(app.context()),
       // The launcher link the desktop and login entries name, which now points at the new
       // version, whatever path this copy was started by.
       .restart = [app](const std::filesystem::path& launcher) {
         app.request_restart(launcher);
       }}));
}

std::shared_ptr<panel::ReminderUpdateHook> new_reminder_update_hook(
    const shell::ShellHandle& app, const UpdateControllerSlot& controller) {
  return std::make_shared<updates::UpdateReminderHook>(app.services(), controller);
}

tray::CheckUpdatesHook::Action tray_update_check_action(const shell::ShellHandle& app,
                                                        const UpdateControllerSlot& controller) {
  // Captures copies, since the action is run later, possibly many times; each run spawns a new
  // task and returns without waiting.
  return [services = app.services(), controller] {
    runtime::spawn_detached(*services.runtime, run_tray_update_check(services, controller));
  };
}

std::expected<void, std::string> manage_update_controller(runtime::ServiceRegistry& registry,
                                                          const UpdateControllerSlot& controller) {
  // A refused registration becomes an error, so the caller learns that this controller is not the
  // registered one.
  if (!registry.manage(controller)) {
    return std::unexpected(std::string("update controller is already managed"));
  }
  return {};
}

void spawn_startup_update_check(const shell::ShellHandle& app,
                                const UpdateControllerSlot& controller) {
  runtime::spawn_detached(*app.services().runtime, run_startup_update_check(controller));
}

}  // namespace pelmoranth::app::pending
