// The update controller as start-up wires it: built over the one update backend, told of the
// reminders on screen, behind "Check for Updates" and run once quietly at start. wiring.cpp and
// setup.cpp call only these, so everything that ties the controller to the rest of the program
// stays together here.
#pragma once

#include <memory>
#include <string>

#include "panel/reminder_update_hook.hpp"
#include "runtime/events.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "tray/tray.hpp"
#include "updates/controller.hpp"
#include "updates/facility.hpp"

namespace pelmoranth::app::update_wiring {

// The update backend of `settings`; it restarts through the application handle once an install is
// done.
[[nodiscard]] std::shared_ptr<updates::UpdateBackend> new_update_backend(
    const shell::ShellHandle& app, updates::FacilitySettings settings);
// The update controller's warnings, recorded in `state` and emitted to "main" like every other
// warning; a failed emit is a line on standard error.
[[nodiscard]] std::shared_ptr<updates::UpdateWarnings> new_dashboard_update_warnings(
    std::shared_ptr<state::AppStateService> state, std::shared_ptr<runtime::EventEmitter> events);
// What the reminder panel tells the controller about reminders on screen, so that an install
// waits until the user is not in the middle of a reminder.
[[nodiscard]] std::shared_ptr<panel::ReminderUpdateHook> new_reminder_update_hook(
    std::shared_ptr<updates::UpdateController> controller);
// The action of "Check for Updates": a check on `runtime`, whose failure becomes a warning of
// `state` shown through `events`, since the user asked for it and waits for an answer.
[[nodiscard]] tray::CheckUpdatesHook::Action tray_update_check_action(
    std::shared_ptr<runtime::Runtime> runtime, std::shared_ptr<runtime::EventEmitter> events,
    std::shared_ptr<state::AppStateService> state,
    std::shared_ptr<updates::UpdateController> controller);
// The check every start makes by itself. It is quiet: the user did not ask for it, so a failure
// is not reported.
void spawn_startup_update_check(runtime::Runtime& runtime,
                                std::shared_ptr<updates::UpdateController> controller);

}  // namespace pelmoranth::app::update_wiring
