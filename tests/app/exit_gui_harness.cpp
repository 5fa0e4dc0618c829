// The program as it starts and ends, watching its long-lived services: the program's own shell and
// start-up hook, after which the harness looks each registered service up and keeps a weak
// reference to it. Once the event loop has ended and the shell has gone, it appends one line to the
// file "--survivors-file=<path>" names: "services alive after the event loop: " and the names of
// those still alive, or "none". The shell owns the services, so none may outlive it.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

#include "app/main_window.hpp"
#include "app/startup.hpp"
#include "character/service/service.hpp"
#include "commands/command_service.hpp"
#include "panel/reminder_panel.hpp"
#include "scheduler/scheduler.hpp"
#include "state/app_state.hpp"
#include "support/gui/survivors.hpp"
#include "tray/tray.hpp"
#include "updates/controller.hpp"

namespace {

using namespace pelmoranth;

namespace gui = pelmoranth::test_support::gui;
using gui::Watched;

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

}  // namespace

int main(int argc, char** argv) {
  const auto report = gui::survivors_file(argc, argv);
  if (report.empty()) {
    std::cerr << "the exit harness needs --survivors-file=<path>\n";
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
  gui::report_survivors(report, watched);
  if (!ended) {
    std::cerr << "error while running the exit harness: " << ended.error() << '\n';
    std::_Exit(1);
  }
  std::fflush(nullptr);
  // As the program does: GTK's and WebKit's global objects are not torn down.
  std::_Exit(*ended);
}
