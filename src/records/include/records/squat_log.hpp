// One logged set of squats and logs.json's record of all of them, with their JSON forms and
// validation. Plain values: no locks, no files. A log is made only by the application state
// service; nothing here edits or drops a log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "records/uuid.hpp"

namespace pelmoranth::records {

enum class SquatLogSource { Reminder, Manual };

struct SquatLog {
  Uuid id;
  std::int64_t timestamp_ms = 0;
  std::string local_date;  // "YYYY-MM-DD"
  std::uint8_t quantity = 10;
  SquatLogSource source = SquatLogSource::Manual;

  friend bool operator==(const SquatLog&, const SquatLog&) = default;
};

struct LogsStore {
  std::uint32_t schema_version = 1;
  std::vector<SquatLog> logs;  // oldest first

  friend bool operator==(const LogsStore&, const LogsStore&) = default;
};

// Nothing when valid, else the first failing rule's message ("quantity must be 10").
std::optional<std::string> validate_squat_log(const SquatLog& log);
// The schema first, then each log in order.
std::optional<std::string> validate_logs_store(const LogsStore& store);

}  // namespace pelmoranth::records

namespace pelmoranth::json {

template <>
struct JsonEnum<records::SquatLogSource> {
  static constexpr std::array names{
      std::pair{records::SquatLogSource::Reminder, std::string_view("reminder")},
      std::pair{records::SquatLogSource::Manual, std::string_view("manual")}};
};

template <>
struct JsonRecord<records::SquatLog> {
  static constexpr std::string_view name = "SquatLog";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Skip;
  static constexpr auto fields = std::make_tuple(
      field("id", &records::SquatLog::id), field("timestampMs", &records::SquatLog::timestamp_ms),
      field("localDate", &records::SquatLog::local_date),
      field("quantity", &records::SquatLog::quantity), field("source", &records::SquatLog::source));
};

template <>
struct JsonRecord<records::LogsStore> {
  static constexpr std::string_view name = "LogsStore";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Skip;
  static constexpr auto fields =
      std::make_tuple(field("schemaVersion", &records::LogsStore::schema_version),
                      field("logs", &records::LogsStore::logs));
};

}  // namespace pelmoranth::json
