// scheduler.json's record: the end of a pause or none. A plain value: no locks, no files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace pelmoranth::records {

struct SchedulerPersistence {
  std::uint32_t schema_version = 1;
  std::optional<std::int64_t> paused_until_ms;  // always written, as null when not paused

  friend bool operator==(const SchedulerPersistence&, const SchedulerPersistence&) = default;
};

// Nothing for schema 1, else "unsupported scheduler schema". A pause end in the past is valid.
std::optional<std::string> scheduler_schema_error(const SchedulerPersistence& state);

}  // namespace pelmoranth::records

namespace pelmoranth::json {

template <>
struct JsonRecord<records::SchedulerPersistence> {
  static constexpr std::string_view name = "SchedulerPersistence";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Skip;
  static constexpr auto fields =
      std::make_tuple(field("schemaVersion", &records::SchedulerPersistence::schema_version),
                      field("pausedUntilMs", &records::SchedulerPersistence::paused_until_ms));
};

}  // namespace pelmoranth::json
