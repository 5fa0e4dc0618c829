// A result written once and awaited by any number of tasks of the asynchronous
// runtime: each waiter resumes on its own executor with its own copy. A task
// that waits after the result was published gets it at once. The internal plain
// mutex is held only to register a waiter or to publish, never while a waiter
// resumes.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/runtime.hpp"

namespace pelmoranth::runtime {

template <class T>
class SharedResult {
 public:
  // Only the first publish counts.
  void publish(const T& value) {
    std::vector<std::move_only_function<void(T)>> waiters;
    {
      std::lock_guard lock(mutex_);
      if (value_) return;
      value_ = value;
      waiters.swap(waiters_);
    }
    for (auto& waiter : waiters) waiter(value);
  }

  // Registration and the read of the value happen under one lock, so a publish
  // in between cannot be missed. The caller keeps the object alive until the
  // task resumes.
  Task<T> wait() {
    namespace asio = boost::asio;
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
        [this](auto handler) {
          auto resume = [handler = std::move(handler)](T value) mutable {
            const auto executor = asio::get_associated_executor(handler);
            asio::post(executor,
                       [handler = std::move(handler), value = std::move(value)]() mutable {
                         std::move(handler)(std::move(value));
                       });
          };
          std::unique_lock lock(mutex_);
          if (!value_) {
            waiters_.emplace_back(std::move(resume));
            return;
          }
          T copy = *value_;
          lock.unlock();
          resume(std::move(copy));
        },
        asio::use_awaitable);
  }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
  std::vector<std::move_only_function<void(T)>> waiters_;
};

}  // namespace pelmoranth::runtime
