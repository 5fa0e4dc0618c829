// The "reminder" window on the desktop: built once hidden, placed at the bottom-right corner of
// the primary monitor's work area, shown above other windows without taking the focus, hidden
// between reminders. Stateless: every call looks the window up by its label through the shell,
// which carries the work to the main thread. Takes no lock of the program.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "panel/reminder_window.hpp"
#include "records/settings.hpp"
#include "shell/shell.hpp"

namespace pelmoranth::app {

inline constexpr std::string_view reminder_panel_missing = "reminder panel has not been created";

[[nodiscard]] config::WindowSpec reminder_window_spec();
[[nodiscard]] int reminder_panel_height(records::CharacterSize size);

[[nodiscard]] std::expected<void, std::string> ensure_reminder_window(
    const shell::ShellHandle& app);
[[nodiscard]] std::expected<void, std::string> show_reminder_window(const shell::ShellHandle& app);
[[nodiscard]] std::expected<void, std::string> hide_reminder_window(const shell::ShellHandle& app);
[[nodiscard]] std::expected<void, std::string> reposition_reminder_window(
    const shell::ShellHandle& app, records::CharacterSize size);

// The reminder panel controller's window port over the operations above; it does not keep the
// shell alive.
[[nodiscard]] std::shared_ptr<panel::ReminderWindow> new_reminder_window_backend(
    const shell::ShellHandle& app);

}  // namespace pelmoranth::app
