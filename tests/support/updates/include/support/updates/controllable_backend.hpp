// An update backend and handles whose checks and installs complete only when
// the test says so, recording every call, so that a test can hold an operation
// open while others arrive.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/shared_result.hpp"
#include "updates/backend.hpp"

namespace pelmoranth::test_support::updates {

// A result that one side publishes and coroutines wait for; here the publishing side is the test's
// finish call.
template <class T>
using Gate = pelmoranth::runtime::SharedResult<T>;

class ControllableHandle final : public pelmoranth::updates::UpdateHandle {
 public:
  explicit ControllableHandle(pelmoranth::updates::UpdateInfo info) : info_(std::move(info)) {}

  pelmoranth::updates::UpdateInfo read_update_info() const override { return info_; }
  pelmoranth::runtime::Task<std::expected<void, std::string>> begin_update_install()
      const override {
    // Each call gets its own gate, so a repeated install waits for its own answer and not for an
    // earlier one.
    auto gate = std::make_shared<Gate<std::expected<void, std::string>>>();
    {
      // The lock ends before the wait: held across the suspension, it would block finish_install,
      // which takes the same mutex.
      std::lock_guard lock(mutex_);
      installs_.push_back(gate);
    }
    co_return co_await gate->wait();
  }

  std::size_t installs_started() const {
    std::lock_guard lock(mutex_);
    return installs_.size();
  }
  // Completes the latest install.
  void finish_install(std::expected<void, std::string> result) {
    // Needs a started install, since back() on an empty list is undefined. The gate is copied out
    // under the lock and published after it, so a waiter that resumes can call this handle again.
    std::shared_ptr<Gate<std::expected<void, std::string>>> gate;
    {
      std::lock_guard lock(mutex_);
      gate = installs_.back();
    }
    gate->publish(result);
  }

 private:
  pelmoranth::updates::UpdateInfo info_;
  mutable std::mutex mutex_;
  // Mutable because begin_update_install is const yet must record its gate. Gates stay after
  // completion, so the size counts the installs ever started.
  mutable std::vector<std::shared_ptr<Gate<std::expected<void, std::string>>>> installs_;
};

class ControllableBackend final : public pelmoranth::updates::UpdateBackend {
 public:
  pelmoranth::runtime::Task<pelmoranth::updates::UpdateCheckResult> begin_update_check() override {
    auto gate = std::make_shared<Gate<pelmoranth::updates::UpdateCheckResult>>();
    {
      std::lock_guard lock(mutex_);
      checks_.push_back(gate);
    }
    co_return co_await gate->wait();
  }

  std::expected<void, std::string> emit_update_available(
      const pelmoranth::updates::UpdateInfo& info) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure is decided, so announced() also lists the emits that failed.
    announced_.push_back(info);
    if (emit_failure_) return std::unexpected(*emit_failure_);
    return {};
  }

  // Only counts, so the test runs on and can look at what the restart left behind.
  void restart_application() override {
    std::lock_guard lock(mutex_);
    ++restarts_;
  }

  std::size_t checks_started() const {
    std::lock_guard lock(mutex_);
    return checks_.size();
  }
  // Completes the latest check.
  void finish_check(pelmoranth::updates::UpdateCheckResult result) {
    // Publishes the latest gate alone; an earlier check that is still open stays waiting. At least
    // one check must have started.
    std::shared_ptr<Gate<pelmoranth::updates::UpdateCheckResult>> gate;
    {
      std::lock_guard lock(mutex_);
      gate = checks_.back();
    }
    gate->publish(result);
  }
  // The error stays in force for later emits until another call replaces it; nullopt lets them
  // succeed again.
  void fail_emits(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    emit_failure_ = std::move(error);
  }
  std::vector<pelmoranth::updates::UpdateInfo> announced() const {
    std::lock_guard lock(mutex_);
    return announced_;
  }
  int restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Gate<pelmoranth::updates::UpdateCheckResult>>> checks_;
  std::vector<pelmoranth::updates::UpdateInfo> announced_;
  std::optional<std::string> emit_failure_;
  int restarts_ = 0;
};

}  // namespace pelmoranth::test_support::updates
