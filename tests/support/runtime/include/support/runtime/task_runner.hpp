// Running coroutine tasks to their ends on a virtual-time runtime. start_task and run_task never
// move time, so a test sees each step a task takes; TaskRunner moves time whenever every task
// waits on a timer, for tasks that also wait on real network I/O.
#pragma once

#include "runtime/runtime.hpp"
#include "support/runtime/virtual_runtime.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace pelmoranth::test_support::runtime {

// What a task ended with, empty while it runs; a task of void ends with std::monostate.
template <class T>
using TaskAnswer = std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;

// Starts a task and runs the runtime until nothing more can happen without moving time; the
// answer is there once the task ended, and stays empty while it waits. What the task throws comes
// out of the runtime call that ran it.
template <class T>
std::shared_ptr<TaskAnswer<T>> start_task(VirtualRuntime& runtime,
                                          pelmoranth::runtime::Task<T> task) {
  auto answer = std::make_shared<TaskAnswer<T>>();
  spawn_detached(runtime,
                 [](pelmoranth::runtime::Task<T> inner,
                    std::shared_ptr<TaskAnswer<T>> out) -> pelmoranth::runtime::Task<> {
                   if constexpr (std::is_void_v<T>) {
                     co_await std::move(inner);
                     out->emplace();
                   } else {
                     out->emplace(co_await std::move(inner));
                   }
                 }(std::move(task), answer));
  runtime.run_until_idle();
  return answer;
}

// Runs a task to its end without moving time; throws when it is left waiting on a timer or on
// I/O.
template <class T>
T run_task(VirtualRuntime& runtime, pelmoranth::runtime::Task<T> task) {
  auto answer = start_task(runtime, std::move(task));
  if (!answer->has_value()) {
    throw std::logic_error("the task did not finish without moving time");
  }
  if constexpr (!std::is_void_v<T>) {
    return std::move(**answer);
  }
}

// Runs tasks to their ends on a virtual-time runtime of its own: time moves only while every task
// waits on a runtime timer (the pauses between attempts, say), and each such move is recorded in
// waits_. Network I/O stays real, on loopback: while a task waits on it, the runner waits too.
class TaskRunner {
 public:
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

 protected:
  TaskRunner()
      : runtime_(std::make_shared<VirtualRuntime>(
            pelmoranth::runtime::Instant(
                std::chrono::sys_days(std::chrono::year(2026) / 1 / 5).time_since_epoch()) +
                std::chrono::nanoseconds(123'456'789),
            zone("UTC"))) {}
  // A background task a test started (the character reconciler, say) waits on the runtime for
  // ever and holds the services that hold the runtime: dropping it is what lets both go.
  ~TaskRunner() { runtime_->shutdown(); }

  template <class T>
  T run(pelmoranth::runtime::Task<T> task) {
    auto answer = start_task(*runtime_, std::move(task));
    drive([&] { return answer->has_value(); });
    if constexpr (!std::is_void_v<T>) {
      return std::move(**answer);
    }
  }

  // Starts every task before any has ended and runs them all to their ends; the answers come in
  // the order of the tasks.
  template <class T>
  std::vector<T> run_all(std::vector<pelmoranth::runtime::Task<T>> tasks) {
    std::vector<std::shared_ptr<TaskAnswer<T>>> answers;
    answers.reserve(tasks.size());
    for (auto& task : tasks) {
      answers.push_back(start_task(*runtime_, std::move(task)));
    }
    drive([&] {
      return std::ranges::all_of(answers, [](const auto& answer) { return answer->has_value(); });
    });
    std::vector<T> results;
    results.reserve(answers.size());
    for (auto& answer : answers) {
      results.push_back(std::move(**answer));
    }
    return results;
  }

  std::shared_ptr<VirtualRuntime> runtime_;
  std::vector<std::chrono::milliseconds> waits_;

 private:
  // Runs the runtime until `done`: moves time to the next timer when nothing else can run, and
  // otherwise waits for I/O, for at most a minute of real time.
  template <class Done>
  void drive(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      runtime_->run_until_idle();
      if (done()) {
        break;
      }
      if (const auto next = runtime_->next_deadline()) {
        const auto step = *next - runtime_->elapsed();
        waits_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(step));
        runtime_->advance(step);
        continue;
      }
      if (std::chrono::steady_clock::now() > give_up) {
        throw std::runtime_error("the task never completed");
      }
      std::this_thread::yield();
    }
  }
};

}  // namespace pelmoranth::test_support::runtime
