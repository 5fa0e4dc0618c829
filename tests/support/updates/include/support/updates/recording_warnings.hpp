// The update controller's warning port as a test sees it: every text reported, in order.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "updates/backend.hpp"

namespace pelmoranth::test_support::updates {

class RecordingWarnings final : public pelmoranth::updates::UpdateWarnings {
 public:
  void report_update_warning(const std::string& text) override {
    std::lock_guard lock(mutex_);
    texts_.push_back(text);
  }

  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

}  // namespace pelmoranth::test_support::updates
