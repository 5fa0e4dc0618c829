/*
 * Brings the program up in one fixed sequence: data folder, build variant, saved state, character
 * library and client, then the wired services, the tray and the main window. Each stage uses what
 * earlier ones made, and a failed step returns at once as an error. The exceptions are the
 * library's selection warning and a reminder panel that cannot be prepared, which leave only a
 * warning. The first refresh, the quiet update check and the draft ticket come last, once the
 * window step has succeeded.
 */
#include "app/setup.hpp"

#include "app/draft_tickets.hpp"
#include "app/main_window.hpp"
#include "app/reminder_window.hpp"
#include "app/tray.hpp"
#include "build_variant.hpp"
#include "character/service/reconciler.hpp"
#include "files/file_system.hpp"
#include "state/application_warning.hpp"
#include "storage/repository.hpp"
#include "update_wiring.hpp"
#include "wiring.hpp"

namespace pelmoranth::app {
namespace {

// The reconciler finishes what an earlier run left owed and follows the pending drafts; whichever
// page shows a draft or the library must hear of a change, so it reports to every page.
std::expected<void, std::string> start_character_resume_monitor(
    std::shared_ptr<runtime::EventEmitter> events,
    const std::shared_ptr<character::service::CharacterService>& service) {
  auto sink = std::make_shared<character::service::PageEventSink>(std::move(events));
  // A false result becomes an error text, which setup_application passes on as a failed start-up.
  if (!character::service::start_resume_monitor(service, std::move(sink)))
    return std::unexpected(std::string("character resume monitor already started"));
  return {};
}

}  // namespace

// A panel that cannot be prepared does not stop the program: the failure is recorded in the state
// and emitted as a warning, and the function returns nothing for the caller to check.
void report_reminder_panel_setup_warning(runtime::EventEmitter& events,
                                         state::AppStateService& state,
                                         panel::ReminderPanelController& panel) {
  auto prepared = panel.prepare_reminder_panel();
  if (prepared) return;
  state::record_and_show_warning(
      state, events, "reminder panel setup failed: " + prepared.error(),
      state::WriteErrorLine{"failed to emit reminder panel setup warning: "});
}

// The repository is created over the data folder and its ownership passes to the state service. A
// load error keeps its message and its cause as separate parts of the StartupError.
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
  const auto shell_services = app.services();

  auto data_dir = app.app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  // Has to come before the repository and the library, which are both given this folder.
  if (auto created = files::posix_file_system()->create_directories(*data_dir); !created)
    return created;
  const auto version = config::version_text(app.context().package.version);
  // Supplies the clock, the character service's settings and the update facility. Parts of it are
  // moved out further down, so they must not be read from it again.
  auto variant = wire_build_variant(app, arguments);
  const auto clock = variant.clock;

  auto loaded = load_startup_state(version, *data_dir, clock);
  if (!loaded) return std::unexpected(loaded.error());
  const auto state = *loaded;

  auto library = character::library::open_character_library(*data_dir);
  if (!library) return std::unexpected(library.error().full_text());
  // This warning is only recorded in the state, while the panel's is also emitted; start-up goes
  // on with or without it.
  if (auto selected = (*library)->resolve_selected_character(); selected.warning)
    state->record_warning(*selected.warning);
  // A reference into the variant, so a failed character service setting made above is reported
  // only here, after the state and the library have loaded. The CA text is moved out first, the
  // base address is read after that, and the verifier leaves with wire_services.
  auto& trust = variant.character_service;
  if (!trust) return std::unexpected(trust.error());
  character::client::ClientEnvironment environment;
  environment.runtime = shell_services.runtime;
  environment.clock = clock;
  environment.trusted_ca_pem = std::move(trust->ca_pem);
  auto client = character::client::parse_api_base_url(trust->base_address, std::move(environment));
  if (!client) return std::unexpected(records::character_api_error_message(client.error()));

  auto wired = wire_services({.shell = shell_services,
                              .clock = clock,
                              .data_dir = *data_dir,
                              .state = state,
                              .character_client = *client,
                              .character_library = *library,
                              .package_verifier = std::move(trust->verifier),
                              .reminder_window = new_reminder_window_backend(app),
                              .update_backend = update_wiring::new_update_backend(
                                  app, std::move(variant.update_facility))});
  if (!wired) return std::unexpected(wired.error());
  const auto& services = *wired;
  // Must precede the tray, because each tray pick or click is handled with a context that carries
  // this registry.
  if (auto registered = register_services(app.registry(), services); !registered) return registered;
  if (auto started =
          start_character_resume_monitor(shell_services.events, services.character_service);
      !started)
    return started;

  if (auto tray = build_tray(app, services.state, *services.tray_menu, services.check_updates);
      !tray)
    return tray;
  report_reminder_panel_setup_warning(*shell_services.events, *state, *services.panel);
  if (!services.scheduler->start_scheduler_loop())
    return std::unexpected(std::string("scheduler watchdog already started"));
  // With the autostart argument, which program_shell registers for launch at login, the window is
  // hidden; on an ordinary start it is shown. A failure of either ends start-up before the first
  // refresh.
  if (auto shown = autostart ? hide_main_window_for_app(app) : show_main_window_for_app(app);
      !shown)
    return shown;

  services.scheduler->spawn_refresh(scheduler::SchedulerTrigger::StartUp);
  update_wiring::spawn_startup_update_check(*shell_services.runtime, services.update_controller);
  // The overload taking an error code does not throw: if the working directory cannot be read it
  // returns an empty path, and the draft ticket step still runs with that.
  std::error_code unknown;
  adopt_launch_draft_ticket(app, arguments, std::filesystem::current_path(unknown));
  return {};
}

// Flattens the StartupError into its full text, because the shell's setup hook reports errors as
// plain strings.
std::expected<void, std::string> setup_application_for_shell(shell::ShellHandle app) {
  if (auto set_up = setup_application(std::move(app)); !set_up)
    return std::unexpected(set_up.error().full_text());
  return {};
}

}  // namespace pelmoranth::app
