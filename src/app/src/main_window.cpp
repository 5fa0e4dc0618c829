#include "app/main_window.hpp"

#include <algorithm>
#include <iostream>
#include <optional>

#include "app/draft_tickets.hpp"
#ifdef PELMORANTH_AUTOMATION
#include "automation_clock.hpp"
#endif

namespace pelmoranth::app {
namespace {

class ShellWindow final : public WindowControl {
 public:
  ShellWindow(shell::ShellHandle app, std::string_view label)
      : app_(std::move(app)), label_(label) {}

  std::expected<void, std::string> show_window() override { return app_.show_window(label_); }
  std::expected<void, std::string> focus_window() override { return app_.focus_window(label_); }
  std::expected<void, std::string> hide_window() override { return app_.hide_window(label_); }

 private:
  shell::ShellHandle app_;
  std::string label_;
};

std::optional<ShellWindow> main_window(const shell::ShellHandle& app) {
  if (!app.has_window(config::main_window_label)) return std::nullopt;
  return ShellWindow(app, config::main_window_label);
}

constexpr std::string_view missing_main_window = "main window is not available";

}  // namespace

std::expected<void, std::string> show_and_focus_window(WindowControl* window) {
  if (window == nullptr) return std::unexpected(std::string(missing_main_window));
  if (auto shown = window->show_window(); !shown)
    return std::unexpected("failed to show main window: " + shown.error());
  if (auto focused = window->focus_window(); !focused) {
    return std::unexpected("failed to focus main window: " + focused.error());
  }
  return {};
}

std::expected<void, std::string> hide_window_or_report(WindowControl* window) {
  if (window == nullptr) return std::unexpected(std::string(missing_main_window));
  if (auto hidden = window->hide_window(); !hidden)
    return std::unexpected("failed to hide main window: " + hidden.error());
  return {};
}

std::expected<void, std::string> show_main_window_for_app(const shell::ShellHandle& app) {
  auto window = main_window(app);
  return show_and_focus_window(window ? &*window : nullptr);
}

std::expected<void, std::string> hide_main_window_for_app(const shell::ShellHandle& app) {
  auto window = main_window(app);
  return hide_window_or_report(window ? &*window : nullptr);
}

std::expected<void, std::string> ShellMainWindowControl::hide_main_window() {
  return hide_main_window_for_app(app_);
}
std::expected<void, std::string> ShellMainWindowControl::show_main_window() {
  return show_main_window_for_app(app_);
}
std::expected<void, std::string> ShellMainWindowControl::quit_application() {
  return app::quit_application(app_);
}

bool has_autostart_argument(const std::vector<std::string>& arguments) {
  return std::ranges::find(arguments, autostart_argument) != arguments.end();
}

void on_window_event(shell::ShellHandle app, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested) return;
  if (auto quit = app.registry().find<ExplicitQuitState>(); quit && quit->quitting.load()) return;
  if (event.window_label != config::main_window_label) return;
  event.prevent_close = true;
  if (auto hidden = hide_main_window_for_app(app); !hidden) std::cerr << hidden.error() << '\n';
}

std::expected<void, std::string> handle_second_instance(const shell::ShellHandle& app,
                                                        const std::vector<std::string>& arguments) {
  if (has_autostart_argument(arguments)) return {};
  return show_main_window_for_app(app);
}

void handle_second_launch_callback(shell::ShellHandle app, std::vector<std::string> arguments,
                                   std::string working_directory) {
  if (auto handled = handle_second_instance(app, arguments); !handled) {
    std::cerr << "failed to handle second launch: " << handled.error() << '\n';
  }
  adopt_launch_draft_ticket(app, arguments, working_directory);
#ifdef PELMORANTH_AUTOMATION
  move_automation_clock(app, arguments);
#endif
}

std::expected<void, std::string> quit_application(const shell::ShellHandle& app) {
  auto quit = app.registry().find<ExplicitQuitState>();
  if (!quit) return std::unexpected(std::string("explicit quitting state is not managed"));
  quit->quitting.store(true);
  app.exit(0);
  return {};
}

}  // namespace pelmoranth::app
