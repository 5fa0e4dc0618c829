// The bodies of the reminder, logging, schedule, settings and window commands. The dispatcher reads
// the arguments and calls these; each asynchronous body that changes state holds the command lock
// from its first step to its answer. A new state-changing command takes the lock the same way and
// keeps the program's lock order: command lock, scheduler lock, panel controller, state.
#pragma once

#include "commands/command_service.hpp"
#include "commands/main_window.hpp"
#include "records/dashboard.hpp"
#include "records/settings.hpp"
#include "records/uuid.hpp"
#include "runtime/runtime.hpp"
#include "scheduler/scheduler.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pelmoranth::commands {

using SnapshotResult = std::expected<records::DashboardSnapshot, CommandError>;
using NullResult = std::expected<void, CommandError>;

// ---- reminders and logging -------------------------------------------------------------------

runtime::Task<NullResult> respond_to_reminder(std::shared_ptr<CommandService> service,
                                              records::Uuid reminder_id,
                                              records::ReminderResponse response);
runtime::Task<SnapshotResult> log_manual_squats(std::shared_ptr<CommandService> service);
runtime::Task<NullResult> play_reminder_preview(std::shared_ptr<CommandService> service);
// Synchronous: no command lock. None when no reminder is active.
std::optional<records::ReminderAnimationCommand> get_current_reminder_animation_command(
    const CommandService& service);

// Sends the reminder away in the panel; a failure becomes a dashboard warning, never an error.
void begin_reminder_exit_or_warn(const CommandService& service, const records::Uuid& reminder_id);

// ---- schedule and settings ---------------------------------------------------------------------

runtime::Task<SnapshotResult> pause_until_tomorrow(std::shared_ptr<CommandService> service);
runtime::Task<SnapshotResult> resume_reminders(std::shared_ptr<CommandService> service);
runtime::Task<SnapshotResult> save_settings(std::shared_ptr<CommandService> service,
                                            records::Settings settings);
// Synchronous: no command lock.
records::DashboardSnapshot get_dashboard_snapshot(const CommandService& service);

// With the command lock already held by the caller (the commands above, the tray's pause item).
runtime::Task<records::DashboardSnapshot> refresh_and_snapshot(
    std::shared_ptr<CommandService> service, scheduler::SchedulerTrigger trigger);
runtime::Task<SnapshotResult> pause_and_refresh(std::shared_ptr<CommandService> service);
runtime::Task<SnapshotResult> resume_and_refresh(std::shared_ptr<CommandService> service);

// ---- windows, quit and warnings ----------------------------------------------------------------

NullResult hide_main_window(MainWindow& window);
NullResult show_main_window(MainWindow& window);
NullResult quit_app(MainWindow& window);

// Records the text as a dashboard warning and shows it on the main window at once; never fails.
void report_application_warning(const CommandService& service, std::string_view text);

}  // namespace pelmoranth::commands
