// Stand-ins for the shell's side of the tray: menu items that record their texts and can fail.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tray/tray.hpp"

namespace pelmoranth::test_support::tray {

class RecordingItem final : public pelmoranth::tray::TrayMenuItem {
 public:
  std::expected<void, std::string> set_text(std::string text) override {
    std::lock_guard lock(mutex_);
    if (failure) return std::unexpected(*failure);
    texts_.push_back(std::move(text));
    return {};
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  std::optional<std::string> failure;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

struct RecordingMenu {
  std::shared_ptr<RecordingItem> count = std::make_shared<RecordingItem>();
  std::shared_ptr<RecordingItem> status = std::make_shared<RecordingItem>();
  std::shared_ptr<RecordingItem> pause = std::make_shared<RecordingItem>();

  // Gives `menu` these items, as building the tray does.
  void attach_to(pelmoranth::tray::TrayMenu& menu) const {
    ASSERT_TRUE(menu.attach({count, status, pause}));
  }
};

}  // namespace pelmoranth::test_support::tray
