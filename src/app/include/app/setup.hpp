// The start-up hook: builds every long-lived service once through wire_services (src/wiring.cpp,
// the one place that says what each service is handed), registers them by type, starts the
// background work, builds the tray and shows the dashboard unless the program was started at login.
// Runs once on the main thread; takes the locks of the services it calls, one at a time. Either it
// succeeds or start-up ends with its error; only a reminder panel that cannot be prepared is merely
// a warning.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "panel/reminder_panel.hpp"
#include "runtime/events.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"

namespace pelmoranth::app {

// Why start-up ended: its text and, when it wraps another error, that error's full text.
struct StartupError {
  // Most failures are a text of their own, without a cause.
  StartupError(std::string what, std::optional<std::string> reason = std::nullopt)
      : text(std::move(what)), cause(std::move(reason)) {}

  // What the program's fatal line on standard error shows: the text, then ": " and the cause.
  [[nodiscard]] std::string full_text() const { return cause ? text + ": " + *cause : text; }

  std::string text;
  std::optional<std::string> cause;
};

[[nodiscard]] std::expected<void, StartupError> setup_application(shell::ShellHandle app);
// setup_application as the shell takes a start-up hook: a failure is its full text.
[[nodiscard]] std::expected<void, std::string> setup_application_for_shell(shell::ShellHandle app);

// Reads or resets settings.json, logs.json and scheduler.json in `data_directory`. A file that
// cannot be read ends start-up with "failed to load application state" around the reason.
[[nodiscard]] std::expected<std::shared_ptr<state::AppStateService>, StartupError>
load_startup_state(std::string version, const std::filesystem::path& data_directory,
                   std::shared_ptr<const runtime::Clock> clock);

// Prepares the reminder panel; a failure becomes the warning "reminder panel setup failed: ...",
// recorded and emitted once to "main" (a failed emit is one line on standard error); start-up
// goes on either way.
void report_reminder_panel_setup_warning(runtime::EventEmitter& events,
                                         state::AppStateService& state,
                                         panel::ReminderPanelController& panel);

}  // namespace pelmoranth::app
