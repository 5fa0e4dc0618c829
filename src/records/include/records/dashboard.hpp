// What the backend and the pages exchange about the dashboard and the reminder panel: the
// dashboard snapshot, the reminder animation command and its phases, the user's answer, the
// panel-hidden payload and the install outcome. Plain values: no locks. Results are written as
// compact JSON; the panel-hidden payload is the one record here that is read from page text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "records/settings.hpp"
#include "records/squat_log.hpp"
#include "records/uuid.hpp"

namespace pelmoranth::records {

// The logs a snapshot shows, oldest first: one immutable list shared by every snapshot taken
// between two appends, so that taking a snapshot copies no log. The list's compact JSON text is
// written once with it, so that every snapshot of it writes the text without visiting a log.
// Compares and writes as the list.
class SharedLogs {
 public:
  SharedLogs();
  explicit SharedLogs(std::vector<SquatLog> logs);
  // Copied even where moved (one count increment), so that a moved-from snapshot still holds a
  // list.
  SharedLogs(const SharedLogs&) = default;
  SharedLogs& operator=(const SharedLogs&) = default;

  // This list with `log` after its last, its text made from this list's without visiting a log.
  SharedLogs with(const SquatLog& log) const;

  const std::vector<SquatLog>& items() const { return held_->logs; }
  // Empty when a log holds text that is not UTF-8: writing the list then reports it.
  const std::string& compact_json() const { return held_->compact_json; }
  std::size_t size() const { return items().size(); }
  bool empty() const { return items().empty(); }
  auto begin() const { return items().begin(); }
  auto end() const { return items().end(); }
  const SquatLog& front() const { return items().front(); }
  const SquatLog& back() const { return items().back(); }
  const SquatLog& operator[](std::size_t index) const { return items()[index]; }

  // The same list is equal without looking at a single log.
  friend bool operator==(const SharedLogs& left, const SharedLogs& right) {
    return left.held_ == right.held_ || left.items() == right.items();
  }

 private:
  struct Held {
    std::vector<SquatLog> logs;
    std::string compact_json;
  };
  std::shared_ptr<const Held> held_;  // never null
};

}  // namespace pelmoranth::records

namespace pelmoranth::json {

template <>
struct JsonValue<records::SharedLogs> {
  static std::expected<void, JsonError> read(JsonReader& reader, records::SharedLogs& out);
  static void write(JsonWriter& writer, const records::SharedLogs& logs) {
    if (!logs.compact_json().empty() && writer.compact_value(logs.compact_json())) return;
    JsonValue<std::vector<records::SquatLog>>::write(writer, logs.items());
  }
};

}  // namespace pelmoranth::json

namespace pelmoranth::records {

struct DashboardSnapshot {
  std::string app_version;
  Settings settings;
  SharedLogs logs;
  std::uint64_t today_snack_count = 0;
  std::uint64_t lifetime_squat_total = 0;
  std::optional<std::int64_t> next_reminder_ms;
  std::optional<std::int64_t> paused_until_ms;  // only while the pause lies in the future
  bool reminder_visible = false;
  std::optional<std::string> warning;

  friend bool operator==(const DashboardSnapshot&, const DashboardSnapshot&) = default;
};

enum class ReminderPanelPhase {
  Hidden,
  WalkingIn,
  RevealingHud,
  Squatting,
  Idle,
  HidingHud,
  WalkingOut
};

struct ReminderAnimationCommand {
  Uuid reminder_id;
  ReminderPanelPhase phase = ReminderPanelPhase::Hidden;
  bool preview = false;
  CharacterSize character_size = CharacterSize::Big;
  std::uint8_t squat_cycles = 0;  // 10 while squatting, else 0

  friend bool operator==(const ReminderAnimationCommand&,
                         const ReminderAnimationCommand&) = default;
};

enum class ReminderResponse { Log, Dismiss };

struct ReminderPanelHiddenPayload {
  Uuid reminder_id;
};

enum class UpdateInstallOutcome { DeferredUntilReminder, RestartDeferred, RestartRequested };

// The answer of install_update: a bare JSON string such as "restartRequested" in quotes.
std::string write_install_update_result(UpdateInstallOutcome outcome);

}  // namespace pelmoranth::records

namespace pelmoranth::json {

template <>
struct JsonRecord<records::DashboardSnapshot> {
  static constexpr std::string_view name = "DashboardSnapshot";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::make_tuple(
      field("appVersion", &records::DashboardSnapshot::app_version),
      field("settings", &records::DashboardSnapshot::settings),
      field("logs", &records::DashboardSnapshot::logs),
      field("todaySnackCount", &records::DashboardSnapshot::today_snack_count),
      field("lifetimeSquatTotal", &records::DashboardSnapshot::lifetime_squat_total),
      field("nextReminderMs", &records::DashboardSnapshot::next_reminder_ms),
      field("pausedUntilMs", &records::DashboardSnapshot::paused_until_ms),
      field("reminderVisible", &records::DashboardSnapshot::reminder_visible),
      field("warning", &records::DashboardSnapshot::warning));
};

template <>
struct JsonEnum<records::ReminderPanelPhase> {
  static constexpr std::array names{
      std::pair{records::ReminderPanelPhase::Hidden, std::string_view("hidden")},
      std::pair{records::ReminderPanelPhase::WalkingIn, std::string_view("walkingIn")},
      std::pair{records::ReminderPanelPhase::RevealingHud, std::string_view("revealingHud")},
      std::pair{records::ReminderPanelPhase::Squatting, std::string_view("squatting")},
      std::pair{records::ReminderPanelPhase::Idle, std::string_view("idle")},
      std::pair{records::ReminderPanelPhase::HidingHud, std::string_view("hidingHud")},
      std::pair{records::ReminderPanelPhase::WalkingOut, std::string_view("walkingOut")}};
};

template <>
struct JsonRecord<records::ReminderAnimationCommand> {
  static constexpr std::string_view name = "ReminderAnimationCommand";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("reminderId", &records::ReminderAnimationCommand::reminder_id),
                      field("phase", &records::ReminderAnimationCommand::phase),
                      field("preview", &records::ReminderAnimationCommand::preview),
                      field("characterSize", &records::ReminderAnimationCommand::character_size),
                      field("squatCycles", &records::ReminderAnimationCommand::squat_cycles));
};

template <>
struct JsonEnum<records::ReminderResponse> {
  static constexpr std::array names{
      std::pair{records::ReminderResponse::Log, std::string_view("log")},
      std::pair{records::ReminderResponse::Dismiss, std::string_view("dismiss")}};
};

template <>
struct JsonRecord<records::ReminderPanelHiddenPayload> {
  static constexpr std::string_view name = "ReminderPanelHiddenPayload";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Skip;
  static constexpr auto fields =
      std::make_tuple(field("reminderId", &records::ReminderPanelHiddenPayload::reminder_id));
};

template <>
struct JsonEnum<records::UpdateInstallOutcome> {
  static constexpr std::array names{std::pair{records::UpdateInstallOutcome::DeferredUntilReminder,
                                              std::string_view("deferredUntilReminder")},
                                    std::pair{records::UpdateInstallOutcome::RestartDeferred,
                                              std::string_view("restartDeferred")},
                                    std::pair{records::UpdateInstallOutcome::RestartRequested,
                                              std::string_view("restartRequested")}};
};

}  // namespace pelmoranth::json
