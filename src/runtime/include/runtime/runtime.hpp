// The asynchronous runtime: where every background task, timer and delayed step of the program
// runs. It owns a Boost.Asio thread pool (at least four threads) and the monotonic timers tasks
// sleep on; tests put a virtual-time runtime in its place, so nothing here may read the wall clock.
// Takes no lock of the program. Must never run work on, or wait for, the GTK main thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace pelmoranth::runtime {

template <typename T = void>
using Task = boost::asio::awaitable<T>;

// A pending timer. Destroying it (or calling cancel) stops the timer unless it has already expired;
// once expired, the work it started runs to its end whatever happens to the handle.
class Timer {
 public:
  Timer() = default;
  explicit Timer(std::move_only_function<void()> cancel) : cancel_(std::move(cancel)) {}
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  void cancel();
  // Lets the timer run on without anybody able to stop it.
  void detach() noexcept { cancel_ = nullptr; }

 private:
  std::move_only_function<void()> cancel_;
};

class Runtime {
 public:
  virtual ~Runtime() = default;

  virtual boost::asio::any_io_executor executor() = 0;

  // Calls `on_expiry` on one of the runtime's threads once `delay` has passed on the monotonic
  // clock. A zero or negative delay expires at once (but never inside this call).
  virtual Timer start_timer(std::chrono::nanoseconds delay,
                            std::move_only_function<void()> on_expiry) = 0;

  // Stops running tasks and drops every pending task and timer, releasing what they hold (tasks
  // hold the services that hold the runtime, so this is what breaks that cycle at exit). Nothing
  // may be started on the runtime afterwards.
  virtual void shutdown() = 0;
};

// Starts `task` on the runtime without keeping a handle. An exception escaping a detached task is a
// programming error and ends the program.
void spawn_detached(Runtime& runtime, Task<> task);

// Suspends the calling task for `delay` on the runtime's monotonic clock.
Task<> sleep_for(Runtime& runtime, std::chrono::nanoseconds delay);

class ThreadPoolRuntime final : public Runtime {
 public:
  static constexpr std::size_t minimum_threads = 4;

  // Uses max(minimum_threads, hardware concurrency) threads unless told otherwise.
  explicit ThreadPoolRuntime(std::size_t threads = 0);
  ~ThreadPoolRuntime() override;
  ThreadPoolRuntime(const ThreadPoolRuntime&) = delete;
  ThreadPoolRuntime& operator=(const ThreadPoolRuntime&) = delete;

  boost::asio::any_io_executor executor() override;
  Timer start_timer(std::chrono::nanoseconds delay,
                    std::move_only_function<void()> on_expiry) override;

  std::size_t thread_count() const noexcept { return threads_; }

  void shutdown() override;

 private:
  std::size_t threads_;
  std::shared_ptr<std::atomic<bool>> stopped_;
  std::optional<boost::asio::thread_pool> pool_;
  // Where work started after shutdown goes: never run, dropped with the runtime.
  boost::asio::io_context discarded_;
};

}  // namespace pelmoranth::runtime
