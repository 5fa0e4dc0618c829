/*
 * Keeps virtual time as a number that moves only in the advance functions, with timers in a map
 * sorted by deadline and then by start order. run_until_idle alternates between polling the task
 * context and firing due timers, because each can create work for the other. The mutex guards the
 * time, the skew and the timer map; expiry callbacks run and dropped timers are destroyed outside
 * it, as they may call back into the runtime.
 */
#include "support/runtime/virtual_runtime.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace pelmoranth::test_support::runtime {

// Holds no time of its own: each now() asks the owner. It refers to the runtime without owning it,
// so a clock handed out must not be used after the runtime is gone.
class VirtualRuntime::WallClock final : public pelmoranth::runtime::Clock {
 public:
  WallClock(const VirtualRuntime& owner, std::shared_ptr<const pelmoranth::runtime::TimeZone> zone)
      : owner_(owner), zone_(std::move(zone)) {}
  pelmoranth::runtime::LocalDateTime now() const override { return zone_->at(owner_.wall_now()); }
  std::shared_ptr<const pelmoranth::runtime::TimeZone> time_zone() const override { return zone_; }

 private:
  const VirtualRuntime& owner_;
  std::shared_ptr<const pelmoranth::runtime::TimeZone> zone_;
};

VirtualRuntime::VirtualRuntime(pelmoranth::runtime::Instant wall_start,
                               std::shared_ptr<const pelmoranth::runtime::TimeZone> zone)
    : wall_start_(wall_start), clock_(std::make_shared<WallClock>(*this, std::move(zone))) {}

VirtualRuntime::VirtualRuntime(pelmoranth::runtime::Instant wall_start,
                               std::shared_ptr<const pelmoranth::runtime::TimeZone> zone,
                               boost::asio::any_io_executor tasks)
    : VirtualRuntime(wall_start, std::move(zone)) {
  tasks_ = std::move(tasks);
}

VirtualRuntime::~VirtualRuntime() {
  shutdown();
}

boost::asio::any_io_executor VirtualRuntime::executor() {
  if (tasks_) {
    return *tasks_;
  }
  // After shutdown the context is gone; work then lands in a context that is never polled.
  return context_ ? context_->get_executor() : discarded_.get_executor();
}

// Fires timers without polling the runtime's own context, since the tasks run on the executor
// passed in.
void VirtualRuntime::advance_timers(std::chrono::nanoseconds step) {
  const auto target = elapsed() + step;
  while (fire_next_due(target)) {
  }
  std::lock_guard lock(mutex_);
  // Time may already be past the target if another thread advanced it meanwhile, so it is never
  // set back.
  now_ = std::max(now_, target);
}

void VirtualRuntime::shutdown() {
  // Dropped tasks may cancel timers or release services that cancel theirs: drain until nothing
  // is left, destroying each batch outside the lock.
  for (;;) {
    std::map<Key, std::move_only_function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(timers_);
    }
    if (dropped.empty()) {
      break;
    }
  }
  // Destroys the handlers still queued. The destructor may repeat the whole shutdown, because an
  // empty map and an empty context are both accepted.
  context_.reset();
}

pelmoranth::runtime::Timer VirtualRuntime::start_timer(std::chrono::nanoseconds delay,
                                                       std::move_only_function<void()> on_expiry) {
  std::lock_guard lock(mutex_);
  // A negative delay counts as zero. The sequence number keeps keys unique: two 5 ms timers
  // started at 10 ms get (15 ms, 0) and (15 ms, 1) and fire in that order.
  const Key key{now_ + std::max(delay, std::chrono::nanoseconds::zero()), next_sequence_++};
  timers_.emplace(key, std::move(on_expiry));
  return pelmoranth::runtime::Timer([this, key] {
    // Declared before the lock so that it is destroyed after the unlock: the callback's destructor
    // may cancel another timer, and the mutex is not recursive. A timer that has already fired is
    // no longer found, so cancelling it does nothing.
    std::move_only_function<void()> dropped;
    std::lock_guard timers_lock(mutex_);
    if (const auto found = timers_.find(key); found != timers_.end()) {
      dropped = std::move(found->second);
      timers_.erase(found);
    }
  });
}

void VirtualRuntime::run_ready_tasks() {
  if (!context_) {
    return;
  }
  // poll() leaves the context stopped once it runs out of work, and without a restart later polls
  // would return at once.
  context_->restart();
  context_->poll();
}

bool VirtualRuntime::fire_next_due(std::chrono::nanoseconds limit) {
  std::move_only_function<void()> expiry;
  {
    std::lock_guard lock(mutex_);
    const auto first = timers_.begin();
    if (first == timers_.end() || first->first.first > limit) {
      return false;
    }
    // Time steps to the timer's own deadline before its callback runs, so the callback sees that
    // moment; an overdue timer does not turn time back.
    now_ = std::max(now_, first->first.first);
    expiry = std::move(first->second);
    timers_.erase(first);
  }
  expiry();
  return true;
}

void VirtualRuntime::run_until_idle() {
  do {
    // The limit is the current time, so only timers already due can fire here.
    run_ready_tasks();
  } while (fire_next_due(elapsed()));
}

void VirtualRuntime::advance(std::chrono::nanoseconds step) {
  const auto target = elapsed() + step;
  // Ready tasks run before time moves, so that timers they start count from the present. With a
  // step of 10 ms and a timer at 3 ms that starts another of 2 ms, the second fires at 5 ms within
  // the same call.
  run_until_idle();
  while (fire_next_due(target)) {
    run_until_idle();
  }
  {
    std::lock_guard lock(mutex_);
    now_ = target;
  }
  run_until_idle();
}

void VirtualRuntime::advance_to(pelmoranth::runtime::Instant wall_time) {
  // A wall time that is not in the future is ignored, since time cannot run backwards.
  const auto step = wall_time - wall_now();
  if (step > std::chrono::nanoseconds::zero()) {
    advance(step);
  }
}

void VirtualRuntime::jump_wall_clock(std::chrono::nanoseconds jump) {
  std::lock_guard lock(mutex_);
  // Only the skew changes, so timer deadlines, which are measured on the monotonic clock, stay
  // where they are.
  wall_skew_ += jump;
}

std::chrono::nanoseconds VirtualRuntime::elapsed() const {
  std::lock_guard lock(mutex_);
  return now_;
}

pelmoranth::runtime::Instant VirtualRuntime::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_start_ + now_ + wall_skew_;
}

std::size_t VirtualRuntime::pending_timers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

std::optional<std::chrono::nanoseconds> VirtualRuntime::next_deadline() const {
  std::lock_guard lock(mutex_);
  if (timers_.empty()) {
    return std::nullopt;
  }
  return timers_.begin()->first.first;
}

pelmoranth::runtime::LocalSeconds parse_local(const char* local_text) {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  // All six numbers must be read; a date without a time is rejected.
  if (std::sscanf(local_text, "%d-%u-%uT%d:%d:%d", &year, &month, &day, &hour, &minute, &second) !=
      6) {
    throw std::invalid_argument(std::string("not a local date-time: ") + local_text);
  }
  const date::year_month_day date{date::year{year}, date::month{month}, date::day{day}};
  return pelmoranth::runtime::LocalSeconds{date::local_days{date}} + std::chrono::hours{hour} +
         std::chrono::minutes{minute} + std::chrono::seconds{second};
}

pelmoranth::runtime::Instant local_instant(const pelmoranth::runtime::TimeZone& zone,
                                           const char* local_text) {
  const auto resolution = zone.resolve(parse_local(local_text));
  // A time skipped when clocks go forward matches no instant, so it throws instead of being
  // shifted.
  if (resolution.kind == pelmoranth::runtime::LocalResolution::Kind::Nonexistent) {
    throw std::invalid_argument(std::string("local time does not exist: ") + local_text);
  }
  return resolution.earliest;
}

std::shared_ptr<const pelmoranth::runtime::TimeZone> zone(const char* name) {
  auto found = pelmoranth::runtime::ZoneInfoTimeZone::locate(name);
  if (!found) {
    throw std::invalid_argument(found.error());
  }
  return *found;
}

}  // namespace pelmoranth::test_support::runtime
