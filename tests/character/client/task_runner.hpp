// Runs the client's tasks on a virtual-time runtime: the test moves time only while a task waits
// on a runtime timer (the pauses between attempts), and records each such wait. Network I/O stays
// real, on loopback.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine_support/virtual_runtime.hpp"
#include "runtime/runtime.hpp"

namespace pelmoranth::character::client::testing {

class TaskRunner : public ::testing::Test {
 protected:
  TaskRunner()
      : runtime_(std::make_shared<engine_support::VirtualRuntime>(
            runtime::Instant(
                std::chrono::sys_days(std::chrono::year(2026) / 1 / 5).time_since_epoch()) +
                std::chrono::nanoseconds(123'456'789),
            engine_support::zone("UTC"))) {}
  // A background task a test started (the character reconciler, say) waits on the runtime for
  // ever and holds the services that hold the runtime: dropping it is what lets both go.
  ~TaskRunner() override { runtime_->shutdown(); }

  template <class T>
  T run(runtime::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr failure;
    bool finished = false;
    boost::asio::co_spawn(
        runtime_->executor(),
        [&result, task = std::move(task)]() mutable -> runtime::Task<void> {
          result.emplace(co_await std::move(task));
        },
        [&](std::exception_ptr error) {
          failure = std::move(error);
          finished = true;
        });
    drive([&] { return finished; });
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }

  template <class Done>
  void drive(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      runtime_->run_until_idle();
      if (done()) break;
      if (const auto next = runtime_->next_deadline()) {
        const auto step = *next - runtime_->elapsed();
        waits_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(step));
        runtime_->advance(step);
        continue;
      }
      if (std::chrono::steady_clock::now() > give_up)
        throw std::runtime_error("the task never completed");
      std::this_thread::yield();
    }
  }

  std::shared_ptr<engine_support::VirtualRuntime> runtime_;
  std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace pelmoranth::character::client::testing
