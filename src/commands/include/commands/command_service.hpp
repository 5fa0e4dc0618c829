// The command layer's shared pieces: CommandError, the one error record every command answers
// with; CommandService, whose first-come first-served asynchronous lock serialises every command
// that changes reminder, settings, log or pause state; and CommandContext, what those commands
// reach besides the state. The command lock is always the outermost lock of the program and is
// not re-entrant: nothing that runs under it may take it again.
#pragma once

#include "panel/reminder_panel.hpp"
#include "records/dashboard.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/events.hpp"
#include "scheduler/scheduler.hpp"
#include "state/app_state.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace pelmoranth::commands {

struct CommandError {
  std::string code;
  std::string message;

  // "context: cause", the form of most command messages.
  static CommandError with_context(std::string_view code, std::string_view context,
                                   std::string_view cause);

  bool operator==(const CommandError&) const = default;
};

// {"code":"...","message":"..."}, or the writer's error when the message is not UTF-8.
std::expected<std::string, std::string> serialize_command_error(const CommandError& error);
// What a failed command answers the page with: the JSON object above, or a JSON string holding
// the writer's error when the object cannot be written.
std::string command_error_to_invoke_error(const CommandError& error);

// `events` carries the warnings the window commands show on the dashboard.
struct CommandContext {
  std::shared_ptr<runtime::EventEmitter> events;
  std::shared_ptr<scheduler::SchedulerService> scheduler;
  std::shared_ptr<scheduler::SchedulerListener> listener;
  std::shared_ptr<panel::ReminderPanelController> panel;
};

class CommandService {
 public:
  CommandService(std::shared_ptr<state::AppStateService> state,
                 std::shared_ptr<CommandContext> context)
      : state_(std::move(state)), context_(std::move(context)) {}

  runtime::AsyncMutex& command_lock() const { return lock_; }
  state::AppStateService& state() const { return *state_; }
  const CommandContext& context() const { return *context_; }

 private:
  mutable runtime::AsyncMutex lock_;
  std::shared_ptr<state::AppStateService> state_;
  std::shared_ptr<CommandContext> context_;
};

// Tells the listener (dropping its warnings), then reads a fresh snapshot. Run under the lock.
records::DashboardSnapshot notify_and_read_dashboard(const CommandService& service);

}  // namespace pelmoranth::commands
