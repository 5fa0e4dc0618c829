// The start-up hook: builds every long-lived service once, wires them to one another, registers
// them by type, starts the background work, builds the tray and shows the dashboard unless the
// program was started at login. Runs once on the main thread; takes the locks of the services it
// calls, one at a time. Either it succeeds or start-up ends with its error; only a reminder panel
// that cannot be prepared is merely a warning.
#pragma once

#include <expected>
#include <string>

#include "panel/reminder_panel.hpp"
#include "runtime/services.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"

namespace pelmoranth::app {

[[nodiscard]] std::expected<void, std::string> setup_application(shell::ShellHandle app);

// Prepares the reminder panel; a failure becomes the warning "reminder panel setup failed: ...",
// recorded and emitted once to "main"; start-up goes on either way.
void report_reminder_panel_setup_warning(const runtime::Services& app,
                                         state::AppStateService& state,
                                         panel::ReminderPanelController& panel);

// Records `warning` on the dashboard and emits it once to "main" as an "application-warning".
void record_and_show_warning(const runtime::Services& app, state::AppStateService& state,
                             const std::string& warning);

}  // namespace pelmoranth::app
