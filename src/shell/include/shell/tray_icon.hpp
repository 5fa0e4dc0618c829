// The notification-area icon: a StatusNotifierItem on the session bus (ItemIsMenu false, so a left
// click arrives as Activate and the host opens the menu on a right click), its menu exported with
// libdbusmenu. It registers with org.kde.StatusNotifierWatcher whenever a watcher appears.
// Everything D-Bus happens on the main thread; a text change from another thread is queued there
// and never waited for. The shell keeps the icon until the process ends.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace pelmoranth::shell {

struct TrayItemSpec {
  std::string id;
  std::string text;
  bool enabled = false;
  bool separator = false;
};

// Activate is the primary (left) click, SecondaryActivate the middle one.
enum class TrayClick { Primary, Secondary };

struct TrayIconSpec {
  std::string id;
  std::span<const std::uint8_t> png;
  std::vector<TrayItemSpec> items;
  // Main thread: an item was picked, by its identifier.
  std::function<void(ShellHandle, std::string item_id)> on_menu;
  std::function<void(ShellHandle, TrayClick)> on_click;
};

struct TrayIconError {
  enum class Stage { DecodeIcon, CreateIcon };
  Stage stage;
  std::string text;
};

class TrayIcon {
 public:
  struct State;
  explicit TrayIcon(State* state) : state_(state) {}

  // The item's new text reaches the menu on the main loop; fails only for an unknown item.
  [[nodiscard]] std::expected<void, std::string> set_item_text(std::string_view item_id,
                                                               std::string text) const;

 private:
  State* state_;  // kept until the process ends
};

// Main thread. Decodes the PNG, exports the item and its menu and starts watching for the watcher.
[[nodiscard]] std::expected<TrayIcon, TrayIconError> build_tray_icon(const ShellHandle& app,
                                                                     TrayIconSpec spec);

}  // namespace pelmoranth::shell
