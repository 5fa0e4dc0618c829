// The update controller as start-up wires it: built over the one update backend, told of the
// reminders on screen, registered, behind "Check for Updates" and run once quietly at start.
// setup.cpp calls only these, so everything that ties the controller to the rest of the program
// stays together here.
#pragma once

#include <memory>
#include <string>

#include "panel/reminder_update_hook.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "tray/tray.hpp"
#include "updates/controller.hpp"
#include "updates/facility.hpp"

namespace pelmoranth::app::update_wiring {

using UpdateControllerSlot = std::shared_ptr<updates::UpdateController>;

// The controller over the update backend of `settings`; the backend restarts through the
// application handle once an install is done, and the controller's warnings reach the dashboard
// of `state`.
[[nodiscard]] UpdateControllerSlot new_update_controller(
    const shell::ShellHandle& app, std::shared_ptr<state::AppStateService> state,
    updates::FacilitySettings settings);
// The update controller's warnings, recorded in `state` and emitted to "main" like every other
// warning; a failed emit is a line on standard error.
[[nodiscard]] std::shared_ptr<updates::UpdateWarnings> new_dashboard_update_warnings(
    std::shared_ptr<state::AppStateService> state, std::shared_ptr<runtime::EventEmitter> events);
// What the reminder panel tells the controller about reminders on screen, so that an install
// waits until the user is not in the middle of a reminder.
[[nodiscard]] std::shared_ptr<panel::ReminderUpdateHook> new_reminder_update_hook(
    const UpdateControllerSlot& controller);
// The action of "Check for Updates": a check in the background, whose failure becomes a warning
// of `state`, since the user asked for it and waits for an answer.
[[nodiscard]] tray::CheckUpdatesHook::Action tray_update_check_action(
    const shell::ShellHandle& app, std::shared_ptr<state::AppStateService> state,
    const UpdateControllerSlot& controller);
// The check every start makes by itself. It is quiet: the user did not ask for it, so a failure
// is not reported.
void spawn_startup_update_check(const shell::ShellHandle& app,
                                const UpdateControllerSlot& controller);

}  // namespace pelmoranth::app::update_wiring
