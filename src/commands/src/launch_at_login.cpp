#include "commands/launch_at_login.hpp"

namespace pelmoranth::commands {
namespace {

constexpr std::string_view update_failed = "failed to update Launch at Login";

std::expected<void, CommandError> save_launch_at_login_setting(const CommandService& service,
                                                               bool value) {
  auto settings = service.state().read_dashboard_snapshot().settings;
  settings.launch_at_login = value;
  if (auto saved = service.state().save_settings_state(settings); !saved) {
    return std::unexpected(CommandError::with_context(
        "storage", "failed to save Launch at Login setting", saved.error().message));
  }
  return {};
}

// After a failed change the entry may be in either state: what the system answers now is what the
// setting must say, so that the setting, the entry and the page agree. Off when it cannot be read.
bool entry_after_failure(LaunchAtLoginBackend& backend) {
  const auto entry = backend.query_launch_at_login();
  return entry && *entry;
}

// Stores what the system has after a failed change of the entry, notes a failed store in `detail`,
// reports the detail as a warning and answers the command's error.
CommandError give_up_switched_off(const CommandService& service, LaunchAtLoginBackend& backend,
                                  std::string detail) {
  if (auto saved = save_launch_at_login_setting(service, entry_after_failure(backend)); !saved) {
    detail += "; failed to persist Launch at Login as disabled: " + saved.error().message;
  }
  report_application_warning(service, detail);
  service.context().listener->state_changed();
  return CommandError::with_context("launch_at_login", update_failed, detail);
}

std::expected<void, std::string> switch_entry(LaunchAtLoginBackend& backend, bool enabled) {
  return enabled ? backend.enable_launch_at_login() : backend.disable_launch_at_login();
}

}  // namespace

std::expected<bool, CommandError> get_launch_at_login(LaunchAtLoginBackend& backend) {
  const auto entry = backend.query_launch_at_login();
  if (!entry) {
    return std::unexpected(CommandError::with_context(
        "launch_at_login", "failed to read Launch at Login state", entry.error()));
  }
  return *entry;
}

runtime::Task<SnapshotResult> set_launch_at_login(std::shared_ptr<CommandService> service,
                                                  std::shared_ptr<LaunchAtLoginBackend> backend,
                                                  bool enabled) {
  auto guard = co_await service->command_lock().lock();
  const auto prior = backend->query_launch_at_login();
  if (!prior) {
    auto detail = "failed to read prior Launch at Login state: " + prior.error();
    if (auto disabled = backend->disable_launch_at_login(); !disabled) {
      detail += "; failed to disable Launch at Login after lookup failure: " + disabled.error();
    }
    co_return std::unexpected(give_up_switched_off(*service, *backend, std::move(detail)));
  }
  if (auto switched = switch_entry(*backend, enabled); !switched) {
    co_return std::unexpected(give_up_switched_off(*service, *backend,
                                                   std::string("failed to ") +
                                                       (enabled ? "enable" : "disable") +
                                                       " Launch at Login: " + switched.error()));
  }
  if (auto saved = save_launch_at_login_setting(*service, enabled); !saved) {
    if (auto restored = switch_entry(*backend, *prior); !restored) {
      report_application_warning(
          *service, "failed to roll back Launch at Login after settings persistence failure (" +
                        saved.error().message + "): " + restored.error());
      // The entry stays as requested; one more try to store that, so the two agree.
      if (const auto entry = backend->query_launch_at_login()) {
        (void)save_launch_at_login_setting(*service, *entry);
      }
    }
    service->context().listener->state_changed();
    co_return std::unexpected(saved.error());
  }
  co_return notify_and_read_dashboard(*service);
}

}  // namespace pelmoranth::commands
