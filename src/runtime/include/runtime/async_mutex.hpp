// A first-come first-served mutex for tasks of the asynchronous runtime: a waiting task is
// suspended without blocking a thread, and each unlock hands the lock straight to the oldest
// waiter, so a latecomer can never overtake it. Not re-entrant. Guards no data of its own; its
// internal plain mutex is held only while the queue changes, never across a suspension or a
// waiter's resumption.
#pragma once

#include "runtime/runtime.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace pelmoranth::runtime {

class AsyncMutex {
 public:
  // Ownership of the lock; unlocks when destroyed or when unlock() is called.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    void unlock() noexcept;
    bool owns_lock() const noexcept { return mutex_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) noexcept : mutex_(mutex) {}
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Completes once the calling task owns the lock. The task resumes on its own executor.
  Task<Guard> lock();

  // Takes the lock only when it is free and nobody waits for it.
  std::optional<Guard> try_lock();

  std::size_t waiting() const;

 private:
  void release() noexcept;

  mutable std::mutex queue_mutex_;
  bool locked_ = false;
  std::deque<std::move_only_function<void()>> waiters_;
};

}  // namespace pelmoranth::runtime
