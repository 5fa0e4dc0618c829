/*
 * Checks that AsyncMutex gives its lock to one coroutine at a time and in order of arrival. The
 * fixture tests run on virtual time and move only when they drive the runtime, which lets them
 * look at the state between a release and the next waiter's turn. The last test puts real threads
 * on an unprotected counter.
 */
#include "runtime/async_mutex.hpp"

#include "support/runtime/virtual_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

namespace pelmoranth::runtime {
namespace {

using namespace std::chrono_literals;
using test_support::runtime::VirtualRuntime;

class AsyncMutexTest : public ::testing::Test {
 protected:
  VirtualRuntime runtime{Instant{}, test_support::runtime::zone("UTC")};
  AsyncMutex mutex;
  std::vector<std::string> order;

  // Takes the lock, notes the name, holds it for `hold` of virtual time.
  Task<> hold_for(std::string name, std::chrono::milliseconds hold) {
    // The guard lives in the coroutine frame, so the lock stays held across the sleep and is
    // released when the body ends, after the "-" entry.
    auto guard = co_await mutex.lock();
    order.push_back(name + "+");
    co_await sleep_for(runtime, hold);
    order.push_back(name + "-");
  }
};

TEST_F(AsyncMutexTest, WaitersAreServedInArrivalOrderAndNeverOverlap) {
  for (const auto* name : {"a", "b", "c", "d"}) {
    spawn_detached(runtime, hold_for(name, 10ms));
  }
  runtime.run_until_idle();
  // "a" holds the lock and sleeps, which leaves the other three waiting.
  EXPECT_EQ(mutex.waiting(), 3U);
  // Four holds of 10ms need 40ms, so 100ms lets each of them finish.
  runtime.advance(100ms);
  EXPECT_EQ(order, (std::vector<std::string>{"a+", "a-", "b+", "b-", "c+", "c-", "d+", "d-"}));
  EXPECT_EQ(mutex.waiting(), 0U);
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST_F(AsyncMutexTest, ReleasedLockPassesToTheOldestWaiterBeforeALatecomerCanTakeIt) {
  auto first = mutex.try_lock();
  ASSERT_TRUE(first.has_value());
  spawn_detached(runtime, hold_for("waiter", 0ms));
  runtime.run_until_idle();
  ASSERT_EQ(mutex.waiting(), 1U);

  first->unlock();
  // The waiter has not run yet, but the lock is already its own.
  EXPECT_FALSE(mutex.try_lock().has_value());
  runtime.run_until_idle();
  EXPECT_EQ(order, (std::vector<std::string>{"waiter+", "waiter-"}));
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST_F(AsyncMutexTest, GuardMoveKeepsOneOwner) {
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard.has_value());
  AsyncMutex::Guard moved = std::move(*guard);
  EXPECT_FALSE(guard->owns_lock());
  EXPECT_TRUE(moved.owns_lock());
  // Destroys the moved-from guard, which must not release a lock that now belongs to `moved`.
  guard.reset();
  EXPECT_FALSE(mutex.try_lock().has_value());
  moved.unlock();
  EXPECT_TRUE(mutex.try_lock().has_value());
}

struct SharedCounter {
  AsyncMutex mutex;
  long value = 0;  // deliberately not atomic: only the mutex protects it
  std::atomic<int> finished{0};
  std::promise<void> done;
};

Task<> count_under_lock(SharedCounter& shared, int rounds, int tasks) {
  for (int round = 0; round < rounds; ++round) {
    auto guard = co_await shared.mutex.lock();
    // Reading and writing in separate statements means that two overlapping tasks would lose an
    // increment and lower the final total.
    const long seen = shared.value;
    shared.value = seen + 1;
  }
  // fetch_add returns the old count, so only the last task to finish sets the promise; setting it
  // twice would throw.
  if (shared.finished.fetch_add(1) + 1 == tasks) {
    shared.done.set_value();
  }
}

TEST(AsyncMutexThreadPool, SerialisesTasksOnManyThreads) {
  ThreadPoolRuntime pool;
  SharedCounter shared;
  constexpr int tasks = 64;
  constexpr int rounds = 200;
  for (int task = 0; task < tasks; ++task) {
    spawn_detached(pool, count_under_lock(shared, rounds, tasks));
  }
  // The wait comes before the shutdown, which drops pending tasks and would leave the total short
  // of 64 * 200 = 12800.
  ASSERT_EQ(shared.done.get_future().wait_for(30s), std::future_status::ready);
  pool.shutdown();
  EXPECT_EQ(shared.value, long{tasks} * rounds);
}

}  // namespace
}  // namespace pelmoranth::runtime
