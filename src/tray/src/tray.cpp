/*
 * Turns a dashboard snapshot into the tray menu's texts and turns menu and icon events into
 * actions. The same text functions serve the first build of the entries and each later refresh, so
 * both show the same wording. TrayMenu hands the attached items to the refresh, which fails until
 * attach has run. Menu events are matched by the ids given to the entries, and toggling reminders
 * continues in a detached task whose failures become warnings.
 */
#include "tray/tray.hpp"

#include <chrono>
#include <limits>
#include <mutex>
#include <optional>

#include "commands/commands.hpp"
#include "state/application_warning.hpp"

namespace pelmoranth::tray {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr std::array<std::string_view, 7> weekday_names{
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The instants the clock types can hold; a reminder time outside them has no calendar date here.
std::optional<runtime::Instant> instant_of(std::int64_t epoch_ms) {
  // Converting to nanoseconds multiplies by 1,000,000, which would overflow beyond this bound.
  // With a 64-bit count it is 9,223,372,036,854 ms, about 292 years either side of 1970.
  constexpr auto limit_ms = std::numeric_limits<nanoseconds::rep>::max() / 1'000'000;
  if (epoch_ms > limit_ms || epoch_ms < -limit_ms) return std::nullopt;
  return runtime::Instant(std::chrono::duration_cast<nanoseconds>(milliseconds(epoch_ms)));
}

std::string day_part(date::local_days day, date::local_days today) {
  if (day == today) return "";
  if (day == today + date::days(1)) return " tomorrow";
  // c_encoding counts from Sunday as 0, the order of weekday_names. Every day but today and
  // tomorrow lands here, earlier days included.
  return " " + std::string(weekday_names[date::weekday(day).c_encoding()]);
}

std::string next_reminder_text(const runtime::LocalDateTime& reminder,
                               const runtime::LocalDateTime& now) {
  const auto local = reminder.local();
  // floor rounds towards the past even before 1970, so the time of day left over is never
  // negative.
  const auto day = date::floor<date::days>(local);
  const auto time_of_day = date::hh_mm_ss<nanoseconds>(local - day);
  const auto hour = time_of_day.hours().count();
  const auto minute = time_of_day.minutes().count();
  // Hours 0 and 12 both show as 12. For 15:05 tomorrow, 15 % 12 gives 3 and the minute is padded:
  // "Next reminder tomorrow at 3:05 PM"; 00:30 today gives "Next reminder at 12:30 AM".
  const auto twelve_hour = hour % 12 == 0 ? 12 : hour % 12;
  return "Next reminder" + day_part(day, date::floor<date::days>(now.local())) + " at " +
         std::to_string(twelve_hour) + ":" + (minute < 10 ? "0" : "") + std::to_string(minute) +
         (hour < 12 ? " AM" : " PM");
}

}  // namespace

std::string count_text(std::uint64_t today_snack_count) {
  if (today_snack_count == 1) return "1 snack today";
  return std::to_string(today_snack_count) + " snacks today";
}

std::string pause_item_text(const records::DashboardSnapshot& snapshot) {
  return snapshot.paused_until_ms ? "Resume reminders" : "Pause until tomorrow";
}

// A pause hides any scheduled reminder. A reminder time that instant_of refuses reads as no
// reminder. Both instants are converted in the same zone, so "tomorrow" follows the calendar of
// that zone.
std::string format_tray_status(const records::DashboardSnapshot& snapshot, runtime::Instant now,
                               const runtime::TimeZone& zone) {
  if (snapshot.paused_until_ms) return "Paused until tomorrow";
  if (snapshot.next_reminder_ms) {
    if (const auto reminder = instant_of(*snapshot.next_reminder_ms)) {
      return next_reminder_text(zone.at(*reminder), zone.at(now));
    }
  }
  return "No reminders scheduled";
}

std::string format_tray_status(const records::DashboardSnapshot& snapshot) {
  // The system zone follows the user's changes, so a new zone shows at the next text.
  static const runtime::SystemZone system_zone;
  const auto zone = system_zone.current();
  return format_tray_status(
      snapshot, std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now()), *zone);
}

std::vector<TrayMenuEntry> tray_menu_entries(const records::DashboardSnapshot& snapshot) {
  const auto item = [](std::string_view id, std::string text, bool enabled) {
    return TrayMenuEntry{
        .id = std::string(id), .text = std::move(text), .enabled = enabled, .separator = false};
  };
  const TrayMenuEntry separator{.id = {}, .text = {}, .enabled = false, .separator = true};
  // The order here is the order of the entries. The first two only inform, so they are disabled.
  return {item(count_item, count_text(snapshot.today_snack_count), false),
          item(status_item, format_tray_status(snapshot), false),
          separator,
          item(open_item, "Open Pelmoranth", true),
          item(pause_resume_item, pause_item_text(snapshot), true),
          item(check_updates_item, "Check for Updates", true),
          separator,
          item(quit_item, "Quit", true)};
}

std::expected<void, std::string> TrayMenu::attach(TrayMenuState items) {
  std::lock_guard lock(mutex_);
  // A second attach is refused and the first items stay in place.
  if (items_) return std::unexpected(std::string("tray menu state is already managed"));
  items_ = std::move(items);
  return {};
}

std::expected<TrayMenuState, std::string> TrayMenu::items() const {
  std::lock_guard lock(mutex_);
  if (!items_) return std::unexpected(std::string("tray menu state is not managed"));
  // Copied under the lock, so callers set texts after it is released.
  return *items_;
}

std::expected<void, std::string> refresh_tray_menu(const TrayMenu& menu,
                                                   const records::DashboardSnapshot& snapshot) {
  const auto items = menu.items();
  if (!items) return std::unexpected(items.error());
  // The first failure ends the refresh and leaves the texts already set. Repeating the call is
  // harmless, since it sets all three again from the snapshot.
  if (auto set = items->count->set_text(count_text(snapshot.today_snack_count)); !set) return set;
  if (auto set = items->status->set_text(format_tray_status(snapshot)); !set) return set;
  return items->pause->set_text(pause_item_text(snapshot));
}

void report_tray_action_warning(state::AppStateService& state, runtime::EventEmitter& events,
                                std::string_view context, std::string_view error) {
  state::record_and_show_warning(state, events, std::string(context) + ": " + std::string(error),
                                 state::WriteErrorLine{"failed to emit tray action warning: "});
}

void handle_tray_menu_event(const TrayContext& context, std::string_view item_id) {
  const auto report = [&](std::string_view action, std::string_view error) {
    report_tray_action_warning(context.state, *context.events, action, error);
  };
  if (item_id == open_item) {
    if (auto shown = commands::show_and_focus_window(context.window); !shown) {
      report("failed to open Pelmoranth", shown.error().text());
    }
  } else if (item_id == pause_resume_item) {
    // Commands and handlers find the command service by type, as the dispatcher does.
    auto service = context.registry.find<commands::CommandService>();
    if (!service) {
      report("failed to toggle reminders", "command service is not managed");
      return;
    }
    // Detached, so the menu handler returns without waiting for the command lock; the task holds
    // its own shared pointers to the emitter and the service.
    runtime::spawn_detached(context.runtime,
                            toggle_reminders_from_tray(context.events, std::move(service)));
  } else if (item_id == check_updates_item) {
    context.check_updates.run();
  } else if (item_id == quit_item) {
    if (auto quit = context.window.begin_explicit_quit(); !quit) {
      report("failed to quit Pelmoranth", quit.error());
    }
  }
}

void handle_tray_icon_event(const TrayContext& context, const TrayIconEvent& event) {
  // Acting only on the release keeps a press and its release from opening the window twice.
  if (event.kind != IconEventKind::Click || event.button != MouseButton::Left ||
      event.state != ButtonState::Released) {
    return;
  }
  handle_tray_menu_event(context, open_item);
}

runtime::Task<> toggle_reminders_from_tray(std::shared_ptr<runtime::EventEmitter> events,
                                           std::shared_ptr<commands::CommandService> service) {
  // Carries the error out of the block below, so the warning is reported after the command lock is
  // released.
  std::optional<commands::CommandError> failure;
  {
    auto guard = co_await service->command_lock().lock();
    // Each co_await stands in a statement of its own: GCC 12 miscompiles one inside a conditional.
    commands::SnapshotResult toggled;
    // Read under the command lock, so no other command that takes it can change the pause between
    // this choice and the toggle.
    if (service->state().read_dashboard_snapshot().paused_until_ms) {
      toggled = co_await commands::resume_and_refresh(service);
    } else {
      toggled = co_await commands::pause_and_refresh(service);
    }
    if (!toggled) failure = toggled.error();
  }
  if (failure) {
    report_tray_action_warning(service->state(), *events, "failed to toggle reminders",
                               failure->message);
  }
}

}  // namespace pelmoranth::tray
