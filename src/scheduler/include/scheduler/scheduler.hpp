// SchedulerService: keeps exactly one timer armed, for the next reminder slot or the end of the
// pause; opens the reminder when it fires on time and hands it to the presenter; a 15-second
// watchdog re-arms the timer from the wall clock and raises a slot that its timer missed.
// Re-arming keeps a slot that came due (at most 5 s ago) while a refresh waited for the lock and
// that nothing opened yet; whoever opens a slot re-arms past it, so none opens twice.
// Locks, outermost first: its asynchronous scheduler lock (every refresh and firing, across their
// awaits), the due-check lock (each due check with the re-arming after it), then the application
// state's. The timer slot, presenter and listener mutexes are leaves. It never holds a plain mutex
// while calling the presenter or the listener.
#pragma once

#include "records/uuid.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelmoranth::scheduler {

enum class SchedulerTrigger { StartUp, SettingsSaved, Paused, Resumed, ReminderClosed, Tick };

// Shows the reminders the scheduler opens (the reminder panel controller). Each reports its own
// failures.
class ReminderPresenter {
 public:
  virtual ~ReminderPresenter() = default;
  virtual void present(const records::Uuid& reminder_id) = 0;
  // Keeps a visible panel in its corner after the screen changed.
  virtual void reposition_visible() = 0;
  // A visible panel takes the new character size.
  virtual void refresh_visible() = 0;
};

// Told after every change of what the dashboard shows (the dashboard synchroniser). Answers the
// texts of what failed; callers here drop them.
class SchedulerListener {
 public:
  virtual ~SchedulerListener() = default;
  virtual std::vector<std::string> state_changed() = 0;
};

// Arms one-shot timers at a wall-clock deadline. Releasing the handle cancels the timer unless it
// has fired; a fired timer runs its work to the end whatever happens to the handle.
class TimerScheduler {
 public:
  virtual ~TimerScheduler() = default;
  virtual runtime::Timer schedule_at(const runtime::LocalDateTime& deadline,
                                     std::function<runtime::Task<>()> work) = 0;
};

// Sleeps on the runtime's monotonic clock for the time from now to the deadline, then spawns the
// work on the runtime.
class RuntimeTimerScheduler final : public TimerScheduler {
 public:
  RuntimeTimerScheduler(std::shared_ptr<runtime::Runtime> runtime,
                        std::shared_ptr<const runtime::Clock> clock);
  runtime::Timer schedule_at(const runtime::LocalDateTime& deadline,
                             std::function<runtime::Task<>()> work) override;

 private:
  std::shared_ptr<runtime::Runtime> runtime_;
  std::shared_ptr<const runtime::Clock> clock_;
};

class SchedulerService : public std::enable_shared_from_this<SchedulerService> {
 public:
  static constexpr auto watchdog_period = std::chrono::seconds{15};

  SchedulerService(std::shared_ptr<state::AppStateService> state,
                   std::shared_ptr<runtime::Runtime> runtime,
                   std::shared_ptr<TimerScheduler> timers);

  void set_reminder_presenter(std::shared_ptr<ReminderPresenter> presenter);
  void set_state_listener(std::shared_ptr<SchedulerListener> listener);

  // Starts the watchdog; false (and nothing started) when it already runs.
  bool start_scheduler_loop();

  // Re-arms the timer for the current state and does what the trigger asks of the presenter and
  // the listener; a Tick also raises the armed slot when it is due.
  runtime::Task<> refresh_scheduler(SchedulerTrigger trigger);

  // Runs refresh_scheduler(trigger) as a detached task that holds the service.
  void spawn_refresh(SchedulerTrigger trigger);

  // Makes any firing or tick that has not yet passed its generation test stale.
  void invalidate_reminder_delivery();

  std::uint64_t generation() const { return generation_.load(); }
  // The armed timer's deadline and kind, if one is armed.
  std::optional<state::PlannedTimer> armed_timer() const;

 private:
  struct ScheduledTimer {
    runtime::Timer handle;
    std::uint64_t generation;
    state::PlannedTimer plan;
  };

  // The armed timer's slot while that timer is the current one.
  std::optional<runtime::LocalDateTime> current_reminder_slot() const;
  // With the due-check lock held, so that an invalidation comes before the whole of it or after:
  // opens `slot` when asked to and it is due, then re-arms the timer, keeping `slot` if it is due
  // and nothing opened it. Answers the reminder it opened.
  std::optional<records::Uuid> open_due_and_rearm(const std::optional<runtime::LocalDateTime>& slot,
                                                  bool open);
  void reschedule_reminder(const std::optional<runtime::LocalDateTime>& unraised);
  // A timer's work holds the scheduler only weakly: a pending timer never keeps it alive.
  static runtime::Task<> fire(std::weak_ptr<SchedulerService> weak, std::uint64_t generation,
                              state::PlannedTimer plan);
  runtime::Task<> run_timer_fire(std::uint64_t generation, state::PlannedTimer plan);
  runtime::Task<> run_scheduler_loop();
  void present(const records::Uuid& reminder_id);
  void notify_listener();
  std::shared_ptr<ReminderPresenter> presenter() const;

  const std::shared_ptr<state::AppStateService> state_;
  const std::shared_ptr<runtime::Runtime> runtime_;
  const std::shared_ptr<TimerScheduler> timers_;

  std::atomic<std::uint64_t> generation_{0};
  runtime::AsyncMutex scheduler_lock_;
  std::mutex due_check_lock_;
  mutable std::mutex timer_slot_mutex_;
  std::optional<ScheduledTimer> timer_slot_;
  mutable std::mutex presenter_mutex_;
  std::shared_ptr<ReminderPresenter> presenter_;
  mutable std::mutex listener_mutex_;
  std::shared_ptr<SchedulerListener> listener_;
  std::atomic<bool> watchdog_started_{false};
};

}  // namespace pelmoranth::scheduler
