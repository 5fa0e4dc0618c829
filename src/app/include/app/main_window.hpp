// The main window's life: show and focus, hide, a close request turned into a hide, what a second
// launch asks of it, and the explicit quit with its flag.
// Runs on the main thread (the shell carries calls there); takes no lock, only the quit flag's
// atomic. Must never let "main" close unless the explicit quit has begun.
#pragma once

#include <atomic>
#include <expected>
#include <string>
#include <vector>

#include "commands/main_window.hpp"
#include "shell/shell.hpp"

namespace pelmoranth::app {

inline constexpr std::string_view autostart_argument = "--autostart";

// Set once by the explicit quit, never cleared; a close request reads it.
struct ExplicitQuitState {
  std::atomic<bool> quitting{false};
};

// The shell's window "main" behind the commands' one main-window port.
class ShellMainWindow final : public commands::MainWindow {
 public:
  explicit ShellMainWindow(shell::ShellHandle app) : app_(std::move(app)) {}

  bool is_available() const override;
  std::expected<void, std::string> show_window() override;
  std::expected<void, std::string> focus_window() override;
  std::expected<void, std::string> hide_window() override;
  std::expected<void, std::string> begin_explicit_quit() override;

 private:
  shell::ShellHandle app_;
};

// show_and_focus_window and hide_available_window on the shell's "main", with their texts.
[[nodiscard]] std::expected<void, std::string> show_main_window_for_app(
    const shell::ShellHandle& app);
[[nodiscard]] std::expected<void, std::string> hide_main_window_for_app(
    const shell::ShellHandle& app);

[[nodiscard]] bool has_autostart_argument(const std::vector<std::string>& arguments);

void on_window_event(shell::ShellHandle app, shell::WindowEvent& event);
[[nodiscard]] std::expected<void, std::string> handle_second_instance(
    const shell::ShellHandle& app, const std::vector<std::string>& arguments);
[[nodiscard]] std::expected<void, std::string> quit_application(const shell::ShellHandle& app);

}  // namespace pelmoranth::app
