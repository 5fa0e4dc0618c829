// The update controller as start-up builds it, one function per step. setup.cpp calls only these,
// so the controller's construction, registration and background work stay together here.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "panel/reminder_update_hook.hpp"
#include "runtime/registry.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "tray/tray.hpp"
#include "updates/controller.hpp"

namespace pelmoranth::app::pending {

// ---- the update controller ---------------------------------------------------------------------
using UpdateControllerSlot = std::shared_ptr<updates::UpdateController>;

// Step 13: the controller over an update backend wrapping the application handle; its warnings
// go to the dashboard of `state`.
[[nodiscard]] UpdateControllerSlot new_update_controller(
    const shell::ShellHandle& app, std::shared_ptr<state::AppStateService> state);
// The update controller's warnings, recorded in `state` and emitted to "main" like every other
// warning; a failed emit is a line on standard error.
[[nodiscard]] std::shared_ptr<updates::UpdateWarnings> new_dashboard_update_warnings(
    std::shared_ptr<state::AppStateService> state, std::shared_ptr<runtime::EventEmitter> events);
// Step 14: what the reminder panel tells the controller about reminders on screen.
[[nodiscard]] std::shared_ptr<panel::ReminderUpdateHook> new_reminder_update_hook(
    const UpdateControllerSlot& controller);
// Step 19, second registration: the action of "Check for Updates" (spawn_tray_update_check); a
// failed check becomes a warning of `state`.
[[nodiscard]] tray::CheckUpdatesHook::Action tray_update_check_action(
    const shell::ShellHandle& app, std::shared_ptr<state::AppStateService> state,
    const UpdateControllerSlot& controller);
// Step 19, third registration: "update controller is already managed" when taken.
[[nodiscard]] std::expected<void, std::string> manage_update_controller(
    runtime::ServiceRegistry& registry, const UpdateControllerSlot& controller);
// Step 26, second task: the quiet update check (run_startup_update_check).
void spawn_startup_update_check(const shell::ShellHandle& app,
                                const UpdateControllerSlot& controller);

}  // namespace pelmoranth::app::pending
