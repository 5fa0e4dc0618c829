/*
 * Turns calls about settings, logs, pauses and the open reminder into changes of one in-memory
 * state backed by the repository's files. A change that writes a file reads the clock once, stores
 * the new value, works out what follows from it, then installs the result and builds its snapshot
 * under the state lock. plan_reminder_timer records the slot it hands out, and take_due_reminder
 * opens a reminder only while that slot still stands, so a timer overtaken by a pause opens
 * nothing. The reminder then moves through the phase table by calls that name its id, which
 * refuses those meant for a replaced one.
 */
#include "state/app_state.hpp"

#include "state/reminder_phases.hpp"
#include "state/reminder_slots.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace pelmoranth::state {
namespace {

using namespace std::chrono_literals;
using records::DashboardSnapshot;
using Phase = ReminderPanelPhase;

// Both the quantity written to a log and the number the panel is told while squatting, so what is
// shown and what is counted agree.
constexpr std::uint8_t squats_per_set = 10;
// Shared by opening a slot, planning it again and keeping it across a settings save, so that the
// three agree on when a slot is lost.
constexpr auto due_grace = 5s;

// Keeps the repository's message apart as the cause, so full_text() reads "context: cause" while a
// command can show the context alone.
StateError wrap(std::string context, const storage::RepositoryError& error) {
  return {StateError::Kind::Context, std::move(context), error.message()};
}

// Epoch milliseconds as an instant, when the nanosecond clock can hold them.
std::optional<runtime::Instant> instant_of_ms(std::int64_t ms) {
  // Turning milliseconds into nanoseconds multiplies by 1,000,000, which would overflow a 64-bit
  // count beyond 9,223,372,036,854 ms in either direction; such values are refused before the
  // conversion.
  constexpr auto limit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  if (ms > limit || ms < -limit) {
    return std::nullopt;
  }
  return runtime::Instant{std::chrono::milliseconds{ms}};
}

// The first valid local instant of the day after `now`'s local date: minute by minute from
// midnight, the earlier instant where a time repeats.
std::expected<runtime::Instant, StateError> start_of_next_local_day(
    const runtime::LocalDateTime& now, const runtime::TimeZone& zone) {
  // Steps the calendar date instead of adding 24 hours to the instant: on a 25-hour day, 00:30
  // plus 24 hours is 23:30 of the same date.
  const auto tomorrow = date::floor<date::days>(now.local()) + date::days{1};
  if (!date::year_month_day{tomorrow}.ok()) {
    return std::unexpected(
        StateError{StateError::Kind::Calendar, "local date has no following day", {}});
  }
  // Midnight itself may not exist. Where clocks jump from 00:00 to 01:00, the sixty candidates
  // 00:00 to 00:59 are passed over and 01:00 is the answer; a date skipped as a whole runs out of
  // candidates and ends in the error below.
  for (auto minute = 0min; minute < 24h; minute += 1min) {
    const auto resolution = zone.resolve(runtime::LocalSeconds{tomorrow} + minute);
    if (resolution.kind != runtime::LocalResolution::Kind::Nonexistent) {
      return resolution.earliest;
    }
  }
  return std::unexpected(
      StateError{StateError::Kind::Calendar, "next local date has no valid local instant", {}});
}

// The views point into `text` and are good only while it is neither changed nor destroyed. Inner
// empty lines are kept but a final line feed adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

}  // namespace

// The expected phase goes where the other errors keep their single phase; actual_ is read by
// text() for this kind alone.
ReminderError ReminderError::phase_mismatch(Phase expected, Phase actual) {
  return {Kind::PhaseMismatch, expected, actual};
}

std::string ReminderError::text() const {
  switch (kind_) {
    case Kind::NoActiveReminder:
      return "no active reminder";
    case Kind::StaleReminderId:
      return "reminder ID does not match the active reminder";
    case Kind::PhaseMismatch:
      return "reminder phase mismatch: expected " + std::string(phase_name(phase_)) + ", found " +
             std::string(phase_name(actual_));
    case Kind::InvalidAdvance:
      return "cannot advance reminder from phase " + std::string(phase_name(phase_));
    case Kind::InvalidResponse:
      return "cannot respond to reminder from phase " + std::string(phase_name(phase_));
    case Kind::InvalidPanelHidden:
      return "cannot hide reminder panel from phase " + std::string(phase_name(phase_));
  }
  // Reached only by a value outside the enumeration, as each kind returns above.
  return {};
}

void merge_warning_lines(std::optional<std::string>& warning, std::string_view text) {
  for (const auto line : split_lines(text)) {
    if (line.empty()) {
      continue;
    }
    if (!warning) {
      warning = std::string(line);
      continue;
    }
    // Split afresh for each line, because the append below may move the string and leave older
    // views dangling. It also catches repeats within the new text: merging "b\na\nb" into "a"
    // gives "a\nb".
    const auto present = split_lines(*warning);
    if (std::ranges::find(present, line) != present.end()) {
      continue;
    }
    // A warning that is present but empty takes its first line without a leading line feed.
    if (!warning->empty()) {
      warning->push_back('\n');
    }
    warning->append(line);
  }
}

AppStateService::AppStateService(std::string version,
                                 std::unique_ptr<storage::LocalRepository> repository,
                                 std::shared_ptr<const runtime::Clock> clock,
                                 records::Settings settings, std::vector<records::SquatLog> logs,
                                 records::SchedulerPersistence pause,
                                 std::optional<std::string> warning)
    : version_(std::move(version)),
      repository_(std::move(repository)),
      clock_(std::move(clock)),
      pause_(pause),
      settings_(std::move(settings)),
      logs_(count_logs(std::move(logs))),
      warning_(std::move(warning)) {
  // Done in the body and not in the initialiser list: next_reminder_at_ms_ is declared before
  // settings_, so its initialiser would read settings that do not exist yet. No lock is needed
  // while nobody else has the object.
  next_reminder_at_ms_ = next_reminder_ms(clock_->now());
}

std::expected<std::shared_ptr<AppStateService>, StateError> AppStateService::load_application_state(
    std::string version, std::unique_ptr<storage::LocalRepository> repository,
    std::shared_ptr<const runtime::Clock> clock) {
  auto loaded = repository->load();
  if (!loaded) {
    return std::unexpected(wrap("failed to load application state", loaded.error()));
  }
  auto warnings = std::move(loaded->warnings);
  auto pause = loaded->scheduler;
  const auto now = clock->now();
  // The end itself counts as passed, the same boundary as in pause_in_force.
  if (pause.paused_until_ms && now.epoch_ms() >= *pause.paused_until_ms) {
    const records::SchedulerPersistence cleared{pause.schema_version, std::nullopt};
    // A failed write costs only a warning: the program starts without the pause, and the ended
    // pause left in the file is dropped again at the next load.
    if (auto stored = repository->store_scheduler_state(cleared); !stored) {
      warnings.push_back("failed to clear expired pause from scheduler.json: " +
                         stored.error().message());
    }
    pause = cleared;
  }
  std::optional<std::string> warning;
  // Joined as they come, without the skipping of empty and repeated lines that merge_warning_lines
  // does.
  for (const auto& text : warnings) {
    warning = warning ? *warning + "\n" + text : text;
  }
  return std::make_shared<AppStateService>(std::move(version), std::move(repository),
                                           std::move(clock), std::move(loaded->settings),
                                           std::move(loaded->logs.logs), pause, std::move(warning));
}

// Counts by the date text stored in each log, not by its timestamp, so a later change of time zone
// does not move old logs to another day.
AppStateService::CountedLogs AppStateService::count_logs(std::vector<records::SquatLog> logs) {
  CountedLogs counted;
  for (const auto& log : logs) {
    ++counted.per_date[log.local_date];
    counted.lifetime_squat_total += log.quantity;
  }
  counted.logs = records::SharedLogs(std::move(logs));
  return counted;
}

// Builds a new value and leaves `counted` untouched, since readers may be using it under the state
// lock while this runs without it. The map of dates is copied whole.
AppStateService::CountedLogs AppStateService::with_log(const CountedLogs& counted,
                                                       const records::SquatLog& log) {
  CountedLogs more{counted.logs.with(log), counted.per_date, counted.lifetime_squat_total};
  ++more.per_date[log.local_date];
  more.lifetime_squat_total += log.quantity;
  return more;
}

// The end is exclusive: a pause until 1000 is in force at 999 and over at 1000. The caller holds
// either lock, as pause_ changes only under both.
bool AppStateService::pause_in_force(const runtime::LocalDateTime& now) const {
  return pause_.paused_until_ms && now.epoch_ms() < *pause_.paused_until_ms;
}

// Not the plain opposite of pause_in_force: without a pause both are false, so there is nothing to
// clear or write.
bool AppStateService::pause_ended(const runtime::LocalDateTime& now) const {
  return pause_.paused_until_ms && !pause_in_force(now);
}

// Takes the settings and the pause as arguments so that a change can compute with values it has
// not installed yet. A pause in force gives nothing, not the first slot after it; that slot is
// worked out once the pause is cleared.
std::optional<std::int64_t> AppStateService::next_reminder_ms(
    const runtime::LocalDateTime& now, const records::Settings& settings,
    const records::SchedulerPersistence& pause) const {
  if (pause.paused_until_ms && now.epoch_ms() < *pause.paused_until_ms) {
    return std::nullopt;
  }
  const auto slot = next_reminder_slot(now, *clock_->time_zone(), settings);
  return slot ? std::optional(slot->epoch_ms()) : std::nullopt;
}

std::optional<std::int64_t> AppStateService::next_reminder_ms(
    const runtime::LocalDateTime& now) const {
  return next_reminder_ms(now, settings_, pause_);
}

// Takes the state lock itself, so a caller already holding it would deadlock. The file is written
// and the slot computed before that lock is taken.
void AppStateService::expire_pause(const runtime::LocalDateTime& now) {
  if (!pause_ended(now)) {
    return;
  }
  const records::SchedulerPersistence cleared{pause_.schema_version, std::nullopt};
  const auto stored = repository_->store_scheduler_state(cleared);
  const auto next = next_reminder_ms(now, settings_, cleared);
  std::lock_guard lock(mutex_);
  // Unlike the other changes, this one goes on after a failed write: the pause is over by the
  // clock, so memory drops it and reminders resume, with a warning line for the file.
  if (!stored) {
    merge_warning_lines(
        warning_, "failed to clear expired pause from scheduler.json: " + stored.error().message());
  }
  pause_ = cleared;
  next_reminder_at_ms_ = next;
}

DashboardSnapshot AppStateService::snapshot(const runtime::LocalDateTime& now) const {
  // Looked up by today's date text, so the count falls to 0 at local midnight without any change
  // being made. It counts logs, not squats: three logs of 10 today show as 3 here and add 30 to
  // the lifetime total.
  const auto today = logs_.per_date.find(now.local_date_text());
  DashboardSnapshot snapshot;
  snapshot.app_version = version_;
  snapshot.settings = settings_;
  snapshot.logs = logs_.logs;
  snapshot.today_snack_count = today == logs_.per_date.end() ? 0 : today->second;
  snapshot.lifetime_squat_total = logs_.lifetime_squat_total;
  // Copied as recorded. Just after a pause has ended it is still empty, until expire_pause or
  // another change fills it.
  snapshot.next_reminder_ms = next_reminder_at_ms_;
  snapshot.paused_until_ms = pause_in_force(now) ? pause_.paused_until_ms : std::nullopt;
  snapshot.reminder_visible = active_.has_value();
  snapshot.warning = warning_;
  return snapshot;
}

// For callers that hold the change lock alone; the state lock is not recursive, so code already
// under it calls snapshot() directly.
DashboardSnapshot AppStateService::locked_snapshot(const runtime::LocalDateTime& now) const {
  std::lock_guard lock(mutex_);
  return snapshot(now);
}

records::ReminderAnimationCommand AppStateService::command_of(
    const ActiveReminder& reminder) const {
  // The cast is required: the conditional yields an int, which braces would refuse to narrow.
  // Outside the squatting phase the number is 0.
  return {reminder.id, reminder.phase, reminder.preview, settings_.character_size,
          static_cast<std::uint8_t>(reminder.phase == Phase::Squatting ? squats_per_set : 0)};
}

// The pointer leads into active_, so it holds only while the caller keeps the lock it called
// under; either one will do. Having no reminder and having another one are told apart.
std::expected<const ActiveReminder*, ReminderError> AppStateService::find_reminder(
    const records::Uuid& id) const {
  if (!active_) {
    return std::unexpected(ReminderError::no_active_reminder());
  }
  if (active_->id != id) {
    return std::unexpected(ReminderError::stale_reminder_id());
  }
  return &*active_;
}

// The new counts and list are made here, before the state lock is taken, so that readers wait
// only for the exchange. Only the new log is counted and written as text: the rest is kept.
std::expected<void, StateError> AppStateService::append_log(const runtime::LocalDateTime& now,
                                                            records::SquatLogSource source) {
  // Timestamp and date text come from the same `now`, so a log made around midnight cannot carry
  // the date of one day and the time of another.
  const records::SquatLog log{records::Uuid::random_v4(), now.epoch_ms(), now.local_date_text(),
                              squats_per_set, source};
  // A failed write returns before memory is touched. The error carries no context:
  // append_squat_log adds its own, while respond_to_active_reminder passes it on as it is.
  if (auto appended = repository_->append_log(log); !appended) {
    return std::unexpected(
        StateError{StateError::Kind::Repository, appended.error().message(), {}});
  }
  auto counted = with_log(logs_, log);
  {
    std::lock_guard lock(mutex_);
    std::swap(logs_, counted);
  }
  // The old list goes here, outside the lock, when no snapshot holds it any more.
  return {};
}

void AppStateService::record_warning(std::string_view text) {
  std::lock_guard lock(mutex_);
  merge_warning_lines(warning_, text);
}

// Independent of any open reminder, whose phase it leaves alone.
std::expected<DashboardSnapshot, StateError> AppStateService::append_squat_log(
    records::SquatLogSource source) {
  std::lock_guard change(change_mutex_);
  const auto now = clock_->now();
  expire_pause(now);
  if (auto appended = append_log(now, source); !appended) {
    return std::unexpected(StateError{StateError::Kind::Context, "failed to append squat log",
                                      appended.error().message});
  }
  return locked_snapshot(now);
}

std::expected<DashboardSnapshot, StateError> AppStateService::save_settings_state(
    const records::Settings& settings) {
  // Looks at the argument alone, so it needs no lock and a refused save changes nothing, not even
  // an ended pause.
  if (auto invalid = records::settings_validation_error(settings)) {
    return std::unexpected(StateError{StateError::Kind::Validation, std::string(*invalid), {}});
  }
  std::lock_guard change(change_mutex_);
  const auto now = clock_->now();
  expire_pause(now);
  if (auto stored = repository_->store_settings(settings); !stored) {
    return std::unexpected(wrap("failed to save settings", stored.error()));
  }
  // Must run before the new settings are installed, since it judges the slot recorded under the
  // old ones. Only when no due slot is kept is a new one sought, and that one lies strictly after
  // `now`.
  const auto next = due_slot_kept_by(settings, now).or_else([&] {
    return next_reminder_ms(now, settings, pause_);
  });
  std::lock_guard lock(mutex_);
  settings_ = settings;
  next_reminder_at_ms_ = next;
  return snapshot(now);
}

std::expected<DashboardSnapshot, StateError> AppStateService::clear_pause() {
  std::lock_guard change(change_mutex_);
  const auto now = clock_->now();
  // Removes the pause whether or not it has ended, so expire_pause is not called first. The next
  // slot is computed from `cleared` because pause_ still holds the old end.
  const records::SchedulerPersistence cleared{pause_.schema_version, std::nullopt};
  if (auto stored = repository_->store_scheduler_state(cleared); !stored) {
    return std::unexpected(wrap("failed to clear pause state", stored.error()));
  }
  const auto next = next_reminder_ms(now, settings_, cleared);
  std::lock_guard lock(mutex_);
  pause_ = cleared;
  next_reminder_at_ms_ = next;
  return snapshot(now);
}

// Replaces whatever pause is stored, so an ended one needs no clearing first. An open reminder is
// sent away without a log.
std::expected<PauseResult, StateError> AppStateService::pause_state_until_tomorrow() {
  std::lock_guard change(change_mutex_);
  const auto now = clock_->now();
  const auto end = start_of_next_local_day(now, *clock_->time_zone());
  if (!end) {
    return std::unexpected(end.error());
  }
  const records::SchedulerPersistence paused{pause_.schema_version,
                                             runtime::LocalDateTime{*end, {}}.epoch_ms()};
  if (auto stored = repository_->store_scheduler_state(paused); !stored) {
    return std::unexpected(wrap("failed to save pause state", stored.error()));
  }
  std::lock_guard lock(mutex_);
  std::optional<records::Uuid> sent_away;
  if (active_) {
    // When the phase takes no answer, the reminder stays as it is and sent_away stays empty, so
    // the caller begins no second exit.
    if (const auto next = next_phase(active_->phase, PhaseEvent::Answered)) {
      active_->phase = *next;
      sent_away = active_->id;
    }
  }
  pause_ = paused;
  // With no slot recorded, slot_due refuses a timer still armed for the old one.
  next_reminder_at_ms_.reset();
  return PauseResult{snapshot(now), sent_away};
}

std::optional<records::Uuid> AppStateService::read_active_reminder_id() const {
  std::lock_guard lock(mutex_);
  return active_ ? std::optional(active_->id) : std::nullopt;
}

// Replaces any open reminder at once, a scheduled one included, and works during a pause or with
// reminders off. The old id is handed back so that the caller can tell what was displaced; later
// calls naming it get the stale-id error.
PreviewStart AppStateService::start_preview_reminder() {
  std::lock_guard change(change_mutex_);
  std::lock_guard lock(mutex_);
  PreviewStart started{active_ ? std::optional(active_->id) : std::nullopt,
                       records::Uuid::random_v4()};
  active_ = ActiveReminder{true, Phase::WalkingIn, started.id};
  return started;
}

std::expected<RespondResult, StateError> AppStateService::respond_to_active_reminder(
    const records::Uuid& id, records::ReminderResponse response) {
  std::lock_guard change(change_mutex_);
  const auto reminder_error = [](const ReminderError& error) {
    return std::unexpected(StateError{StateError::Kind::Reminder, error.text(), {}});
  };
  const auto found = find_reminder(id);
  if (!found) {
    return reminder_error(found.error());
  }
  const auto now = clock_->now();
  // Tested before the phase table so that a second answer succeeds as a duplicate, with a snapshot
  // and no second log, instead of failing as an invalid response.
  if (exit_begun(active_->phase)) {
    return RespondResult{locked_snapshot(now), RespondOutcome::Duplicate};
  }
  const auto next = next_phase(active_->phase, PhaseEvent::Answered);
  if (!next) {
    return reminder_error(ReminderError::invalid_response(active_->phase));
  }
  // Dismissal is tested first, so a dismissed preview counts as dismissed. A completed preview
  // gets its own outcome and writes no log.
  const auto outcome = response == records::ReminderResponse::Dismiss ? RespondOutcome::Dismissed
                       : active_->preview ? RespondOutcome::PreviewLogged
                                          : RespondOutcome::Logged;
  if (outcome == RespondOutcome::Logged) {
    // On failure the phase has not moved yet, so the same reminder can be answered again.
    if (auto appended = append_log(now, records::SquatLogSource::Reminder); !appended) {
      return std::unexpected(appended.error());
    }
  }
  std::lock_guard lock(mutex_);
  // active_ is still the reminder found above, even after the file write, because the change lock
  // was held throughout.
  active_->phase = *next;
  return RespondResult{snapshot(now), outcome};
}

std::expected<records::ReminderAnimationCommand, ReminderError>
AppStateService::advance_reminder_phase(const records::Uuid& id, Phase expected) {
  std::lock_guard change(change_mutex_);
  if (auto found = find_reminder(id); !found) {
    return std::unexpected(found.error());
  }
  // Stops a step that comes too late: if the user answered while it was pending, the phase has
  // already moved on, and advancing again would skip part of the exit.
  if (active_->phase != expected) {
    return std::unexpected(ReminderError::phase_mismatch(expected, active_->phase));
  }
  const auto next = next_phase(expected, PhaseEvent::StepElapsed);
  if (!next) {
    return std::unexpected(ReminderError::invalid_advance(expected));
  }
  std::lock_guard lock(mutex_);
  active_->phase = *next;
  return command_of(*active_);
}

// Only a look, under the state lock: another change may come before finish_reminder_hide, which
// therefore repeats both tests.
std::expected<void, ReminderError> AppStateService::check_reminder_hide(
    const records::Uuid& id) const {
  std::lock_guard lock(mutex_);
  const auto found = find_reminder(id);
  if (!found) {
    return std::unexpected(found.error());
  }
  if (!next_phase((*found)->phase, PhaseEvent::PanelHidden)) {
    return std::unexpected(ReminderError::invalid_panel_hidden((*found)->phase));
  }
  return {};
}

std::expected<DashboardSnapshot, ReminderError> AppStateService::finish_reminder_hide(
    const records::Uuid& id) {
  std::lock_guard change(change_mutex_);
  const auto found = find_reminder(id);
  if (!found) {
    return std::unexpected(found.error());
  }
  // Only whether the phase takes the event matters here: the reminder is removed outright, not
  // left in the phase the table names.
  if (!next_phase((*found)->phase, PhaseEvent::PanelHidden)) {
    return std::unexpected(ReminderError::invalid_panel_hidden((*found)->phase));
  }
  std::lock_guard lock(mutex_);
  active_.reset();
  return snapshot(clock_->now());
}

// Closes the reminder from any phase, without consulting the phase table and without a log.
std::expected<DashboardSnapshot, ReminderError> AppStateService::cancel_active_reminder(
    const records::Uuid& id) {
  std::lock_guard change(change_mutex_);
  if (auto found = find_reminder(id); !found) {
    return std::unexpected(found.error());
  }
  std::lock_guard lock(mutex_);
  active_.reset();
  return snapshot(clock_->now());
}

std::expected<records::ReminderAnimationCommand, ReminderError>
AppStateService::read_reminder_command(const records::Uuid& id) const {
  std::lock_guard lock(mutex_);
  const auto found = find_reminder(id);
  if (!found) {
    return std::unexpected(found.error());
  }
  return command_of(**found);
}

std::optional<records::ReminderAnimationCommand> AppStateService::read_current_reminder_command()
    const {
  std::lock_guard lock(mutex_);
  return active_ ? std::optional(command_of(*active_)) : std::nullopt;
}

DashboardSnapshot AppStateService::read_dashboard_snapshot() const {
  const auto now = clock_->now();
  std::lock_guard lock(mutex_);
  auto shown = snapshot(now);
  // The snapshot already hides the ended pause but still carries the slot recorded during it,
  // which is none. The slot is computed here as if the pause were cleared, for this copy only, so
  // that the dashboard does not show reminders as off.
  if (pause_ended(now)) {
    shown.next_reminder_ms =
        next_reminder_ms(now, settings_, records::SchedulerPersistence{pause_.schema_version, {}});
  }
  return shown;
}

UiSyncState AppStateService::read_ui_sync_state() const {
  std::lock_guard lock(mutex_);
  // One reading of the clock serves both values, so today's count and local_date cannot name
  // different days around midnight.
  const auto now = clock_->now();
  return {snapshot(now), now.local_date_text()};
}

std::optional<PlannedTimer> AppStateService::plan_reminder_timer(
    const std::optional<runtime::LocalDateTime>& unraised_slot) {
  std::lock_guard change(change_mutex_);
  const auto now = clock_->now();
  expire_pause(now);
  // The next slot lies strictly after now: a slot that came due while its timer was being
  // replaced would otherwise never open.
  if (unraised_slot && slot_due(*unraised_slot, now)) {
    // The recorded slot needs no update, since slot_due has just found it equal to this one.
    return PlannedTimer{*unraised_slot, TimerKind::ReminderSlot};
  }
  // An ended pause was cleared above, so the end of one found here lies ahead of `now`.
  if (pause_in_force(now)) {
    {
      std::lock_guard lock(mutex_);
      next_reminder_at_ms_.reset();
    }
    const auto end = instant_of_ms(*pause_.paused_until_ms);
    // An end too far away for the nanosecond clock gets no timer; the pause itself stays in force.
    if (!end) {
      return std::nullopt;
    }
    return PlannedTimer{clock_->time_zone()->at(*end), TimerKind::PauseEnd};
  }
  const auto slot = next_reminder_slot(now, *clock_->time_zone(), settings_);
  std::lock_guard lock(mutex_);
  if (!slot) {
    next_reminder_at_ms_.reset();
    return std::nullopt;
  }
  // Recorded together with the answer: slot_due later compares the timer's deadline with this
  // value.
  next_reminder_at_ms_ = slot->epoch_ms();
  return PlannedTimer{*slot, TimerKind::ReminderSlot};
}

std::optional<records::Uuid> AppStateService::take_due_reminder(
    const runtime::LocalDateTime& deadline) {
  std::lock_guard change(change_mutex_);
  const auto now = clock_->now();
  expire_pause(now);
  // Everything is checked again at firing time, because a save, a pause or a preview may have come
  // after the timer was armed.
  if (!slot_due(deadline, now)) {
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  // The opened slot stays recorded until a later plan or change moves it on; while this reminder
  // is open, slot_due refuses it.
  active_ = ActiveReminder{false, Phase::WalkingIn, records::Uuid::random_v4()};
  return active_->id;
}

std::optional<std::int64_t> AppStateService::due_slot_kept_by(
    const records::Settings& settings, const runtime::LocalDateTime& now) const {
  if (!next_reminder_at_ms_) {
    return std::nullopt;
  }
  const auto slot_instant = instant_of_ms(*next_reminder_at_ms_);
  if (!slot_instant) {
    return std::nullopt;
  }
  const auto& zone = *clock_->time_zone();
  const auto slot = zone.at(*slot_instant);
  // The search answers only slots strictly after its start, so it starts 1 ms early to find the
  // slot itself. For a 10:00:00.000 slot it asks from 09:59:59.999: settings that still hold 10:00
  // give the same value back, while a new interval whose next slot is 10:15 does not, and the old
  // slot is dropped.
  const auto just_before = zone.at(*slot_instant - std::chrono::milliseconds(1));
  const bool still_a_slot = next_reminder_ms(just_before, settings, pause_) == next_reminder_at_ms_;
  // slot_due still sees the old settings, so both must agree: the old ones had reminders on and
  // the new ones contain the slot.
  return still_a_slot && slot_due(slot, now) ? next_reminder_at_ms_ : std::nullopt;
}

bool AppStateService::slot_due(const runtime::LocalDateTime& deadline,
                               const runtime::LocalDateTime& now) const {
  // An empty slot equals no deadline, so nothing is due while none is scheduled.
  const bool still_scheduled = next_reminder_at_ms_ == deadline.epoch_ms();
  const bool reminders_on = settings_.onboarding_completed && !settings_.active_days.empty() &&
                            settings_.interval_minutes != 0 && !pause_in_force(now);
  // The first test refuses a timer that fires early or after the clock was set back; the second
  // drops a slot missed, for example, during sleep. A 10:00:00 slot still opens at 10:00:05 but
  // not at 10:00:06.
  const bool on_time =
      deadline.instant <= now.instant && now.instant - deadline.instant <= due_grace;
  return still_scheduled && reminders_on && on_time && !active_;
}

}  // namespace pelmoranth::state
