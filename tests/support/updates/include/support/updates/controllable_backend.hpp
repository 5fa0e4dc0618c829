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

namespace pelmoranth::updates::testing {

template <class T>
using Gate = runtime::SharedResult<T>;

class ControllableHandle final : public UpdateHandle {
 public:
  explicit ControllableHandle(UpdateInfo info) : info_(std::move(info)) {}

  UpdateInfo read_update_info() const override { return info_; }
  runtime::Task<std::expected<void, std::string>> begin_update_install() const override {
    auto gate = std::make_shared<Gate<std::expected<void, std::string>>>();
    {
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
    std::shared_ptr<Gate<std::expected<void, std::string>>> gate;
    {
      std::lock_guard lock(mutex_);
      gate = installs_.back();
    }
    gate->publish(result);
  }

 private:
  UpdateInfo info_;
  mutable std::mutex mutex_;
  mutable std::vector<std::shared_ptr<Gate<std::expected<void, std::string>>>> installs_;
};

class ControllableBackend final : public UpdateBackend {
 public:
  runtime::Task<UpdateCheckResult> begin_update_check() override {
    auto gate = std::make_shared<Gate<UpdateCheckResult>>();
    {
      std::lock_guard lock(mutex_);
      checks_.push_back(gate);
    }
    co_return co_await gate->wait();
  }

  std::expected<void, std::string> emit_update_available(const UpdateInfo& info) override {
    std::lock_guard lock(mutex_);
    announced_.push_back(info);
    if (emit_failure_) return std::unexpected(*emit_failure_);
    return {};
  }

  void restart_application() override {
    std::lock_guard lock(mutex_);
    ++restarts_;
  }

  std::size_t checks_started() const {
    std::lock_guard lock(mutex_);
    return checks_.size();
  }
  // Completes the latest check.
  void finish_check(UpdateCheckResult result) {
    std::shared_ptr<Gate<UpdateCheckResult>> gate;
    {
      std::lock_guard lock(mutex_);
      gate = checks_.back();
    }
    gate->publish(result);
  }
  void fail_emits(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    emit_failure_ = std::move(error);
  }
  std::vector<UpdateInfo> announced() const {
    std::lock_guard lock(mutex_);
    return announced_;
  }
  int restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Gate<UpdateCheckResult>>> checks_;
  std::vector<UpdateInfo> announced_;
  std::optional<std::string> emit_failure_;
  int restarts_ = 0;
};

}  // namespace pelmoranth::updates::testing
