// The tray's menu as the program sees it, without the desktop: the eight entries and their texts,
// the three texts that follow the dashboard, what a pick of an item or a click on the icon does,
// and the check-for-updates hook. The shell draws the icon and the menu (on Linux a
// StatusNotifierItem with a D-Bus menu) and calls the handlers here on the main thread.
// Takes no lock but TrayMenu's plain mutex, held only to copy or set its items; the pause toggle
// takes the command lock in a task of its own, never on the main thread. Must never block the main
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_service.hpp"
#include "commands/commands.hpp"
#include "commands/main_window.hpp"
#include "records/dashboard.hpp"
#include "runtime/clock.hpp"
#include "runtime/events.hpp"
#include "runtime/registry.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

namespace pelmoranth::tray {

inline constexpr std::string_view tray_identifier = "pelmoranth-tray";
inline constexpr std::string_view count_item = "count";
inline constexpr std::string_view status_item = "status";
inline constexpr std::string_view open_item = "open";
inline constexpr std::string_view pause_resume_item = "pause-resume";
inline constexpr std::string_view check_updates_item = "check-updates";
inline constexpr std::string_view quit_item = "quit";

// One line of the menu; a separator has no identifier and no text.
struct TrayMenuEntry {
  std::string id;
  std::string text;
  bool enabled = false;
  bool separator = false;

  bool operator==(const TrayMenuEntry&) const = default;
};

[[nodiscard]] std::string count_text(std::uint64_t today_snack_count);
[[nodiscard]] std::string pause_item_text(const records::DashboardSnapshot& snapshot);
// The status line at `now` in `zone` (tests fix both).
[[nodiscard]] std::string format_tray_status(const records::DashboardSnapshot& snapshot,
                                             runtime::Instant now, const runtime::TimeZone& zone);
// The status line at the system's current time in the machine's local zone.
[[nodiscard]] std::string format_tray_status(const records::DashboardSnapshot& snapshot);

// The icon's PNG, compiled into the program.
[[nodiscard]] std::span<const std::uint8_t> tray_icon_png();

// The eight entries, top to bottom, with the snapshot's texts.
[[nodiscard]] std::vector<TrayMenuEntry> tray_menu_entries(
    const records::DashboardSnapshot& snapshot);

// A menu item whose text changes; the shell carries the change to the main loop.
class TrayMenuItem {
 public:
  virtual ~TrayMenuItem() = default;
  [[nodiscard]] virtual std::expected<void, std::string> set_text(std::string text) = 0;
};

// The three items whose texts follow the dashboard.
struct TrayMenuState {
  std::shared_ptr<TrayMenuItem> count;
  std::shared_ptr<TrayMenuItem> status;
  std::shared_ptr<TrayMenuItem> pause;
};

// Where the dashboard synchroniser finds the three items. The synchroniser is built before the
// tray (the tray's pause item needs the command service, which needs the synchroniser), so it is
// handed this when it is built, and the tray gives it the items once, when the tray is built.
class TrayMenu {
 public:
  // Fails with "tray menu state is already managed" when the items were given before.
  [[nodiscard]] std::expected<void, std::string> attach(TrayMenuState items);
  // The items; "tray menu state is not managed" until the tray is built.
  [[nodiscard]] std::expected<TrayMenuState, std::string> items() const;

 private:
  mutable std::mutex mutex_;
  std::optional<TrayMenuState> items_;
};

// Sets the three texts from the snapshot; callable from any thread.
[[nodiscard]] std::expected<void, std::string> refresh_tray_menu(
    const TrayMenu& menu, const records::DashboardSnapshot& snapshot);

// The action behind "Check for Updates", fixed when start-up builds the hook: the tray is handed
// the hook and calls it as it is.
class CheckUpdatesHook {
 public:
  using Action = std::function<void()>;

  explicit CheckUpdatesHook(Action action) : action_(std::move(action)) {}

  void run() const { action_(); }

 private:
  const Action action_;
};

enum class IconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Pressed, Released };

struct TrayIconEvent {
  IconEventKind kind = IconEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Released;
};

// What the tray's handlers reach: the runtime the pause toggle runs on, the events their warnings
// are emitted through, the application state those warnings go to, the main window, the
// check-for-updates hook, and the registry, where the pause item finds the command service by
// type as the dispatcher does.
struct TrayContext {
  runtime::Runtime& runtime;
  std::shared_ptr<runtime::EventEmitter> events;
  const runtime::ServiceRegistry& registry;
  state::AppStateService& state;
  commands::MainWindow& window;
  const CheckUpdatesHook& check_updates;
};

// Main thread. Unknown identifiers are ignored; failures become application warnings.
void handle_tray_menu_event(const TrayContext& context, std::string_view item_id);
void handle_tray_icon_event(const TrayContext& context, const TrayIconEvent& event);

// Records "<context>: <error>" as the dashboard warning and emits it to "main" as
// "application-warning"; what cannot be emitted goes to standard error.
void report_tray_action_warning(state::AppStateService& state, runtime::EventEmitter& events,
                                std::string_view context, std::string_view error);

// Pauses or resumes under the command lock, whichever the state calls for.
runtime::Task<> toggle_reminders_from_tray(std::shared_ptr<runtime::EventEmitter> events,
                                           std::shared_ptr<commands::CommandService> service);

}  // namespace pelmoranth::tray
