#include "commands/commands.hpp"
#include "commands/main_window.hpp"
#include "state/application_warning.hpp"

namespace pelmoranth::commands {
namespace {

using Step = MainWindowFailure::Step;

constexpr std::string_view missing_main_window = "main window is not available";
constexpr std::string_view emit_warning_context = "failed to emit application warning";

// What a failed step's text starts with; also the context of the command named for that step.
std::string_view step_context(Step step) {
  switch (step) {
    case Step::Show:
      return "failed to show main window";
    case Step::Focus:
      return "failed to focus main window";
    case Step::Hide:
      return "failed to hide main window";
    case Step::Find:
      break;
  }
  return missing_main_window;
}

std::expected<void, MainWindowFailure> step(std::expected<void, std::string> done, Step which) {
  if (!done) return std::unexpected(MainWindowFailure{which, std::move(done.error())});
  return {};
}

// A failure of the very step the command is named for already says what failed, so its text stands
// alone; any other failure follows the command's context.
NullResult window_answer(std::expected<void, MainWindowFailure> done, Step operation) {
  if (done) return {};
  if (done.error().step == operation)
    return std::unexpected(CommandError{"window", done.error().text()});
  return std::unexpected(
      CommandError::with_context("window", step_context(operation), done.error().text()));
}

}  // namespace

std::string MainWindowFailure::text() const {
  if (step == Step::Find) return std::string(missing_main_window);
  return std::string(step_context(step)) + ": " + shell_error;
}

std::expected<void, MainWindowFailure> show_and_focus_window(MainWindow& window) {
  if (!window.is_available()) return std::unexpected(MainWindowFailure{});
  if (auto shown = step(window.show_window(), Step::Show); !shown) return shown;
  return step(window.focus_window(), Step::Focus);
}

std::expected<void, MainWindowFailure> hide_available_window(MainWindow& window) {
  if (!window.is_available()) return std::unexpected(MainWindowFailure{});
  return step(window.hide_window(), Step::Hide);
}

NullResult hide_main_window(MainWindow& window) {
  return window_answer(hide_available_window(window), Step::Hide);
}

NullResult show_main_window(MainWindow& window) {
  return window_answer(show_and_focus_window(window), Step::Show);
}

NullResult quit_app(MainWindow& window) {
  if (auto quit = window.begin_explicit_quit(); !quit) {
    return std::unexpected(
        CommandError::with_context("window", "failed to quit application", quit.error()));
  }
  return {};
}

void report_application_warning(const CommandService& service, std::string_view text) {
  // A failed emit is recorded as the message of the command error "window" with its context,
  // after that same context once more, as the dashboard has always shown it.
  const std::string context(emit_warning_context);
  state::record_and_show_warning(service.state(), *service.context().events, text,
                                 state::RecordFurtherWarning{context + ": " + context + ": "});
}

}  // namespace pelmoranth::commands
