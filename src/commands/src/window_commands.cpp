#include "commands/commands.hpp"

#include "json/json.hpp"
#include "runtime/diagnostics.hpp"

namespace pelmoranth::commands {
namespace {

NullResult window_step(std::expected<void, std::string> done, std::string_view context) {
  if (!done) {
    return std::unexpected(CommandError::with_context("window", context, done.error()));
  }
  return {};
}

}  // namespace

NullResult hide_main_window(MainWindowControl& window) {
  return window_step(window.hide_main_window(), "failed to hide main window");
}

NullResult show_main_window(MainWindowControl& window) {
  return window_step(window.show_main_window(), "failed to show main window");
}

NullResult quit_app(MainWindowControl& window) {
  return window_step(window.quit_application(), "failed to quit application");
}

void report_application_warning(const CommandService& service, std::string_view text) {
  service.state().record_warning(text);
  auto payload = json::write_json(std::string(text));
  auto emitted = payload ? service.context().app.events->emit("application-warning", *payload,
                                                              runtime::to_window("main"))
                         : std::unexpected(payload.error().message);
  if (!emitted) {
    const auto error =
        CommandError::with_context("window", "failed to emit application warning", emitted.error());
    service.state().record_warning("failed to emit application warning: " + error.message);
  }
}

}  // namespace pelmoranth::commands
