// The dashboard window "main" as the commands, the tray and start-up reach it: one port over the
// shell's window, and the one place that turns its failures into their texts. The shell's side
// (src/app) is the one implementation; tests use the fake in tests/support/engine. Everything here
// runs on the main thread, which owns the windows; nothing takes a lock.
#pragma once

#include <expected>
#include <string>

namespace pelmoranth::commands {

class MainWindow {
 public:
  virtual ~MainWindow() = default;

  // False while the shell has no window "main".
  [[nodiscard]] virtual bool is_available() const = 0;
  // Each answers the shell's own sentence on failure.
  virtual std::expected<void, std::string> show_window() = 0;
  virtual std::expected<void, std::string> focus_window() = 0;
  virtual std::expected<void, std::string> hide_window() = 0;
  // Sets the explicit-quit flag and asks the event loop to exit with code 0.
  virtual std::expected<void, std::string> begin_explicit_quit() = 0;
};

// Why the window could not be shown or hidden: the step that failed and the shell's sentence.
struct MainWindowFailure {
  enum class Step { Find, Show, Focus, Hide };
  Step step = Step::Find;
  std::string shell_error;  // empty for Find

  // "main window is not available", or "failed to <step> main window: " and the shell's sentence.
  [[nodiscard]] std::string text() const;
};

// Shows, then focuses; a failed show tries no focus.
[[nodiscard]] std::expected<void, MainWindowFailure> show_and_focus_window(MainWindow& window);
// Hides the window; a window that is not there fails as Find, and nothing is tried.
[[nodiscard]] std::expected<void, MainWindowFailure> hide_available_window(MainWindow& window);

}  // namespace pelmoranth::commands
