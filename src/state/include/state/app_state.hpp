// AppStateService: the single owner of what the program knows at run time about reminders: the
// settings, the squat logs, the pause, the next slot, the application warning and the one reminder
// that may be open. Two plain mutexes guard it: every change holds the change lock from start to
// end, writes through the repository under it and only then takes the state lock, briefly, to put
// the new values in place; reads take only the state lock, so a read never waits for a file to be
// written (the main thread reads the dashboard). One exception: record_warning only adds a line in
// memory, under the state lock alone, so that a warning never waits for a file. Memory changes
// only after its write succeeded, and changes, file writes included, happen one at a time in the
// order they took the change lock.
// Lock order: change lock, state lock, then the repository's. It never calls another service,
// never waits for a task and never notifies anybody.
#pragma once

#include "records/dashboard.hpp"
#include "records/settings.hpp"
#include "records/squat_log.hpp"
#include "records/uuid.hpp"
#include "runtime/clock.hpp"
#include "storage/repository.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmoranth::state {

using records::ReminderPanelPhase;

struct ActiveReminder {
  bool preview = false;
  ReminderPanelPhase phase = ReminderPanelPhase::WalkingIn;
  records::Uuid id;
};

enum class RespondOutcome { Logged, Dismissed, PreviewLogged, Duplicate };

class ReminderError {
 public:
  enum class Kind {
    NoActiveReminder,
    StaleReminderId,
    PhaseMismatch,
    InvalidAdvance,
    InvalidResponse,
    InvalidPanelHidden
  };

  static ReminderError no_active_reminder() { return ReminderError(Kind::NoActiveReminder); }
  static ReminderError stale_reminder_id() { return ReminderError(Kind::StaleReminderId); }
  static ReminderError phase_mismatch(ReminderPanelPhase expected, ReminderPanelPhase actual);
  static ReminderError invalid_advance(ReminderPanelPhase phase) {
    return {Kind::InvalidAdvance, phase};
  }
  static ReminderError invalid_response(ReminderPanelPhase phase) {
    return {Kind::InvalidResponse, phase};
  }
  static ReminderError invalid_panel_hidden(ReminderPanelPhase phase) {
    return {Kind::InvalidPanelHidden, phase};
  }

  Kind kind() const { return kind_; }
  std::string text() const;

  bool operator==(const ReminderError&) const = default;

 private:
  explicit ReminderError(Kind kind) : kind_(kind) {}
  ReminderError(Kind kind, ReminderPanelPhase phase,
                ReminderPanelPhase actual = ReminderPanelPhase::Hidden)
      : kind_(kind), phase_(phase), actual_(actual) {}

  Kind kind_;
  ReminderPanelPhase phase_ = ReminderPanelPhase::Hidden;
  ReminderPanelPhase actual_ = ReminderPanelPhase::Hidden;
};

// A failed operation: its own message and, when it wraps another error, that error's full text.
// Commands show the message alone; warnings and standard-error lines show the full text.
struct StateError {
  enum class Kind {
    Reminder,    // a ReminderError; the message is its text
    Repository,  // the repository's error itself, without a context
    Context,     // a context around a repository error
    Validation,  // the settings' own validation message
    Calendar,    // the next local day cannot be found
  };

  Kind kind;
  std::string message;
  std::optional<std::string> cause;

  std::string full_text() const { return cause ? message + ": " + *cause : message; }
};

// Merges the lines of `text` into `warning`: empty lines and lines already present are skipped,
// the others appended in order, separated by line feeds (a carriage return before a line feed
// is dropped).
void merge_warning_lines(std::optional<std::string>& warning, std::string_view text);

struct PreviewStart {
  std::optional<records::Uuid> previous;
  records::Uuid id;
};

struct RespondResult {
  records::DashboardSnapshot snapshot;
  RespondOutcome outcome;
};

struct PauseResult {
  records::DashboardSnapshot snapshot;
  // The reminder this pause sent away (it had taken no answer yet), whose exit must now begin.
  std::optional<records::Uuid> sent_away;
};

struct UiSyncState {
  records::DashboardSnapshot snapshot;
  std::string local_date;
};

// What the scheduler arms after a reschedule.
enum class TimerKind { PauseEnd, ReminderSlot };
struct PlannedTimer {
  runtime::LocalDateTime deadline;
  TimerKind kind;
};

class AppStateService {
 public:
  // Loads the three files (resetting invalid ones with a warning each), clears a pause whose end
  // has passed and computes the next slot.
  static std::expected<std::shared_ptr<AppStateService>, StateError> load_application_state(
      std::string version, std::unique_ptr<storage::LocalRepository> repository,
      std::shared_ptr<const runtime::Clock> clock);

  const runtime::Clock& clock() const { return *clock_; }

  void record_warning(std::string_view text);

  std::expected<records::DashboardSnapshot, StateError> append_squat_log(
      records::SquatLogSource source);
  std::expected<records::DashboardSnapshot, StateError> save_settings_state(
      const records::Settings& settings);
  std::expected<records::DashboardSnapshot, StateError> clear_pause();
  std::expected<PauseResult, StateError> pause_state_until_tomorrow();

  std::optional<records::Uuid> read_active_reminder_id() const;
  PreviewStart start_preview_reminder();
  std::expected<RespondResult, StateError> respond_to_active_reminder(
      const records::Uuid& id, records::ReminderResponse response);
  std::expected<records::ReminderAnimationCommand, ReminderError> advance_reminder_phase(
      const records::Uuid& id, ReminderPanelPhase expected);
  std::expected<void, ReminderError> check_reminder_hide(const records::Uuid& id) const;
  std::expected<records::DashboardSnapshot, ReminderError> finish_reminder_hide(
      const records::Uuid& id);
  std::expected<records::DashboardSnapshot, ReminderError> cancel_active_reminder(
      const records::Uuid& id);
  std::expected<records::ReminderAnimationCommand, ReminderError> read_reminder_command(
      const records::Uuid& id) const;
  std::optional<records::ReminderAnimationCommand> read_current_reminder_command() const;

  // Never waits for a change in progress and never writes: a pause that has ended shows as
  // cleared, and the scheduler's timer at the pause's end, or the next change (each begins by
  // clearing an ended pause), writes that down, off the main thread that reads the dashboard.
  records::DashboardSnapshot read_dashboard_snapshot() const;
  // Does not clear an expired pause: the synchroniser only looks.
  UiSyncState read_ui_sync_state() const;

  // For the scheduler. Ends an expired pause, then records and answers what to arm: the end of
  // the pause, the next slot, or nothing. `unraised_slot` is the slot of the timer being replaced
  // when nothing opened it: while it is due it is answered again, so that it still opens.
  std::optional<PlannedTimer> plan_reminder_timer(
      const std::optional<runtime::LocalDateTime>& unraised_slot = std::nullopt);
  // For the scheduler: opens a scheduled reminder when the slot armed for `deadline` is due now
  // (at most 5 s late), reminders are on and nothing else is open; answers its id.
  std::optional<records::Uuid> take_due_reminder(const runtime::LocalDateTime& deadline);

  AppStateService(std::string version, std::unique_ptr<storage::LocalRepository> repository,
                  std::shared_ptr<const runtime::Clock> clock, records::Settings settings,
                  std::vector<records::SquatLog> logs, records::SchedulerPersistence pause,
                  std::optional<std::string> warning);

 private:
  // The logs with what a snapshot shows of them, counted once per change so that a snapshot reads
  // no log: logs per local date (exact whatever order the dates stand in) and the squats of all.
  struct CountedLogs {
    records::SharedLogs logs;
    std::map<std::string, std::uint64_t, std::less<>> per_date;
    std::uint64_t lifetime_squat_total = 0;
  };
  static CountedLogs count_logs(std::vector<records::SquatLog> logs);
  static CountedLogs with_log(const CountedLogs& counted, const records::SquatLog& log);

  std::optional<std::int64_t> next_reminder_ms(const runtime::LocalDateTime& now,
                                               const records::Settings& settings,
                                               const records::SchedulerPersistence& pause) const;
  std::optional<std::int64_t> next_reminder_ms(const runtime::LocalDateTime& now) const;
  bool pause_in_force(const runtime::LocalDateTime& now) const;
  bool pause_ended(const runtime::LocalDateTime& now) const;
  // Under the change lock: the slot armed for `deadline` would open a reminder at `now` (it is
  // still the scheduled slot, reminders are on, nothing is open, and it is at most 5 s old).
  bool slot_due(const runtime::LocalDateTime& deadline, const runtime::LocalDateTime& now) const;
  // Under the change lock: the slot scheduled now, while it is due and not yet opened and
  // `settings` still hold it. A save that lands between a slot and its timer's firing keeps it,
  // or that reminder would never open.
  std::optional<std::int64_t> due_slot_kept_by(const records::Settings& settings,
                                               const runtime::LocalDateTime& now) const;
  // Under the change lock only.
  void expire_pause(const runtime::LocalDateTime& now);
  // Under the state lock.
  records::DashboardSnapshot snapshot(const runtime::LocalDateTime& now) const;
  records::DashboardSnapshot locked_snapshot(const runtime::LocalDateTime& now) const;
  records::ReminderAnimationCommand command_of(const ActiveReminder& reminder) const;
  std::expected<const ActiveReminder*, ReminderError> find_reminder(const records::Uuid& id) const;
  // Under the change lock only.
  std::expected<void, StateError> append_log(const runtime::LocalDateTime& now,
                                             records::SquatLogSource source);

  const std::string version_;
  const std::unique_ptr<storage::LocalRepository> repository_;
  const std::shared_ptr<const runtime::Clock> clock_;

  // Held by every change for its whole length, file writes included. Its holder may read every
  // member below without the state lock: all but the warning change only under both locks.
  std::mutex change_mutex_;
  // Held briefly by reads, and by changes while they put new values in place.
  mutable std::mutex mutex_;
  records::SchedulerPersistence pause_;
  std::optional<std::int64_t> next_reminder_at_ms_;
  records::Settings settings_;
  CountedLogs logs_;
  std::optional<std::string> warning_;  // changed under the state lock alone
  std::optional<ActiveReminder> active_;
};

}  // namespace pelmoranth::state
