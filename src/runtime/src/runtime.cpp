#include "runtime/runtime.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <thread>

namespace pelmoranth::runtime {

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    cancel();
    cancel_ = std::move(other.cancel_);
    other.cancel_ = nullptr;
  }
  return *this;
}

Timer::~Timer() {
  cancel();
}

void Timer::cancel() {
  if (auto cancel = std::exchange(cancel_, nullptr)) {
    cancel();
  }
}

void spawn_detached(Runtime& runtime, Task<> task) {
  boost::asio::co_spawn(runtime.executor(), std::move(task), [](const std::exception_ptr& failure) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  });
}

Task<> sleep_for(Runtime& runtime, std::chrono::nanoseconds delay) {
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&runtime, delay](auto handler) {
        auto timer = runtime.start_timer(delay, [handler = std::move(handler)]() mutable {
          const auto executor = boost::asio::get_associated_executor(handler);
          boost::asio::post(executor, std::move(handler));
        });
        timer.detach();
      },
      boost::asio::use_awaitable);
}

namespace {

// Typed rather than behind any_io_executor: a timer's executor is then copied and released with
// plain shared_ptr counting, which ThreadSanitizer follows.
using PoolStrand = boost::asio::strand<boost::asio::thread_pool::executor_type>;
using StrandTimer = boost::asio::basic_waitable_timer<
    std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>, PoolStrand>;

std::size_t pool_size(std::size_t requested) {
  if (requested != 0) {
    return std::max(requested, ThreadPoolRuntime::minimum_threads);
  }
  return std::max<std::size_t>(std::thread::hardware_concurrency(),
                               ThreadPoolRuntime::minimum_threads);
}

}  // namespace

ThreadPoolRuntime::ThreadPoolRuntime(std::size_t threads)
    : threads_(pool_size(threads)),
      stopped_(std::make_shared<std::atomic<bool>>(false)),
      pool_(std::in_place, threads_) {}

ThreadPoolRuntime::~ThreadPoolRuntime() {
  shutdown();
}

void ThreadPoolRuntime::shutdown() {
  if (!pool_ || stopped_->exchange(true)) {
    return;
  }
  pool_->stop();
  pool_->join();
  // Destroying the pool destroys the tasks still queued in it.
  pool_.reset();
}

boost::asio::any_io_executor ThreadPoolRuntime::executor() {
  if (!pool_) {
    return discarded_.get_executor();
  }
  return pool_->get_executor();
}

Timer ThreadPoolRuntime::start_timer(std::chrono::nanoseconds delay,
                                     std::move_only_function<void()> on_expiry) {
  if (!pool_) {
    return Timer{};
  }
  // Each timer lives on its own strand so that a cancel from any thread is serialised with the
  // wait.
  auto timer = std::make_shared<StrandTimer>(boost::asio::make_strand(pool_->get_executor()),
                                             std::max(delay, std::chrono::nanoseconds::zero()));
  timer->async_wait(
      [timer, on_expiry = std::move(on_expiry)](const boost::system::error_code& error) mutable {
        if (!error) {
          on_expiry();
        }
      });
  // Only a timer that is still waiting can be cancelled; it lives in its wait handler, so once the
  // pool has dropped that handler (expiry or shutdown) nothing of the pool is touched any more.
  return Timer([weak = std::weak_ptr(timer), stopped = stopped_] {
    if (auto pending = weak.lock(); pending && !stopped->load()) {
      const auto own_strand = pending->get_executor();
      boost::asio::post(own_strand, [pending = std::move(pending)] { pending->cancel(); });
    }
  });
}

}  // namespace pelmoranth::runtime
