/*
 * Checks when timer callbacks and sleeping coroutines run, and when the state they hold is let go.
 * Tests on virtual time advance the clock by hand and compare exact deadlines, while those on the
 * thread pool wait on promises or poll with a time limit. The handle from start_timer controls the
 * timer: cancelling or destroying it stops the callback, and detach lets the timer outlive it.
 */
#include "runtime/runtime.hpp"

#include "support/runtime/virtual_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace pelmoranth::runtime {
namespace {

using namespace std::chrono_literals;
using test_support::runtime::VirtualRuntime;

TEST(Timer, CancelledOrDroppedTimerNeverExpiresButADetachedOneDoes) {
  VirtualRuntime runtime{Instant{}, test_support::runtime::zone("UTC")};
  int cancelled = 0;
  int dropped = 0;
  int detached = 0;
  auto timer = runtime.start_timer(1s, [&] { ++cancelled; });
  timer.cancel();
  // The returned handle is a temporary that dies at the end of this statement, which is what stops
  // the timer.
  runtime.start_timer(1s, [&] { ++dropped; });
  runtime.start_timer(1s, [&] { ++detached; }).detach();
  runtime.advance(2s);
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(detached, 1);
}

TEST(Timer, ZeroDelayExpiresOnTheRuntimeNotInsideTheCall) {
  VirtualRuntime runtime{Instant{}, test_support::runtime::zone("UTC")};
  bool expired = false;
  // A negative delay counts as already due, yet the callback still waits for the runtime to run.
  auto timer = runtime.start_timer(-5ms, [&] { expired = true; });
  EXPECT_FALSE(expired);
  runtime.run_until_idle();
  EXPECT_TRUE(expired);
}

TEST(Timer, SleepResumesAtItsDeadlineAndTheWallClockFollows) {
  VirtualRuntime runtime{Instant{} + 1000s, test_support::runtime::zone("UTC")};
  std::vector<std::chrono::nanoseconds> woke;
  // The lambda takes its data as parameters because a coroutine keeps those in its frame; captures
  // would be lost with the temporary lambda.
  spawn_detached(
      runtime,
      [](VirtualRuntime& virtual_time, std::vector<std::chrono::nanoseconds>& out) -> Task<> {
        co_await sleep_for(virtual_time, 1400ms);
        out.push_back(virtual_time.elapsed());
        co_await sleep_for(virtual_time, 180ms);
        out.push_back(virtual_time.elapsed());
      }(runtime, woke));
  runtime.advance(1399ms);
  EXPECT_TRUE(woke.empty());
  runtime.advance(10s);
  // The second sleep counts from the first deadline, 1400 + 180 = 1580, although a single advance
  // passes both.
  EXPECT_EQ(woke, (std::vector<std::chrono::nanoseconds>{1400ms, 1580ms}));
  // The two advances add up to 1399ms + 10s = 11399ms.
  EXPECT_EQ(runtime.clock()->now().instant, Instant{} + 1000s + 11399ms);
}

TEST(ThreadPoolRuntime, HasAtLeastFourThreads) {
  // Asking for one thread still gives at least four.
  ThreadPoolRuntime small(1);
  EXPECT_GE(small.thread_count(), 4U);
  ThreadPoolRuntime automatic;
  EXPECT_GE(automatic.thread_count(), 4U);
}

TEST(ThreadPoolRuntime, RealTimerExpiresAndACancelledOneLetsGoOfItsWork) {
  ThreadPoolRuntime pool;
  std::promise<void> expired;
  auto kept = pool.start_timer(1ms, [&] { expired.set_value(); });
  ASSERT_EQ(expired.get_future().wait_for(10s), std::future_status::ready);

  auto work = std::make_shared<int>(0);
  // A weak pointer watches without owning, so it expires once the timer's closure, the sole owner
  // after the move, is destroyed.
  const std::weak_ptr<int> watch = work;
  auto cancelled =
      pool.start_timer(std::chrono::hours{1}, [work = std::move(work)] { *work += 1; });
  cancelled.cancel();
  // The cancel reaches the timer on its strand; then the work is dropped without running.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!watch.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(watch.expired());
}

Task<> sleep_then_signal(Runtime& runtime, std::promise<void>& woke) {
  co_await sleep_for(runtime, 1ms);
  woke.set_value();
}

TEST(ThreadPoolRuntime, SleepingTaskResumes) {
  ThreadPoolRuntime pool;
  std::promise<void> woke;
  spawn_detached(pool, sleep_then_signal(pool, woke));
  EXPECT_EQ(woke.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace pelmoranth::runtime

namespace pelmoranth::runtime {
namespace {

Task<> hold_while_sleeping(Runtime& runtime, std::shared_ptr<int> held) {
  co_await sleep_for(runtime, std::chrono::hours{24});
  *held += 1;
}

TEST(ThreadPoolRuntime, ShutdownDropsPendingTasksAndWhatTheyHold) {
  ThreadPoolRuntime pool;
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  // The only strong reference moves into the coroutine's parameter, so the watch can expire only
  // when the suspended frame is destroyed.
  spawn_detached(pool, hold_while_sleeping(pool, std::move(held)));
  auto pending =
      pool.start_timer(std::chrono::hours{24}, [kept = std::make_shared<int>(1)] { (void)kept; });
  pool.shutdown();
  EXPECT_TRUE(watch.expired());
  pending.cancel();  // after shutdown a cancel is harmless
  pool.shutdown();   // and so is a second shutdown

  // Work started afterwards (a late service destructor, say) is dropped, not run.
  bool ran = false;
  // Detached, so that a dropped handle cannot be the reason why the callback stays unrun.
  pool.start_timer(0ms, [&] { ran = true; }).detach();
  spawn_detached(pool, [](bool& flag) -> Task<> {
    flag = true;
    co_return;
  }(ran));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace pelmoranth::runtime
