/*
 * Creates, places, shows and hides the reminder panel's window on the shell. The panel reaches it
 * through ShellReminderWindow, which turns its weak handle into a live one for each operation and
 * forwards to the free functions. ensure_reminder_window has to come first: showing, hiding and
 * repositioning report an error when the window does not exist. Size and position are worked out
 * afresh from the primary work area at each placement.
 */
#include "app/reminder_window.hpp"

#include "shell/placement.hpp"

namespace pelmoranth::app {
namespace {

// The panel's window on the shell. The shell owns the panel (through its registry), so the panel's
// window must not own the shell: it reaches it while it lives.
class ShellReminderWindow final : public panel::ReminderWindow {
 public:
  explicit ShellReminderWindow(const shell::ShellHandle& app) : app_(app) {}

  std::expected<void, std::string> ensure_reminder_window() override {
    // The qualifier is needed: without it the name would find this member and not the free
    // function.
    return on_shell(app::ensure_reminder_window);
  }
  std::expected<void, std::string> show_reminder_window() override {
    return on_shell(app::show_reminder_window);
  }
  std::expected<void, std::string> hide_reminder_window() override {
    return on_shell(app::hide_reminder_window);
  }
  std::expected<void, std::string> reposition_reminder_window(
      records::CharacterSize size) override {
    return on_shell([size](const shell::ShellHandle& app) {
      return app::reposition_reminder_window(app, size);
    });
  }

 private:
  template <typename Operation>
  std::expected<void, std::string> on_shell(Operation operation) const {
    // The strong handle lasts only for this operation. When the shell is gone, the operation is
    // not run and the lock's error is returned.
    const auto app = app_.lock();
    if (!app) return std::unexpected(app.error());
    return operation(*app);
  }

  shell::WeakShellHandle app_;
};

// Fits the panel to the primary screen for a character size. For Big on a screen with scale 2, the
// placement is computed from that scale, the work area and a panel height of 312.
std::expected<void, std::string> place_reminder_window(const shell::ShellHandle& app,
                                                       records::CharacterSize size) {
  auto monitor = app.primary_work_area();
  if (!monitor) return std::unexpected(monitor.error());
  // Two different failures: above, the query itself failed; here it succeeded but named no primary
  // screen.
  if (!*monitor) return std::unexpected(std::string("desktop did not report a primary screen"));
  const auto& area = **monitor;
  const auto place = shell::place_reminder_panel(area.scale, area.x, area.y, area.width,
                                                 area.height, reminder_panel_height(size));
  const auto label = config::reminder_window_label;
  // The size is set before the position, and a failed resize returns at once, leaving the position
  // as it was.
  if (auto sized = app.set_inner_size(label, place.logical_width, place.logical_height); !sized)
    return sized;
  return app.set_outer_position(label, place.x, place.y);
}

}  // namespace

std::shared_ptr<panel::ReminderWindow> new_reminder_window_backend(const shell::ShellHandle& app) {
  return std::make_shared<ShellReminderWindow>(app);
}

// The window starts hidden and without focus, so creating it does not interrupt the user. Its
// height is the one for Small, matching the first placement in ensure_reminder_window.
config::WindowSpec reminder_window_spec() {
  return config::WindowSpec{.label = std::string(config::reminder_window_label),
                            .page = "reminder.html",
                            .title = "Pelmoranth Reminder",
                            .width = shell::reminder_panel_width,
                            .height = reminder_panel_height(records::CharacterSize::Small),
                            .min_width = 0,
                            .min_height = 0,
                            .centered = false,
                            .visible = false,
                            .focused = false,
                            .skip_taskbar = true,
                            .resizable = false,
                            .maximizable = true,
                            .minimizable = true,
                            .closable = true,
                            .decorated = false,
                            .shadow = false,
                            .transparent = true,
                            .always_on_top = true};
}

// Big gives 312 and any other size gives 184, so a size added later would get the lower panel
// until it is handled here.
int reminder_panel_height(records::CharacterSize size) {
  return size == records::CharacterSize::Big ? 312 : 184;
}

std::expected<void, std::string> ensure_reminder_window(const shell::ShellHandle& app) {
  // An existing window is left as it is, neither moved nor hidden, so repeated calls do not
  // disturb a panel on screen.
  if (app.has_window(config::reminder_window_label)) return {};
  if (auto created = app.create_window(reminder_window_spec()); !created) return created;
  if (auto placed = place_reminder_window(app, records::CharacterSize::Small); !placed)
    return placed;
  return hide_reminder_window(app);
}

std::expected<void, std::string> show_reminder_window(const shell::ShellHandle& app) {
  if (!app.has_window(config::reminder_window_label))
    return std::unexpected(std::string(reminder_panel_missing));
  // Shown without being activated, so a reminder does not take the keyboard from the program in
  // use.
  return app.show_window_inactive(config::reminder_window_label);
}

std::expected<void, std::string> hide_reminder_window(const shell::ShellHandle& app) {
  if (!app.has_window(config::reminder_window_label))
    return std::unexpected(std::string(reminder_panel_missing));
  return app.hide_window(config::reminder_window_label);
}

std::expected<void, std::string> reposition_reminder_window(const shell::ShellHandle& app,
                                                            records::CharacterSize size) {
  if (!app.has_window(config::reminder_window_label))
    return std::unexpected(std::string(reminder_panel_missing));
  // Changes size and place only; whether the window is visible is left to the show and hide
  // functions.
  return place_reminder_window(app, size);
}

}  // namespace pelmoranth::app
