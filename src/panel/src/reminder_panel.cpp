/*
 * Shows a reminder, moves it from phase to phase and closes it. Each run takes a number from
 * generation_ under mutex_; timers carry that number and do nothing once it has changed, so they
 * need not be cancelled. A command sent to the page schedules the next step, up to the walk-out,
 * which ends by a page event or a deadline. Failures go through report_reminder_panel_failure with
 * the mutex held, then clean_up_after_failure without it.
 */
#include "panel/reminder_panel.hpp"

#include "json/json.hpp"
#include "runtime/diagnostics.hpp"
#include "state/application_warning.hpp"
#include "state/reminder_phases.hpp"

#include <optional>
#include <string>
#include <utility>

namespace pelmoranth::panel {
namespace {

using namespace std::chrono_literals;
using Phase = records::ReminderPanelPhase;

// Both the listener and the commands are addressed to this window label, so the two directions
// must use the same one.
constexpr std::string_view reminder_window = "reminder";

// The listener is passed by value so that the coroutine frame owns a reference until the detached
// task has run.
runtime::Task<> notify(std::shared_ptr<scheduler::SchedulerListener> listener) {
  listener->state_changed();
  co_return;
}

}  // namespace

ReminderPanelController::ReminderPanelController(
    runtime::Services app, std::shared_ptr<state::AppStateService> state,
    const std::shared_ptr<scheduler::SchedulerService>& scheduler,
    std::shared_ptr<ReminderWindow> window, std::shared_ptr<scheduler::SchedulerListener> listener,
    std::shared_ptr<ReminderUpdateHook> update_hook)
    : app_(std::move(app)),
      state_(std::move(state)),
      scheduler_(scheduler),
      window_(std::move(window)),
      listener_(std::move(listener)),
      update_hook_(std::move(update_hook)) {}

// The window comes first, because the page bridge accepts a listener only for a window that
// exists. Installing the listener uses shared_from_this, so the controller must already be owned
// by a shared_ptr.
ReminderPanelController::Result ReminderPanelController::prepare_reminder_panel() {
  if (auto created = window_->ensure_reminder_window(); !created) {
    return std::unexpected("failed to create reminder panel: " + created.error());
  }
  if (auto installed = install_hidden_listener_once(); !installed) {
    (void)window_->hide_reminder_window();
    return std::unexpected("failed to install reminder panel hidden listener: " +
                           installed.error());
  }
  if (auto hidden = window_->hide_reminder_window(); !hidden) {
    return std::unexpected("failed to hide reminder panel: " + hidden.error());
  }
  return {};
}

ReminderPanelController::Result ReminderPanelController::present_reminder_panel(
    const records::Uuid& id) {
  // From here on, each way out that fails must also report the reminder as finished to the hook,
  // either directly or through clean_up_after_failure.
  update_hook_->note_reminder_started(id);
  // Read here for the character size. The command that is sent is read again below, since the
  // state may change while the window is prepared.
  const auto command = state_->read_reminder_command(id);
  if (!command) {
    // The hook was told the reminder started: tell it that it is over, or a deferred update
    // install would wait for a reminder that is not on screen.
    update_hook_->handle_reminder_finished_for_update(id);
    return std::unexpected("failed to read reminder animation state: " + command.error().text());
  }

  const auto window_step = [&](Result result,
                               std::string_view context) -> std::optional<std::string> {
    if (result) {
      return std::nullopt;
    }
    return std::string(context) + result.error();
  };
  // The steps run in this order and stop at the first failure: the window must exist before it can
  // be listened to, and it is placed before it becomes visible.
  auto failure =
      window_step(window_->ensure_reminder_window(), "failed to create reminder panel: ");
  if (!failure) {
    failure = window_step(install_hidden_listener_once(),
                          "failed to install reminder panel hidden listener: ");
  }
  if (!failure) {
    failure = window_step(window_->reposition_reminder_window(command->character_size),
                          "failed to reposition reminder panel: ");
  }
  if (!failure) {
    failure = window_step(window_->show_reminder_window(), "failed to show reminder panel: ");
  }
  if (failure) {
    return std::unexpected(abort_reminder_presentation(id, *failure));
  }

  // Reading the state, taking a generation and sending the command happen under one lock, so no
  // timed step can slip its own command in between.
  std::unique_lock lock(mutex_);
  const auto current = state_->read_reminder_command(id);
  if (!current) {
    // A preview replaced this reminder (or it ended) while its window was prepared: the panel
    // now belongs to the newer run, which must keep its window and its timed steps.
    lock.unlock();
    update_hook_->handle_reminder_finished_for_update(id);
    return std::unexpected("failed to read reminder animation state: " + current.error().text());
  }
  const auto generation = ++generation_;
  auto emitted = emit_command(*current);
  if (emitted) {
    schedule_phase_advance(*current, generation);
    return {};
  }
  auto reported = report_reminder_panel_failure(
      id, "failed to emit reminder animation command: " + emitted.error());
  // The clean-up locks mutex_ again, and it is not recursive, so it has to be released first.
  lock.unlock();
  clean_up_after_failure(id, reported.generation);
  return std::unexpected(std::move(reported.warning));
}

ReminderPanelController::Result ReminderPanelController::replace_reminder_panel(
    const records::Uuid& old_id, const records::Uuid& new_id) {
  {
    std::lock_guard lock(mutex_);
    // Stops the old reminder's timers before the hook hears that it ended. If the old run was 4,
    // its timers now see 5, and the new presentation goes on to take 6.
    ++generation_;
  }
  update_hook_->handle_reminder_finished_for_update(old_id);
  return present_reminder_panel(new_id);
}

// The caller must have moved the state to HidingHud already; in any other phase the reminder is
// aborted with a warning.
ReminderPanelController::Result ReminderPanelController::begin_reminder_exit(
    const records::Uuid& id) {
  std::unique_lock lock(mutex_);
  // Taken before the state is read, so a timer from the showing phases that fires later finds
  // another number and cannot advance the exit.
  const auto generation = ++generation_;
  const auto command = state_->read_reminder_command(id);
  std::string message;
  if (!command) {
    message = "failed to read reminder exit state: " + command.error().text();
  } else if (command->phase != Phase::HidingHud) {
    message =
        "cannot begin reminder exit from phase " + std::string(state::phase_name(command->phase));
  } else if (auto emitted = emit_command(*command); !emitted) {
    message = "failed to emit reminder exit animation: " + emitted.error();
  } else {
    schedule_phase_advance(*command, generation);
    return {};
  }
  auto failure = report_reminder_panel_failure(id, message);
  lock.unlock();
  clean_up_after_failure(id, failure.generation);
  return std::unexpected(std::move(failure.warning));
}

// Both callers in the showing and exit paths hold mutex_ and pass the generation of their run. The
// timers copy the id and phase because the command does not outlive the call.
void ReminderPanelController::schedule_phase_advance(
    const records::ReminderAnimationCommand& command, std::uint64_t generation) {
  auto self = shared_from_this();
  if (command.phase == Phase::WalkingOut) {
    // The page reports the end of its walk-out; if it died, the reminder must still end.
    run_after(state::panel_hidden_deadline, [self, id = command.reminder_id, generation] {
      self->run_hidden_deadline(id, generation);
    });
    return;
  }
  // A phase without a duration gets no timer: it lasts until something else, such as
  // begin_reminder_exit, moves the reminder on.
  if (const auto delay = state::phase_duration(command.phase)) {
    run_after(*delay, [self, id = command.reminder_id, phase = command.phase, generation] {
      self->run_phase_advance(id, phase, generation);
    });
  }
}

// One link of the timer chain: it advances the state, sends the new command and schedules the next
// link with the same generation.
void ReminderPanelController::run_phase_advance(const records::Uuid& id, Phase expected,
                                                std::uint64_t generation) {
  std::unique_lock lock(mutex_);
  if (generation_ != generation) {
    return;
  }
  // The expected phase is a second guard beside the generation: if the state cannot move on from
  // that phase, the chain ends here without a warning.
  const auto next = state_->advance_reminder_phase(id, expected);
  if (!next) {
    return;
  }
  auto emitted = emit_command(*next);
  if (emitted) {
    schedule_phase_advance(*next, generation);
    return;
  }
  const auto failure = report_reminder_panel_failure(
      id, "failed to emit reminder animation command: " + emitted.error());
  lock.unlock();
  clean_up_after_failure(id, failure.generation);
}

void ReminderPanelController::run_hidden_deadline(const records::Uuid& id,
                                                  std::uint64_t generation) {
  {
    // The lock covers only the comparison, since handle_reminder_panel_hidden takes the same mutex
    // itself. If the page's event gets in between, the check there fails and nothing is closed
    // twice.
    std::lock_guard lock(mutex_);
    if (generation_ != generation) {
      return;
    }
  }
  // Whatever ended the reminder meanwhile has also seen to the schedule.
  if (handle_reminder_panel_hidden(id)) {
    runtime::write_error_line(
        "reminder-panel-hidden did not arrive in time; the reminder was closed without it");
    reconcile_reminder_exit();
  }
}

void ReminderPanelController::handle_reminder_panel_hidden_payload(std::string_view payload_json) {
  const auto payload = json::read_json<records::ReminderPanelHiddenPayload>(payload_json);
  if (!payload) {
    runtime::write_error_line("ignored invalid reminder-panel-hidden payload: " +
                              payload.error().message);
    return;
  }
  // An error means that the event does not fit the current state, for instance a repeated one, so
  // the scheduler is not refreshed for it.
  if (auto handled = handle_reminder_panel_hidden(payload->reminder_id); !handled) {
    report_stale_hide(handled.error());
    return;
  }
  reconcile_reminder_exit();
}

// Closes a reminder whose walk-out is over, for both the page's event and the deadline. The state
// is checked before the hide, so that a stale event cannot hide the window, and again after it,
// because the mutex is free meanwhile.
ReminderPanelController::Result ReminderPanelController::handle_reminder_panel_hidden(
    const records::Uuid& id) {
  const auto check = [&]() -> Result {
    if (auto checked = state_->check_reminder_hide(id); !checked) {
      return std::unexpected("invalid reminder-panel-hidden event: " + checked.error().text());
    }
    return {};
  };
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto checked = check(); !checked) {
      return checked;
    }
    // Remembered so that hide_window_for_run can tell whether a newer run began during the hide.
    generation = generation_;
  }
  if (auto hidden = hide_window_for_run(generation); !hidden) {
    // The abort has ended the reminder and written the warning, so success is returned and the
    // caller does not log the event as stale.
    abort_reminder_presentation(id, "failed to hide reminder panel: " + hidden.error());
    return {};
  }
  {
    std::lock_guard lock(mutex_);
    if (auto checked = check(); !checked) {
      return checked;
    }
    invalidate_reminder_delivery();
    if (auto finished = state_->finish_reminder_hide(id); !finished) {
      return std::unexpected("failed to finish reminder exit: " + finished.error().text());
    }
    // Makes the deadline timer of this walk-out stale: if it was started with 7, it later finds 8
    // and returns.
    ++generation_;
  }
  // The hook and the listener are told only after the mutex is released and the state no longer
  // holds the reminder.
  update_hook_->handle_reminder_finished_for_update(id);
  notify_listener_detached();
  return {};
}

// The caller must hold mutex_. The new generation stops the timers of the failed run and is
// returned, so that the clean-up can tell whether another run has begun since.
ReminderPanelController::Failure ReminderPanelController::report_reminder_panel_failure(
    const records::Uuid& id, const std::string& message) {
  const auto generation = ++generation_;
  auto warning = "reminder panel presentation failed: " + message;
  state::record_and_show_warning(*state_, *app_.events, warning,
                                 state::WriteErrorLine{"failed to emit reminder panel warning: "});
  invalidate_reminder_delivery();
  (void)state_->cancel_active_reminder(id);
  return {std::move(warning), generation};
}

// Must be called without mutex_, which hide_window_for_run locks. The window is hidden before the
// hook is told, so that deferred update work starts only after the hide was attempted.
void ReminderPanelController::clean_up_after_failure(const records::Uuid& id,
                                                     std::uint64_t generation) {
  (void)hide_window_for_run(generation);
  update_hook_->handle_reminder_finished_for_update(id);
  notify_listener_detached();
  reconcile_reminder_exit();
}

std::string ReminderPanelController::abort_reminder_presentation(const records::Uuid& id,
                                                                 const std::string& message) {
  Failure failure;
  {
    std::lock_guard lock(mutex_);
    failure = report_reminder_panel_failure(id, message);
  }
  clean_up_after_failure(id, failure.generation);
  // The warning is a member of a local object, so without std::move it would be copied.
  return std::move(failure.warning);
}

// The caller passes the generation it is closing and must not hold mutex_.
ReminderPanelController::Result ReminderPanelController::hide_window_for_run(
    std::uint64_t generation) {
  auto hidden = window_->hide_reminder_window();
  std::lock_guard lock(mutex_);
  // Example: run 7 fails and its hide is under way when a preview starts run 8 and shows the
  // window. The numbers then differ, and the window is shown again for the current reminder, if
  // there is one.
  if (generation_ == generation) {
    return hidden;
  }
  // A newer run began while the hide was on its way and may have shown the window before it
  // landed: that run owns the window, so it gets it back.
  if (const auto current = state_->read_current_reminder_command()) {
    if (auto shown = window_->show_reminder_window(); !shown) {
      abort_detached(current->reminder_id, "failed to show reminder panel: " + shown.error());
    }
  }
  return hidden;
}

// Runs the abort as a task of its own, because abort_reminder_presentation locks mutex_ and a
// caller may already hold it.
void ReminderPanelController::abort_detached(const records::Uuid& id, const std::string& message) {
  // The lambda captures nothing and takes its values as parameters: they are kept in the coroutine
  // frame, whereas captures would vanish with the lambda at the end of this statement.
  runtime::spawn_detached(*app_.runtime,
                          [](std::shared_ptr<ReminderPanelController> self, records::Uuid reminder,
                             std::string text) -> runtime::Task<> {
                            self->abort_reminder_presentation(reminder, text);
                            co_return;
                          }(shared_from_this(), id, message));
}

ReminderPanelController::Result ReminderPanelController::refresh_visible_reminder() {
  const auto command = state_->read_current_reminder_command();
  // No current reminder is not an error: there is nothing to refresh, and the caller gets success.
  if (!command) {
    return {};
  }
  Result result;
  {
    std::lock_guard lock(mutex_);
    result = window_->reposition_reminder_window(command->character_size);
    if (result) {
      result = emit_command(*command);
    }
  }
  if (!result) {
    abort_detached(command->reminder_id, result.error());
  }
  return result;
}

// Only moves the window for the current character size; unlike refresh_visible_reminder it sends
// the page no command.
ReminderPanelController::Result ReminderPanelController::reposition_visible_reminder() {
  const auto command = state_->read_current_reminder_command();
  if (!command) {
    return {};
  }
  auto result = window_->reposition_reminder_window(command->character_size);
  if (!result) {
    abort_detached(command->reminder_id, result.error());
  }
  return result;
}

// The presenter interface returns nothing, so the error is written out here; the clean-up has
// already been done by present_reminder_panel.
void ReminderPanelController::present(const records::Uuid& reminder_id) {
  if (auto presented = present_reminder_panel(reminder_id); !presented) {
    runtime::write_error_line("failed to present due reminder: " + presented.error());
  }
}

void ReminderPanelController::reposition_visible() {
  if (auto repositioned = reposition_visible_reminder(); !repositioned) {
    runtime::write_error_line("failed to reposition visible reminder: " + repositioned.error());
  }
}

void ReminderPanelController::refresh_visible() {
  if (auto refreshed = refresh_visible_reminder(); !refreshed) {
    runtime::write_error_line("failed to refresh visible reminder: " + refreshed.error());
  }
}

ReminderPanelController::Result ReminderPanelController::install_hidden_listener_once() {
  // Held across the registration, so that two threads cannot both install a listener and have each
  // event handled twice.
  std::lock_guard lock(installer_mutex_);
  if (hidden_listener_installed_) {
    return {};
  }
  // The listener holds a strong reference, so the controller lives at least as long as the bridge
  // keeps the listener.
  auto listened =
      app_.page_events->listen(reminder_window, runtime::event_names::reminder_panel_hidden,
                               [self = shared_from_this()](std::string payload_json) {
                                 self->handle_reminder_panel_hidden_payload(payload_json);
                               });
  if (!listened) {
    // The page bridge refuses a listener only for a window it does not have.
    return std::unexpected("reminder webview was not created");
  }
  // Set only after success, so the next presentation tries again if the window was not there yet.
  hidden_listener_installed_ = true;
  return {};
}

ReminderPanelController::Result ReminderPanelController::emit_command(
    const records::ReminderAnimationCommand& command) {
  auto json = json::write_json(command);
  if (!json) {
    return std::unexpected(json.error().message);
  }
  return app_.events->emit(runtime::event_names::reminder_animation_command, *json,
                           runtime::WindowLabel{std::string(reminder_window)});
}

// The listener runs in a task of its own, so it is not called from within the caller's stack.
void ReminderPanelController::notify_listener_detached() {
  runtime::spawn_detached(*app_.runtime, notify(listener_));
}

// The scheduler is gone only while the program ends.
void ReminderPanelController::invalidate_reminder_delivery() {
  if (const auto scheduler = scheduler_.lock()) {
    scheduler->invalidate_reminder_delivery();
  } else {
    runtime::write_error_line("failed to invalidate reminder delivery: the scheduler has ended");
  }
}

void ReminderPanelController::reconcile_reminder_exit() {
  if (const auto scheduler = scheduler_.lock()) {
    // Only asks for a refresh and does not wait for it, so the caller cannot block on the
    // scheduler lock here.
    scheduler->spawn_refresh(scheduler::SchedulerTrigger::ReminderClosed);
  } else {
    runtime::write_error_line("failed to reconcile reminder exit: the scheduler has ended");
  }
}

void ReminderPanelController::report_stale_hide(const std::string& reason) {
  {
    std::lock_guard lock(stale_mutex_);
    if (stale_burst_open_) {
      // Example: of 1000 stale events within a second, the first is written out and 999 are only
      // counted; end_stale_hide_burst then reports the 999 in one line.
      ++stale_hides_ignored_;
      return;
    }
    stale_burst_open_ = true;
  }
  runtime::write_error_line("ignored stale reminder-panel-hidden event: " + reason);
  run_after(stale_hide_burst, [self = shared_from_this()] { self->end_stale_hide_burst(); });
}

void ReminderPanelController::end_stale_hide_burst() {
  std::uint64_t ignored = 0;
  {
    std::lock_guard lock(stale_mutex_);
    // Closing the burst and taking the count happen under one lock, so an event arriving now
    // either belongs to this count or opens a new burst.
    stale_burst_open_ = false;
    ignored = std::exchange(stale_hides_ignored_, 0);
  }
  if (ignored > 0) {
    runtime::write_error_line("ignored " + std::to_string(ignored) + " more stale " +
                              std::string(runtime::event_names::reminder_panel_hidden) +
                              (ignored == 1 ? " event" : " events") +
                              " since the last one reported");
  }
}

void ReminderPanelController::run_after(std::chrono::milliseconds delay,
                                        std::move_only_function<void()> step) {
  // The timer is detached and no handle is kept, so it cannot be called off; a step must check for
  // itself whether it still applies.
  app_.runtime->start_timer(delay, std::move(step)).detach();
}

}  // namespace pelmoranth::panel
