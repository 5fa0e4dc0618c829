/*
 * Connects the shell's tray icon to the tray logic. build_tray makes the icon from the current
 * dashboard snapshot and attaches three of its items to the tray menu, whose texts can then be
 * changed through ShellMenuItem. In the other direction, a pick or click looks up the services,
 * builds a short-lived context and passes it to the matching tray handler. The callbacks hold the
 * services weakly, so they do nothing once the services are gone.
 */
#include "app/tray.hpp"

#include "app/main_window.hpp"
#include "shell/tray_icon.hpp"
#include "tray/tray.hpp"

namespace pelmoranth::app {
namespace {

// Lets the tray code change one item's text without knowing the shell. It stores its own copy of
// the id, so the view passed in need not outlive the constructor.
class ShellMenuItem final : public tray::TrayMenuItem {
 public:
  ShellMenuItem(shell::TrayIcon icon, std::string_view id) : icon_(icon), id_(id) {}

  std::expected<void, std::string> set_text(std::string text) override {
    return icon_.set_item_text(id_, std::move(text));
  }

 private:
  shell::TrayIcon icon_;
  std::string id_;
};

// The host reports a finished click: Activate for the left button, SecondaryActivate for the
// middle.
tray::TrayIconEvent icon_event(shell::TrayClick click) {
  // Every click other than Primary becomes Middle, so a further TrayClick value would also be
  // taken for a middle click unless it is handled here.
  const auto button =
      click == shell::TrayClick::Primary ? tray::MouseButton::Left : tray::MouseButton::Middle;
  return {tray::IconEventKind::Click, button, tray::ButtonState::Released};
}

// Keeps the order in which tray_menu_entries gives the entries. Id and text are moved out of each
// entry, so the entries must not be read afterwards.
std::vector<shell::TrayItemSpec> item_specs(const records::DashboardSnapshot& snapshot) {
  std::vector<shell::TrayItemSpec> items;
  for (auto& entry : tray::tray_menu_entries(snapshot)) {
    items.push_back({.id = std::move(entry.id),
                     .text = std::move(entry.text),
                     .enabled = entry.enabled,
                     .separator = entry.separator});
  }
  return items;
}

// What a pick or a click reaches, made on the main thread for each one.
tray::TrayContext tray_context(const shell::ShellHandle& shell, state::AppStateService& state,
                               commands::MainWindow& window,
                               const tray::CheckUpdatesHook& check_updates) {
  return {.runtime = shell.runtime(),
          .events = shell.services().events,
          .registry = shell.registry(),
          .state = state,
          .window = window,
          .check_updates = check_updates};
}

// The services behind the picks and clicks. The icon is kept until the process ends, past the
// shell that owns them: it reaches them while they live.
struct TrayServices {
  std::weak_ptr<state::AppStateService> state;
  std::weak_ptr<const tray::CheckUpdatesHook> check_updates;

  // Takes both services or does nothing. The locked pointers keep them alive during the call, and
  // the window and the context refer to objects on this stack frame. The handler must therefore
  // finish with the context before it returns and must not store it or hand it to a task that runs
  // later.
  template <typename Handler>
  void handle(const shell::ShellHandle& shell, Handler handler) const {
    const auto live_state = state.lock();
    const auto live_check_updates = check_updates.lock();
    if (!live_state || !live_check_updates) return;
    ShellMainWindow window(shell);
    handler(tray_context(shell, *live_state, window, *live_check_updates));
  }
};

}  // namespace

std::expected<void, std::string> build_tray(
    const shell::ShellHandle& app, std::shared_ptr<state::AppStateService> state,
    tray::TrayMenu& menu, std::shared_ptr<const tray::CheckUpdatesHook> check_updates) {
  // Read once, for the texts the icon starts with; later changes go through the items attached to
  // the menu below.
  const auto snapshot = state->read_dashboard_snapshot();
  const TrayServices services{.state = state, .check_updates = check_updates};
  // Captures the weak pointers by value, because the callback stays with the icon after build_tray
  // has returned.
  auto on_menu = [services](shell::ShellHandle shell, std::string item_id) {
    services.handle(shell, [&](const tray::TrayContext& context) {
      tray::handle_tray_menu_event(context, item_id);
    });
  };
  auto on_click = [services](shell::ShellHandle shell, shell::TrayClick click) {
    services.handle(shell, [&](const tray::TrayContext& context) {
      tray::handle_tray_icon_event(context, icon_event(click));
    });
  };
  auto icon = shell::build_tray_icon(app, {.id = std::string(tray::tray_identifier),
                                           .png = tray::tray_icon_png(),
                                           .items = item_specs(snapshot),
                                           .on_menu = std::move(on_menu),
                                           .on_click = std::move(on_click)});
  if (!icon) {
    // The prefix tells a picture that could not be decoded from an icon that could not be created;
    // any stage other than DecodeIcon gets the second text.
    const auto stage = icon.error().stage == shell::TrayIconError::Stage::DecodeIcon
                           ? "failed to decode embedded tray icon: "
                           : "failed to create tray icon: ";
    return std::unexpected(stage + icon.error().text);
  }
  const auto item = [&](std::string_view id) { return std::make_shared<ShellMenuItem>(*icon, id); };
  // The items are matched by position: count, status, then pause and resume. Changing the order
  // would send texts to the wrong items.
  return menu.attach(
      {item(tray::count_item), item(tray::status_item), item(tray::pause_resume_item)});
}

}  // namespace pelmoranth::app
