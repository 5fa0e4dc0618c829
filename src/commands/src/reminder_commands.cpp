/*
 * Carries out the reminder commands: answering the active reminder, logging squats by hand,
 * playing a preview and reading the current animation command. The commands that change something
 * are coroutines that take the service's command lock first and hold it to their end, so one
 * command's state change and panel steps are not mixed with those of another command under that
 * lock. The state changes first and the panel follows, because the panel steps work on ids the
 * state has already dealt with.
 */
#include "commands/commands.hpp"

#include "state/application_warning.hpp"

namespace pelmoranth::commands {
namespace {

// Runs one step of the reminder panel controller as a command step.
template <class Step>
NullResult panel_step(const CommandService& service, std::string_view context, Step step) {
  if (auto done = step(*service.context().panel); !done) {
    return std::unexpected(CommandError::with_context("window", context, done.error()));
  }
  return {};
}

NullResult command_present_reminder(const CommandService& service, const records::Uuid& id) {
  return panel_step(service, "failed to present reminder",
                    [&](auto& panel) { return panel.present_reminder_panel(id); });
}

NullResult command_replace_reminder(const CommandService& service, const records::Uuid& previous,
                                    const records::Uuid& id) {
  return panel_step(service, "failed to replace reminder",
                    [&](auto& panel) { return panel.replace_reminder_panel(previous, id); });
}

NullResult command_begin_reminder_exit(const CommandService& service, const records::Uuid& id) {
  return panel_step(service, "failed to begin reminder exit",
                    [&](auto& panel) { return panel.begin_reminder_exit(id); });
}

// An error of kind Reminder gets a code of its own, so the caller can tell a missing reminder from
// a failed write; every other kind is answered as a storage failure.
CommandError respond_error_to_command_error(const state::StateError& error) {
  if (error.kind == state::StateError::Kind::Reminder) {
    return {"no_active_reminder", error.message};
  }
  return CommandError::with_context("storage", "failed to log reminder squats", error.message);
}

}  // namespace

// Meant for use after the state change is stored: a panel failure here can no longer undo that
// change, so it becomes a recorded warning and the command goes on to succeed. It takes no lock
// itself; respond_to_reminder calls it with the command lock held.
void begin_reminder_exit_or_warn(const CommandService& service, const records::Uuid& reminder_id) {
  if (auto begun = command_begin_reminder_exit(service, reminder_id); !begun) {
    service.state().record_warning(std::string(state::post_commit_warning_prefix) +
                                   "reminder exit failed: " + begun.error().message);
  }
}

runtime::Task<NullResult> respond_to_reminder(std::shared_ptr<CommandService> service,
                                              records::Uuid reminder_id,
                                              records::ReminderResponse response) {
  auto guard = co_await service->command_lock().lock();
  const auto responded = service->state().respond_to_active_reminder(reminder_id, response);
  if (!responded) {
    co_return std::unexpected(respond_error_to_command_error(responded.error()));
  }
  // A duplicate arrives as a successful result, not as an error, so it needs its own check.
  // Returning here keeps a second answer from beginning the exit again or notifying the listener.
  if (responded->outcome == state::RespondOutcome::Duplicate) {
    co_return std::unexpected(
        CommandError{"duplicate_action", "the active reminder already accepted a terminal action"});
  }
  begin_reminder_exit_or_warn(*service, reminder_id);
  service->context().listener->state_changed();
  co_return NullResult{};
}

runtime::Task<SnapshotResult> log_manual_squats(std::shared_ptr<CommandService> service) {
  auto guard = co_await service->command_lock().lock();
  if (auto appended = service->state().append_squat_log(records::SquatLogSource::Manual);
      !appended) {
    co_return std::unexpected(
        CommandError::with_context("storage", "failed to log squats", appended.error().message));
  }
  co_return notify_and_read_dashboard(*service);
}

runtime::Task<NullResult> play_reminder_preview(std::shared_ptr<CommandService> service) {
  auto guard = co_await service->command_lock().lock();
  const auto started = service->state().start_preview_reminder();
  // When the new preview took the place of another reminder, the panel is told both ids and swaps
  // them; otherwise it simply presents the new one.
  auto shown = started.previous ? command_replace_reminder(*service, *started.previous, started.id)
                                : command_present_reminder(*service, started.id);
  if (!shown) {
    // The controller has usually cleaned up already; make sure no preview is left open and the
    // schedule goes on.
    (void)service->state().cancel_active_reminder(started.id);
    co_await service->context().scheduler->refresh_scheduler(
        scheduler::SchedulerTrigger::ReminderClosed);
  }
  // The panel's error is still the answer after the clean-up above, whose own failure to cancel is
  // ignored.
  co_return shown;
}

std::optional<records::ReminderAnimationCommand> get_current_reminder_animation_command(
    const CommandService& service) {
  return service.state().read_current_reminder_command();
}

}  // namespace pelmoranth::commands
