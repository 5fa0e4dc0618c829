// A runtime whose monotonic clock moves only when a test says so. Tasks run on the test's own
// thread inside run_until_idle() and advance(); timers expire in deadline order (ties in start
// order). The wall clock it hands out follows the monotonic one and can also jump on its own, as
// after a suspend of the computer.
#pragma once

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace pelmoranth::test_support::runtime {

class VirtualRuntime final : public pelmoranth::runtime::Runtime {
 public:
  VirtualRuntime(pelmoranth::runtime::Instant wall_start,
                 std::shared_ptr<const pelmoranth::runtime::TimeZone> zone);
  // Tasks run on `tasks` (a thread pool, say) instead of the test's thread; only time stays
  // virtual. Then use advance_timers(), never run_until_idle() or advance().
  VirtualRuntime(pelmoranth::runtime::Instant wall_start,
                 std::shared_ptr<const pelmoranth::runtime::TimeZone> zone,
                 boost::asio::any_io_executor tasks);
  ~VirtualRuntime() override;
  VirtualRuntime(const VirtualRuntime&) = delete;
  VirtualRuntime& operator=(const VirtualRuntime&) = delete;

  boost::asio::any_io_executor executor() override;
  pelmoranth::runtime::Timer start_timer(std::chrono::nanoseconds delay,
                                         std::move_only_function<void()> on_expiry) override;
  void shutdown() override;

  // Runs every task that can run and every timer already due, without moving time.
  void run_until_idle();
  // Moves time forward by `step`, running each timer at its own deadline on the way.
  void advance(std::chrono::nanoseconds step);
  void advance_to(pelmoranth::runtime::Instant wall_time);
  // Moves time forward by `step`, expiring each timer on the way; the work they start runs on the
  // task executor, concurrently with the caller.
  void advance_timers(std::chrono::nanoseconds step);

  // The wall clock jumps by `jump` while the monotonic clock stands still.
  void jump_wall_clock(std::chrono::nanoseconds jump);

  std::chrono::nanoseconds elapsed() const;
  pelmoranth::runtime::Instant wall_now() const;
  std::size_t pending_timers() const;
  std::optional<std::chrono::nanoseconds> next_deadline() const;

  // The wall clock of this runtime in its zone.
  std::shared_ptr<pelmoranth::runtime::Clock> clock() const { return clock_; }

 private:
  using Key = std::pair<std::chrono::nanoseconds, std::uint64_t>;

  bool fire_next_due(std::chrono::nanoseconds limit);
  void run_ready_tasks();

  class WallClock;

  mutable std::mutex mutex_;
  std::chrono::nanoseconds now_{0};
  std::chrono::nanoseconds wall_skew_{0};
  pelmoranth::runtime::Instant wall_start_;
  std::uint64_t next_sequence_ = 0;
  std::map<Key, std::move_only_function<void()>> timers_;
  std::shared_ptr<pelmoranth::runtime::Clock> clock_;
  std::optional<boost::asio::any_io_executor> tasks_;
  // Where work started after shutdown goes, as with the real runtime: never run.
  boost::asio::io_context discarded_;
  // Last, so that the tasks it drops at destruction still find the timers above.
  std::optional<boost::asio::io_context> context_{std::in_place};
};

// Parses "2026-03-06T09:59:58" as a wall-clock time.
pelmoranth::runtime::LocalSeconds parse_local(const char* local_text);

// Parses "2026-03-06T09:59:58" as a wall-clock time of `zone` (the earlier instant when repeated).
pelmoranth::runtime::Instant local_instant(const pelmoranth::runtime::TimeZone& zone,
                                           const char* local_text);

std::shared_ptr<const pelmoranth::runtime::TimeZone> zone(const char* name);

}  // namespace pelmoranth::test_support::runtime
