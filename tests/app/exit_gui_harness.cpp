// The program as it starts and ends, watching its long-lived services: the program's own shell and
// start-up hook, after which the harness looks each registered service up and keeps a weak
// reference to it. Once the event loop has ended and the shell has gone, it appends one line to the
// file "--survivors-file=<path>" names: "services alive after the event loop: " and the names of
// those still alive, or "none". The shell owns the services, so none may outlive it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/main_window.hpp"
#include "app/startup.hpp"
#include "character/service/service.hpp"
#include "commands/command_service.hpp"
#include "panel/reminder_panel.hpp"
#include "scheduler/scheduler.hpp"
#include "state/app_state.hpp"
#include "tray/tray.hpp"
#include "updates/controller.hpp"

namespace {

using namespace pelmoranth;

constexpr std::string_view survivors_file_option = "--survivors-file=";

using Watched = std::vector<std::pair<std::string, std::weak_ptr<const void>>>;

template <typename Service>
void watch(Watched& watched, const shell::ShellHandle& app, std::string name) {
  watched.emplace_back(std::move(name), app.registry().find<Service>());
}

void watch_services(Watched& watched, const shell::ShellHandle& app) {
  watch<app::ExplicitQuitState>(watched, app, "explicit quitting state");
  watch<state::AppStateService>(watched, app, "application state");
  watch<character::service::CharacterService>(watched, app, "character service");
  watch<updates::UpdateController>(watched, app, "update controller");
  watch<tray::CheckUpdatesHook>(watched, app, "check-for-updates hook");
  watch<scheduler::SchedulerService>(watched, app, "scheduler");
  watch<panel::ReminderPanelController>(watched, app, "reminder panel");
  watch<commands::CommandService>(watched, app, "command service");
}

std::string survivors(const Watched& watched) {
  std::string names;
  for (const auto& [name, service] : watched) {
    if (!service.expired()) names += (names.empty() ? "" : ", ") + name;
  }
  return names.empty() ? "none" : names;
}

std::string survivors_file(int argc, char** argv) {
  for (const std::string_view argument : std::vector<std::string_view>(argv, argv + argc)) {
    if (argument.starts_with(survivors_file_option))
      return std::string(argument.substr(survivors_file_option.size()));
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const auto report = survivors_file(argc, argv);
  if (report.empty()) {
    std::cerr << "the exit harness needs " << survivors_file_option << "<path>\n";
    return 2;
  }
  Watched watched;
  auto builder = app::program_shell([&watched](shell::ShellHandle app) {
    auto started = app::start_primary_instance(app);
    watch_services(watched, app);
    return started;
  });
  auto context = app::build_context_on_startup_thread(app::create_context_on_thread,
                                                      config::embedded_frontend_assets());
  const auto ended = builder.run(std::move(context), argc, argv);
  std::ofstream(report, std::ios::app)
      << "services alive after the event loop: " << survivors(watched) << '\n';
  if (!ended) {
    std::cerr << "error while running the exit harness: " << ended.error() << '\n';
    std::_Exit(1);
  }
  std::fflush(nullptr);
  // As the program does: GTK's and WebKit's global objects are not torn down.
  std::_Exit(*ended);
}
