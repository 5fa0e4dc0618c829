/*
 * Builds the long-lived services in the order of their dependencies, then registers those that are
 * looked up by type. They work together by sharing the same instances: one state, one scheduler
 * and one synchroniser go to several of them. The scheduler and the panel need each other, so the
 * scheduler is made first and learns of the panel through a setter. register_services takes the
 * finished set and has to run before anything looks a service up.
 */
#include "wiring.hpp"

#include "app/main_window.hpp"
#include "update_wiring.hpp"

namespace pelmoranth::app {
namespace {

using Result = std::expected<void, std::string>;

// A refused registration, where manage returns false, becomes an error with the text given by the
// caller.
template <typename T>
Result manage_or(runtime::ServiceRegistry& registry, std::shared_ptr<T> service,
                 std::string_view taken) {
  if (!registry.manage(std::move(service))) return std::unexpected(std::string(taken));
  return {};
}

}  // namespace

std::expected<AppDependencies, std::string> wire_services(WiringInputs inputs) {
  // These three are references into inputs, which is a by-value parameter and so lives until the
  // function returns.
  const auto& runtime = inputs.shell.runtime;
  const auto& events = inputs.shell.events;
  const auto& state = inputs.state;

  // The secrets of drafts are kept in memory only: none is ever written to disk, so each lives
  // only as long as the process.
  auto character_service = character::service::new_character_service(
      inputs.data_dir, inputs.character_client,
      std::make_shared<character::service::MemorySecretStore>(), inputs.character_library,
      inputs.package_verifier, {.runtime = runtime, .clock = inputs.clock, .store_hook = nullptr});
  if (!character_service)
    return std::unexpected(
        std::string(character::service::format_character_error(character_service.error())));

  auto tray_menu = std::make_shared<tray::TrayMenu>();
  // Gets the menu before it has any items, and shares it with AppDependencies, so the items
  // build_tray attaches later reach the synchroniser as well.
  auto synchroniser = tray::new_dashboard_synchroniser(events, state, tray_menu);
  auto update_controller = updates::new_update_controller(
      inputs.update_backend, runtime, update_wiring::new_dashboard_update_warnings(state, events));
  // Built without a listener or a presenter. Both are set below, before the scheduler leaves this
  // function and so before setup_application starts its loop.
  auto scheduler = std::make_shared<scheduler::SchedulerService>(
      state, runtime, std::make_shared<scheduler::RuntimeTimerScheduler>(runtime, inputs.clock));
  scheduler->set_state_listener(synchroniser);
  // Receives the same synchroniser that listens to the scheduler, and a hook by which the
  // controller hears of reminders on screen.
  auto panel = std::make_shared<panel::ReminderPanelController>(
      inputs.shell, state, scheduler, inputs.reminder_window, synchroniser,
      update_wiring::new_reminder_update_hook(update_controller));
  // Closes the circle: the panel was given the scheduler at its construction, so the scheduler can
  // learn of the panel only now.
  scheduler->set_reminder_presenter(panel);
  auto commands = std::make_shared<commands::CommandService>(
      state, std::make_shared<commands::CommandContext>(
                 commands::CommandContext{events, scheduler, synchroniser, panel}));
  auto check_updates = std::make_shared<tray::CheckUpdatesHook>(
      update_wiring::tray_update_check_action(runtime, events, state, update_controller));
  // The local pointers are moved only here, because the services built above still needed copies
  // of them.
  return AppDependencies{.state = state,
                         .character_service = *character_service,
                         .tray_menu = std::move(tray_menu),
                         .synchroniser = std::move(synchroniser),
                         .update_controller = std::move(update_controller),
                         .check_updates = std::move(check_updates),
                         .scheduler = std::move(scheduler),
                         .panel = std::move(panel),
                         .commands = std::move(commands)};
}

// The four without a text of their own cannot be taken: nothing registers those types before
// start-up does.
std::expected<void, std::string> register_services(runtime::ServiceRegistry& registry,
                                                   const AppDependencies& services) {
  // Made on the spot and not kept in AppDependencies, so the registry is the one that holds it. A
  // failure at any of these checks returns at once and leaves the types registered before it in
  // place.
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
  // Registered last, so its outcome is the outcome of the whole function.
  return manage_or(registry, services.character_service, "character service is already managed");
}

}  // namespace pelmoranth::app
