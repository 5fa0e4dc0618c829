/*
 * Implements the queueing lock. A task first tries the fast path; if that fails it suspends and
 * leaves a callback in the queue, and each release either runs the oldest callback or marks the
 * lock free.
 */
#include "runtime/async_mutex.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelmoranth::runtime {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    // Lets go of the lock held so far before taking over the other one; the self-assignment test
    // keeps that from dropping its own lock.
    unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() noexcept {
  // Clearing the pointer first makes a second unlock, or the destructor after an unlock, do
  // nothing.
  if (auto* mutex = std::exchange(mutex_, nullptr)) {
    mutex->release();
  }
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  if (auto guard = try_lock()) {
    co_return std::move(*guard);
  }
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [this](auto handler) {
        auto resume = [handler = std::move(handler)]() mutable {
          const auto executor = boost::asio::get_associated_executor(handler);
          // Posting resumes the task on its own executor, not inside the call to release().
          boost::asio::post(executor, std::move(handler));
        };
        std::unique_lock lock(queue_mutex_);
        if (locked_) {
          waiters_.emplace_back(std::move(resume));
          return;
        }
        // Freed between the fast path and here: the lock is ours.
        locked_ = true;
        lock.unlock();
        resume();
      },
      boost::asio::use_awaitable);
  // Whether taken above or handed over by release(), locked_ is already true here, so the guard
  // only records ownership.
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(queue_mutex_);
  if (locked_) {
    return std::nullopt;
  }
  locked_ = true;
  return Guard(this);
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(queue_mutex_);
  return waiters_.size();
}

void AsyncMutex::release() noexcept {
  // Declared outside the block so that the callback runs after queue_mutex_ is free.
  std::move_only_function<void()> next;
  {
    std::lock_guard lock(queue_mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // The lock passes straight to the oldest waiter: it stays locked in between.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();
}

}  // namespace pelmoranth::runtime
