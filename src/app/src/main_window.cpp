/*
 * Connects the window commands to the shell's main window and keeps closing apart from quitting. A
 * close request normally only hides the window; quit_application sets the shared ExplicitQuitState
 * first, and on_window_event then lets closes through.
 */
#include "app/main_window.hpp"

#include <algorithm>

#include "runtime/diagnostics.hpp"

namespace pelmoranth::app {
namespace {

// Reduces a typed window failure to its text, the error form shared by the functions here.
std::expected<void, std::string> with_text(std::expected<void, commands::MainWindowFailure> done) {
  if (!done) return std::unexpected(done.error().text());
  return {};
}

}  // namespace

bool ShellMainWindow::is_available() const {
  return app_.has_window(config::main_window_label);
}
std::expected<void, std::string> ShellMainWindow::show_window() {
  return app_.show_window(config::main_window_label);
}
std::expected<void, std::string> ShellMainWindow::focus_window() {
  return app_.focus_window(config::main_window_label);
}
std::expected<void, std::string> ShellMainWindow::hide_window() {
  return app_.hide_window(config::main_window_label);
}
std::expected<void, std::string> ShellMainWindow::begin_explicit_quit() {
  return app::quit_application(app_);
}

std::expected<void, std::string> show_main_window_for_app(const shell::ShellHandle& app) {
  ShellMainWindow window(app);
  return with_text(commands::show_and_focus_window(window));
}

std::expected<void, std::string> hide_main_window_for_app(const shell::ShellHandle& app) {
  ShellMainWindow window(app);
  return with_text(commands::hide_available_window(window));
}

bool has_autostart_argument(const std::vector<std::string>& arguments) {
  return std::ranges::find(arguments, autostart_argument) != arguments.end();
}

void on_window_event(shell::ShellHandle app, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested) return;
  // With no quit state registered, the program counts as not quitting and the window is hidden.
  if (auto quit = app.registry().find<ExplicitQuitState>(); quit && quit->quitting.load()) return;
  if (event.window_label != config::main_window_label) return;
  // Set before hiding, so a failed hide leaves the window open and does not close it.
  event.prevent_close = true;
  if (auto hidden = hide_main_window_for_app(app); !hidden)
    runtime::write_error_line(hidden.error());
}

std::expected<void, std::string> handle_second_instance(const shell::ShellHandle& app,
                                                        const std::vector<std::string>& arguments) {
  // A second start made by autostart succeeds quietly and does not bring the window forward.
  if (has_autostart_argument(arguments)) return {};
  return show_main_window_for_app(app);
}

std::expected<void, std::string> quit_application(const shell::ShellHandle& app) {
  auto quit = app.registry().find<ExplicitQuitState>();
  if (!quit) return std::unexpected(std::string("explicit quitting state is not managed"));
  // Must precede exit: a close request raised on the way out would otherwise be turned into a
  // hide.
  quit->quitting.store(true);
  app.exit(0);
  return {};
}

}  // namespace pelmoranth::app
