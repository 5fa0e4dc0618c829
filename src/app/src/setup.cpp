#include "app/setup.hpp"

#include "app/draft_tickets.hpp"
#include "app/main_window.hpp"
#include "app/reminder_window.hpp"
#include "app/tray.hpp"
#include "build_variant.hpp"
#include "character/service/reconciler.hpp"
#include "character/service/service.hpp"
#include "commands/command_service.hpp"
#include "files/file_system.hpp"
#include "scheduler/scheduler.hpp"
#include "state/application_warning.hpp"
#include "storage/repository.hpp"
#include "tray/dashboard_sync.hpp"
#include "tray/tray.hpp"
#include "update_wiring.hpp"

namespace pelmoranth::app {
namespace {

using Result = std::expected<void, std::string>;

template <typename T>
Result manage_or(runtime::ServiceRegistry& registry, std::shared_ptr<T> service,
                 std::string_view taken) {
  if (!registry.manage(std::move(service))) return std::unexpected(std::string(taken));
  return {};
}

// The registrations of one start-up, in their fixed order. The four without a text of their own
// cannot be taken: nothing registers those types before start-up does.
struct Registrations {
  std::shared_ptr<tray::CheckUpdatesHook> check_updates;
  const update_wiring::UpdateControllerSlot& update_controller;
  std::shared_ptr<state::AppStateService> state;
  std::shared_ptr<scheduler::SchedulerService> scheduler;
  std::shared_ptr<panel::ReminderPanelController> panel;
  std::shared_ptr<commands::CommandService> commands;
  std::shared_ptr<character::service::CharacterService> character_service;
};

Result register_services(runtime::ServiceRegistry& registry, const Registrations& services) {
  if (auto done = manage_or(registry, std::make_shared<ExplicitQuitState>(),
                            "explicit quitting state is already managed");
      !done) {
    return done;
  }
  if (auto done =
          manage_or(registry, services.check_updates, "check updates hook is already managed");
      !done)
    return done;
  // The command table finds the controller here for the update commands.
  if (auto done =
          manage_or(registry, services.update_controller, "update controller is already managed");
      !done)
    return done;
  registry.manage(services.state);
  registry.manage(services.scheduler);
  registry.manage(services.panel);
  registry.manage(services.commands);
  return manage_or(registry, services.character_service, "character service is already managed");
}

// The secrets of drafts are kept in memory only: none is ever written to disk, so each lives only
// as long as the process.
std::expected<std::shared_ptr<character::service::CharacterService>, std::string>
build_character_service(const shell::ShellHandle& app, const std::filesystem::path& data_dir,
                        std::shared_ptr<const runtime::Clock> clock,
                        std::shared_ptr<const character::client::CharacterApiClient> client,
                        std::shared_ptr<character::library::CharacterLibrary> library,
                        std::shared_ptr<const character::library::PackageVerifier> verifier) {
  auto secrets = std::make_shared<character::service::MemorySecretStore>();
  auto service = character::service::new_character_service(
      data_dir, std::move(client), std::move(secrets), std::move(library), std::move(verifier),
      {.runtime = app.services().runtime, .clock = std::move(clock), .store_hook = nullptr});
  if (!service)
    return std::unexpected(
        std::string(character::service::format_character_error(service.error())));
  return *service;
}

// The reconciler finishes what an earlier run left owed and follows the pending drafts; whichever
// page shows a draft or the library must hear of a change, so it reports to every page.
Result start_character_resume_monitor(
    const shell::ShellHandle& app,
    const std::shared_ptr<character::service::CharacterService>& service) {
  auto sink = std::make_shared<character::service::PageEventSink>(app.services().events);
  if (!character::service::start_resume_monitor(service, std::move(sink)))
    return std::unexpected(std::string("character resume monitor already started"));
  return {};
}

}  // namespace

void report_reminder_panel_setup_warning(const runtime::Services& app,
                                         state::AppStateService& state,
                                         panel::ReminderPanelController& panel) {
  auto prepared = panel.prepare_reminder_panel();
  if (prepared) return;
  state::record_and_show_warning(
      state, *app.events, "reminder panel setup failed: " + prepared.error(),
      state::WriteErrorLine{"failed to emit reminder panel setup warning: "});
}

std::expected<std::shared_ptr<state::AppStateService>, StartupError> load_startup_state(
    std::string version, const std::filesystem::path& data_directory,
    std::shared_ptr<const runtime::Clock> clock) {
  auto loaded = state::AppStateService::load_application_state(
      std::move(version), std::make_unique<storage::LocalRepository>(data_directory),
      std::move(clock));
  if (!loaded) return std::unexpected(StartupError(loaded.error().message, loaded.error().cause));
  return *loaded;
}

std::expected<void, StartupError> setup_application(shell::ShellHandle app) {
  const std::vector<std::string> arguments(app.arguments().begin(), app.arguments().end());
  const bool autostart = has_autostart_argument(arguments);
  const auto services = app.services();

  auto data_dir = app.app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  if (auto created = files::posix_file_system()->create_directories(*data_dir); !created)
    return created;
  const auto version = config::version_text(app.context().package.version);
  auto variant = wire_build_variant(app, arguments);
  const auto clock = variant.clock;

  auto loaded = load_startup_state(version, *data_dir, clock);
  if (!loaded) return std::unexpected(loaded.error());
  const auto state = *loaded;

  auto library = character::library::open_character_library(*data_dir);
  if (!library) return std::unexpected(library.error().full_text());
  if (auto selected = (*library)->resolve_selected_character(); selected.warning)
    state->record_warning(*selected.warning);
  auto& trust = variant.character_service;
  if (!trust) return std::unexpected(trust.error());
  character::client::ClientEnvironment environment;
  environment.runtime = services.runtime;
  environment.clock = clock;
  environment.trusted_ca_pem = std::move(trust->ca_pem);
  auto client = character::client::parse_api_base_url(trust->base_address, std::move(environment));
  if (!client) return std::unexpected(records::character_api_error_message(client.error()));
  auto character_service =
      build_character_service(app, *data_dir, clock, *client, *library, std::move(trust->verifier));
  if (!character_service) return std::unexpected(character_service.error());

  auto sync = tray::new_dashboard_synchroniser(services, state);
  const auto update_controller =
      update_wiring::new_update_controller(app, state, std::move(variant.update_facility));
  auto reminder_update_hook = update_wiring::new_reminder_update_hook(update_controller);
  auto scheduler = std::make_shared<scheduler::SchedulerService>(
      state, services.runtime,
      std::make_shared<scheduler::RuntimeTimerScheduler>(services.runtime, clock));
  scheduler->set_state_listener(sync);
  auto panel = std::make_shared<panel::ReminderPanelController>(
      services, state, scheduler, new_reminder_window_backend(app), sync, reminder_update_hook);
  scheduler->set_reminder_presenter(panel);
  auto command_service = std::make_shared<commands::CommandService>(
      state, std::make_shared<commands::CommandContext>(
                 commands::CommandContext{services, scheduler, sync, panel}));

  auto check_updates = std::make_shared<tray::CheckUpdatesHook>();
  check_updates->install(update_wiring::tray_update_check_action(app, state, update_controller));
  if (auto registered =
          register_services(app.registry(), {.check_updates = check_updates,
                                             .update_controller = update_controller,
                                             .state = state,
                                             .scheduler = scheduler,
                                             .panel = panel,
                                             .commands = command_service,
                                             .character_service = *character_service});
      !registered) {
    return registered;
  }
  if (auto started = start_character_resume_monitor(app, *character_service); !started)
    return started;

  if (auto tray = build_tray(app, state); !tray) return tray;
  report_reminder_panel_setup_warning(services, *state, *panel);
  if (!scheduler->start_scheduler_loop())
    return std::unexpected(std::string("scheduler watchdog already started"));
  if (auto shown = autostart ? hide_main_window_for_app(app) : show_main_window_for_app(app);
      !shown)
    return shown;

  scheduler->spawn_refresh(scheduler::SchedulerTrigger::StartUp);
  update_wiring::spawn_startup_update_check(app, update_controller);
  std::error_code unknown;
  adopt_launch_draft_ticket(app, arguments, std::filesystem::current_path(unknown));
  return {};
}

std::expected<void, std::string> setup_application_for_shell(shell::ShellHandle app) {
  if (auto set_up = setup_application(std::move(app)); !set_up)
    return std::unexpected(set_up.error().full_text());
  return {};
}

}  // namespace pelmoranth::app
