/*
 * Opens due reminders by two routes: a timer's work through fire and run_timer_fire, and the
 * watchdog's Tick through refresh_scheduler. Both meet in open_due_and_rearm, which asks the state
 * for the due reminder and then arms the next timer. The generation number ties a timer to the
 * arming that made it; re-arming and invalidation raise it, so work carrying an older number ends
 * without effect. Presenting and notifying wait until the due-check lock is released.
 */
#include "scheduler/scheduler.hpp"

namespace pelmoranth::scheduler {
RuntimeTimerScheduler::RuntimeTimerScheduler(std::shared_ptr<runtime::Runtime> runtime,
                                             std::shared_ptr<const runtime::Clock> clock)
    : runtime_(std::move(runtime)), clock_(std::move(clock)) {}

runtime::Timer RuntimeTimerScheduler::schedule_at(const runtime::LocalDateTime& deadline,
                                                  std::function<runtime::Task<>()> work) {
  // A deadline already past gives a negative delay, which ThreadPoolRuntime raises to zero, so the
  // work starts at once.
  const auto delay = deadline.instant - clock_->now().instant;
  // The runtime keeps this callback, so a shared pointer to the runtime in it would make the
  // runtime hold itself until the timer ended.
  return runtime_->start_timer(delay, [runtime = std::weak_ptr(runtime_), work = std::move(work)] {
    if (const auto alive = runtime.lock()) {
      runtime::spawn_detached(*alive, work());
    }
  });
}

SchedulerService::SchedulerService(std::shared_ptr<state::AppStateService> state,
                                   std::shared_ptr<runtime::Runtime> runtime,
                                   std::shared_ptr<TimerScheduler> timers)
    : state_(std::move(state)), runtime_(std::move(runtime)), timers_(std::move(timers)) {}

void SchedulerService::set_reminder_presenter(std::shared_ptr<ReminderPresenter> presenter) {
  // Declared before the lock so that it is destroyed after it: the old presenter's destructor may
  // then run without the mutex held.
  std::shared_ptr<ReminderPresenter> old;
  std::lock_guard lock(presenter_mutex_);
  old = std::exchange(presenter_, std::move(presenter));
}

void SchedulerService::set_state_listener(std::shared_ptr<SchedulerListener> listener) {
  std::shared_ptr<SchedulerListener> old;
  std::lock_guard lock(listener_mutex_);
  old = std::exchange(listener_, std::move(listener));
}

bool SchedulerService::start_scheduler_loop() {
  bool expected = false;
  if (!watchdog_started_.compare_exchange_strong(expected, true)) {
    return false;
  }
  runtime::spawn_detached(*runtime_, run_scheduler_loop());
  return true;
}

void SchedulerService::spawn_refresh(SchedulerTrigger trigger) {
  // The lambda captures nothing because its temporary dies before the coroutine ends; parameters
  // are moved into the coroutine's frame and live as long as it does.
  runtime::spawn_detached(
      *runtime_,
      [](std::shared_ptr<SchedulerService> self, SchedulerTrigger reason) -> runtime::Task<> {
        co_await self->refresh_scheduler(reason);
      }(shared_from_this(), trigger));
}

void SchedulerService::invalidate_reminder_delivery() {
  // A due check under way finishes first, so the number cannot change between its test and its
  // opening. The mutex is not recursive: never call this with it held.
  std::lock_guard lock(due_check_lock_);
  generation_.fetch_add(1);
}

std::optional<state::PlannedTimer> SchedulerService::armed_timer() const {
  std::lock_guard lock(timer_slot_mutex_);
  return timer_slot_ ? std::optional(timer_slot_->plan) : std::nullopt;
}

std::shared_ptr<ReminderPresenter> SchedulerService::presenter() const {
  std::lock_guard lock(presenter_mutex_);
  return presenter_;
}

void SchedulerService::present(const records::Uuid& reminder_id) {
  if (const auto current = presenter()) {
    current->present(reminder_id);
  }
}

void SchedulerService::notify_listener() {
  std::shared_ptr<SchedulerListener> listener;
  {
    std::lock_guard lock(listener_mutex_);
    listener = listener_;
  }
  if (listener) {
    listener->state_changed();
  }
}

runtime::Task<> SchedulerService::refresh_scheduler(SchedulerTrigger trigger) {
  auto guard = co_await scheduler_lock_.lock();
  std::optional<records::Uuid> opened;
  {
    std::lock_guard due_check(due_check_lock_);
    // The slot is read before re-arming empties it. Triggers other than Tick open nothing and only
    // pass it on to the next plan.
    opened = open_due_and_rearm(current_reminder_slot(), trigger == SchedulerTrigger::Tick);
  }
  if (opened) {
    present(*opened);
  }
  if (const auto current = presenter()) {
    if (trigger == SchedulerTrigger::Tick) {
      current->reposition_visible();
    } else if (trigger == SchedulerTrigger::SettingsSaved) {
      current->refresh_visible();
    }
  }
  // Pause, resume and settings commands notify the listener themselves once they are done.
  if (trigger == SchedulerTrigger::StartUp || trigger == SchedulerTrigger::ReminderClosed ||
      trigger == SchedulerTrigger::Tick) {
    notify_listener();
  }
}

std::optional<runtime::LocalDateTime> SchedulerService::current_reminder_slot() const {
  std::lock_guard lock(timer_slot_mutex_);
  // After an invalidation the numbers differ, for example 7 in the slot against 8 now, so that
  // slot is neither opened nor kept.
  if (timer_slot_ && timer_slot_->generation == generation_.load() &&
      timer_slot_->plan.kind == state::TimerKind::ReminderSlot) {
    return timer_slot_->plan.deadline;
  }
  return std::nullopt;
}

std::optional<records::Uuid> SchedulerService::open_due_and_rearm(
    const std::optional<runtime::LocalDateTime>& slot, bool open) {
  const auto opened = open && slot ? state_->take_due_reminder(*slot) : std::nullopt;
  reschedule_reminder(opened ? std::nullopt : slot);
  return opened;
}

void SchedulerService::reschedule_reminder(const std::optional<runtime::LocalDateTime>& unraised) {
  // fetch_add answers the old value: from 4, both the counter and this arming become 5. Raising it
  // before the old timer is released also makes work that has already fired stale.
  const auto generation = generation_.fetch_add(1) + 1;
  std::optional<ScheduledTimer> released;
  {
    std::lock_guard lock(timer_slot_mutex_);
    released = std::exchange(timer_slot_, std::nullopt);
  }
  // Cancels the old timer outside the mutex. The slot stays empty if there is no new plan, so
  // armed_timer then answers nothing.
  released.reset();
  const auto plan = state_->plan_reminder_timer(unraised);
  if (!plan) {
    return;
  }
  // The timer may fire before its handle is stored below; its work then waits for the scheduler
  // lock, which both paths to this method hold.
  auto handle = timers_->schedule_at(
      plan->deadline,
      [weak = weak_from_this(), generation, plan = *plan] { return fire(weak, generation, plan); });
  std::optional<ScheduledTimer> replaced;
  std::lock_guard lock(timer_slot_mutex_);
  replaced = std::exchange(timer_slot_, ScheduledTimer{std::move(handle), generation, *plan});
}

runtime::Task<> SchedulerService::run_timer_fire(std::uint64_t generation,
                                                 state::PlannedTimer plan) {
  auto guard = co_await scheduler_lock_.lock();
  std::optional<records::Uuid> opened;
  {
    std::lock_guard due_check(due_check_lock_);
    // The wait for the scheduler lock may have let a Tick re-arm the timer; this firing then
    // leaves without presenting or notifying.
    if (generation_.load() != generation) {
      co_return;
    }
    // The end of a pause has no slot to open, but still re-arms the timer and notifies the
    // listener.
    const auto slot =
        plan.kind == state::TimerKind::ReminderSlot ? std::optional(plan.deadline) : std::nullopt;
    opened = open_due_and_rearm(slot, true);
  }
  if (opened) {
    present(*opened);
  }
  notify_listener();
}

runtime::Task<> SchedulerService::run_scheduler_loop() {
  const auto self = shared_from_this();
  for (;;) {
    co_await refresh_scheduler(SchedulerTrigger::Tick);
    // The period starts after the refresh has ended: a refresh of 2 s puts 17 s between the starts
    // of two ticks.
    co_await runtime::sleep_for(*runtime_, watchdog_period);
  }
}

runtime::Task<> SchedulerService::fire(std::weak_ptr<SchedulerService> weak,
                                       std::uint64_t generation, state::PlannedTimer plan) {
  // The locked pointer lives in this coroutine's frame and keeps the service alive across the
  // await; if the service is already gone, the firing does nothing.
  if (const auto service = weak.lock()) {
    co_await service->run_timer_fire(generation, plan);
  }
}

}  // namespace pelmoranth::scheduler
