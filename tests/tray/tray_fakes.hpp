// Stand-ins for the shell's side of the tray: menu items that record their texts and can fail,
// and a main window that records what it was asked.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "runtime/registry.hpp"
#include "tray/tray.hpp"

namespace pelmoranth::tray::testing {

class RecordingItem final : public TrayMenuItem {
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

  void register_in(runtime::ServiceRegistry& registry) const {
    registry.manage(std::make_shared<TrayMenuState>(TrayMenuState{count, status, pause}));
  }
};

class RecordingWindow final : public commands::MainWindowControl {
 public:
  std::expected<void, std::string> hide_main_window() override { return record("hide"); }
  std::expected<void, std::string> show_main_window() override { return record("show"); }
  std::expected<void, std::string> quit_application() override { return record("quit"); }

  std::vector<std::string> calls;
  std::optional<std::string> failure;

 private:
  std::expected<void, std::string> record(const char* call) {
    calls.emplace_back(call);
    if (failure) return std::unexpected(*failure);
    return {};
  }
};

}  // namespace pelmoranth::tray::testing
