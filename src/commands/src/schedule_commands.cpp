/*
 * Carries out pausing, resuming, saving settings and reading the dashboard. The changing commands
 * share one path: take the command lock, store the change, have the scheduler refresh with a
 * trigger that names the cause, then notify and answer with a snapshot. A failed store returns
 * early, so neither the scheduler nor the listener hears of a change that did not happen.
 */
#include "commands/commands.hpp"

namespace pelmoranth::commands {

// The refresh is awaited before the snapshot is read, so the answer is taken after the scheduler
// has dealt with the change. The service is held by value, which keeps it alive while the
// coroutine is suspended.
runtime::Task<records::DashboardSnapshot> refresh_and_snapshot(
    std::shared_ptr<CommandService> service, scheduler::SchedulerTrigger trigger) {
  co_await service->context().scheduler->refresh_scheduler(trigger);
  co_return notify_and_read_dashboard(*service);
}

// Takes no lock itself; pause_until_tomorrow wraps it with the command lock held.
runtime::Task<SnapshotResult> pause_and_refresh(std::shared_ptr<CommandService> service) {
  const auto paused = service->state().pause_state_until_tomorrow();
  if (!paused) {
    co_return std::unexpected(
        CommandError::with_context("storage", "failed to pause reminders", paused.error().message));
  }
  // Only a reminder that this pause sent away needs its exit begun: one that had already taken
  // its answer is leaving the screen already.
  if (paused->sent_away) {
    begin_reminder_exit_or_warn(*service, *paused->sent_away);
  }
  co_return co_await refresh_and_snapshot(service, scheduler::SchedulerTrigger::Paused);
}

runtime::Task<SnapshotResult> resume_and_refresh(std::shared_ptr<CommandService> service) {
  if (auto cleared = service->state().clear_pause(); !cleared) {
    co_return std::unexpected(CommandError::with_context("storage", "failed to resume reminders",
                                                         cleared.error().message));
  }
  co_return co_await refresh_and_snapshot(service, scheduler::SchedulerTrigger::Resumed);
}

runtime::Task<SnapshotResult> pause_until_tomorrow(std::shared_ptr<CommandService> service) {
  auto guard = co_await service->command_lock().lock();
  // Awaiting the inner task here, instead of handing it back, keeps the guard alive until the
  // refresh and snapshot are done.
  co_return co_await pause_and_refresh(service);
}

runtime::Task<SnapshotResult> resume_reminders(std::shared_ptr<CommandService> service) {
  auto guard = co_await service->command_lock().lock();
  co_return co_await resume_and_refresh(service);
}

runtime::Task<SnapshotResult> save_settings(std::shared_ptr<CommandService> service,
                                            records::Settings settings) {
  // set_launch_at_login takes this same lock, so the stored choice read below cannot be changed by
  // it before the save.
  auto guard = co_await service->command_lock().lock();
  // The login entry changes only through set_launch_at_login: keep the stored choice.
  settings.launch_at_login = service->state().read_dashboard_snapshot().settings.launch_at_login;
  if (auto saved = service->state().save_settings_state(settings); !saved) {
    const auto& error = saved.error();
    // A validation message is passed on as it stands, while any other failure gets the storage
    // context in front.
    if (error.kind == state::StateError::Kind::Validation) {
      co_return std::unexpected(CommandError{"validation", error.message});
    }
    co_return std::unexpected(
        CommandError::with_context("storage", "failed to save settings", error.message));
  }
  co_return co_await refresh_and_snapshot(service, scheduler::SchedulerTrigger::SettingsSaved);
}

records::DashboardSnapshot get_dashboard_snapshot(const CommandService& service) {
  return service.state().read_dashboard_snapshot();
}

}  // namespace pelmoranth::commands
