// The one place that builds the program's long-lived services: wire_services (wiring.cpp) hands
// each exactly the collaborators it uses, named at its construction. No service is handed the
// registry, or anything that carries it; register_services then puts those that the dispatcher,
// the commands and the handlers look up by type into it. The registry holds the services and none
// of them holds the registry, so once the registry and AppDependencies are gone, so are they.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "character/client/client.hpp"
#include "character/library/library.hpp"
#include "character/library/package.hpp"
#include "character/service/service.hpp"
#include "commands/command_service.hpp"
#include "panel/reminder_panel.hpp"
#include "panel/reminder_window.hpp"
#include "runtime/clock.hpp"
#include "runtime/registry.hpp"
#include "runtime/services.hpp"
#include "scheduler/scheduler.hpp"
#include "state/app_state.hpp"
#include "tray/dashboard_sync.hpp"
#include "tray/tray.hpp"
#include "updates/backend.hpp"
#include "updates/controller.hpp"

namespace pelmoranth::app {

// What the services are built from: the shell's runtime and page bridge, what start-up has read
// and checked before, and the desktop behind the reminder panel and the updates.
struct WiringInputs {
  runtime::Services shell;
  std::shared_ptr<const runtime::Clock> clock;
  std::filesystem::path data_dir;
  std::shared_ptr<state::AppStateService> state;
  std::shared_ptr<const character::client::CharacterApiClient> character_client;
  std::shared_ptr<character::library::CharacterLibrary> character_library;
  std::shared_ptr<const character::library::PackageVerifier> package_verifier;
  std::shared_ptr<panel::ReminderWindow> reminder_window;
  std::shared_ptr<updates::UpdateBackend> update_backend;
};

// Every long-lived service, each built once.
struct AppDependencies {
  std::shared_ptr<state::AppStateService> state;
  std::shared_ptr<character::service::CharacterService> character_service;
  // Given its items when the tray is built, which comes after the synchroniser that reads it.
  std::shared_ptr<tray::TrayMenu> tray_menu;
  std::shared_ptr<tray::DashboardSynchroniser> synchroniser;
  std::shared_ptr<updates::UpdateController> update_controller;
  std::shared_ptr<tray::CheckUpdatesHook> check_updates;
  std::shared_ptr<scheduler::SchedulerService> scheduler;
  std::shared_ptr<panel::ReminderPanelController> panel;
  std::shared_ptr<commands::CommandService> commands;
};

// Fails only when the character service cannot be made, with its text.
[[nodiscard]] std::expected<AppDependencies, std::string> wire_services(WiringInputs inputs);

// Registers a new ExplicitQuitState and the services, in their fixed order; a type that is
// already registered ends start-up with its text ("... is already managed").
[[nodiscard]] std::expected<void, std::string> register_services(runtime::ServiceRegistry& registry,
                                                                 const AppDependencies& services);

}  // namespace pelmoranth::app
