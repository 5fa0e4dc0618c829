// The main window's life: show and focus, hide, a close request turned into a hide, a second
// launch handed to the running instance, and the explicit quit with its flag.
// Runs on the main thread (the shell carries calls there); takes no lock, only the quit flag's
// atomic. Must never let "main" close unless the explicit quit has begun.
#pragma once

#include <atomic>
#include <expected>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "shell/shell.hpp"

namespace pelmoranth::app {

inline constexpr std::string_view autostart_argument = "--autostart";

// Set once by the explicit quit, never cleared; a close request reads it.
struct ExplicitQuitState {
  std::atomic<bool> quitting{false};
};

// What show and hide need of a window; the shell's windows are the one implementation.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual std::expected<void, std::string> show_window() = 0;
  virtual std::expected<void, std::string> focus_window() = 0;
  virtual std::expected<void, std::string> hide_window() = 0;
};

[[nodiscard]] std::expected<void, std::string> show_and_focus_window(WindowControl* window);
[[nodiscard]] std::expected<void, std::string> hide_window_or_report(WindowControl* window);
[[nodiscard]] std::expected<void, std::string> show_main_window_for_app(
    const shell::ShellHandle& app);
[[nodiscard]] std::expected<void, std::string> hide_main_window_for_app(
    const shell::ShellHandle& app);

// The main window's operations as the window commands and the tray's handlers reach them.
class ShellMainWindowControl final : public commands::MainWindowControl {
 public:
  explicit ShellMainWindowControl(shell::ShellHandle app) : app_(std::move(app)) {}

  std::expected<void, std::string> hide_main_window() override;
  std::expected<void, std::string> show_main_window() override;
  std::expected<void, std::string> quit_application() override;

 private:
  shell::ShellHandle app_;
};

[[nodiscard]] bool has_autostart_argument(const std::vector<std::string>& arguments);

void on_window_event(shell::ShellHandle app, shell::WindowEvent& event);
[[nodiscard]] std::expected<void, std::string> handle_second_instance(
    const shell::ShellHandle& app, const std::vector<std::string>& arguments);
void handle_second_launch_callback(shell::ShellHandle app, std::vector<std::string> arguments,
                                   std::string working_directory);
[[nodiscard]] std::expected<void, std::string> quit_application(const shell::ShellHandle& app);

}  // namespace pelmoranth::app
