// The program's own shell, pages and command table with the reminder engine wired in as the
// start-up hook will wire it: application state in the user's data folder (private in the GUI
// runner), the scheduler, the reminder panel controller on the real "reminder" window and the
// command service. What the program has no part for yet stands in quietly: the dashboard listener
// and the update hook. "--heard-file=<path>" appends every "reminder-panel-hidden" payload the
// backend hears there, one a line, so that a test can tell the page's report from the deadline.
#include <fstream>
#include <iostream>
#include <memory>
#include <string_view>

#include "app/dispatcher.hpp"
#include "app/main_window.hpp"
#include "app/reminder_window.hpp"
#include "app/second_launch.hpp"
#include "app/startup.hpp"
#include "commands/command_service.hpp"
#include "panel/reminder_panel.hpp"
#include "scheduler/scheduler.hpp"
#include "state/app_state.hpp"
#include "storage/repository.hpp"

namespace {

using namespace pelmoranth;

constexpr std::string_view heard_file_option = "--heard-file=";

class QuietListener final : public scheduler::SchedulerListener {
 public:
  std::vector<std::string> state_changed() override { return {}; }
};

class NoUpdates final : public panel::ReminderUpdateHook {
 public:
  void note_reminder_started(const records::Uuid&) override {}
  void handle_reminder_finished_for_update(const records::Uuid&) override {}
};

std::expected<void, std::string> record_heard_payloads(const shell::ShellHandle& app) {
  for (const auto& argument : app.arguments()) {
    if (!argument.starts_with(heard_file_option)) continue;
    const std::string path = argument.substr(heard_file_option.size());
    return app.page_events().listen(
        "reminder", "reminder-panel-hidden",
        [path](std::string payload) { std::ofstream(path, std::ios::app) << payload << '\n'; });
  }
  return {};
}

std::expected<void, std::string> wire_engine(shell::ShellHandle app) {
  app.registry().manage(std::make_shared<app::ExplicitQuitState>());
  const auto services = app.services();
  auto data = app.app_data_dir();
  if (!data) return std::unexpected(data.error());
  std::shared_ptr<const runtime::Clock> clock = std::make_shared<runtime::SystemClock>();
  auto loaded = state::AppStateService::load_application_state(
      config::version_text(app.context().package.version),
      std::make_unique<storage::LocalRepository>(*data), clock);
  if (!loaded) return std::unexpected(loaded.error().full_text());
  const auto& state = *loaded;

  auto listener = std::make_shared<QuietListener>();
  auto scheduler = std::make_shared<scheduler::SchedulerService>(
      state, services.runtime,
      std::make_shared<scheduler::RuntimeTimerScheduler>(services.runtime, clock));
  scheduler->set_state_listener(listener);
  auto panel = std::make_shared<panel::ReminderPanelController>(
      services, state, scheduler, app::new_reminder_window_backend(app), listener,
      std::make_shared<NoUpdates>());
  auto commands = std::make_shared<commands::CommandService>(
      state, std::make_shared<commands::CommandContext>(
                 commands::CommandContext{services.events, scheduler, listener, panel}));
  app.registry().manage(state);
  app.registry().manage(scheduler);
  app.registry().manage(panel);
  app.registry().manage(commands);
  scheduler->set_reminder_presenter(panel);

  if (auto prepared = panel->prepare_reminder_panel(); !prepared) return prepared;
  if (auto heard = record_heard_payloads(app); !heard) return heard;
  if (!scheduler->start_scheduler_loop())
    return std::unexpected(std::string("scheduler watchdog already started"));
  const std::vector<std::string> arguments(app.arguments().begin(), app.arguments().end());
  auto main_window = app::has_autostart_argument(arguments) ? app::hide_main_window_for_app(app)
                                                            : app::show_main_window_for_app(app);
  if (!main_window) return main_window;
  scheduler->spawn_refresh(scheduler::SchedulerTrigger::StartUp);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  shell::ShellBuilder builder;
  builder.single_instance(app::handle_second_launch_callback)
      .link_opener()
      .setup(wire_engine)
      .on_window_event(app::on_window_event)
      .command_handler(app::dispatch_command)
      .before_exit(app::finish_state_changing_commands);
  auto context = app::build_context_on_startup_thread(app::create_context_on_thread,
                                                      config::embedded_frontend_assets());
  const auto ended = builder.run(std::move(context), argc, argv);
  if (!ended) {
    std::cerr << "error while running the engine harness: " << ended.error() << '\n';
    std::_Exit(1);
  }
  std::fflush(nullptr);
  std::_Exit(*ended);
}
