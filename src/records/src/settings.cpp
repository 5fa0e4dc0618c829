/*
 * Checks settings one rule at a time and returns the message of the first rule broken, or an empty
 * optional.
 */
#include "records/settings.hpp"

#include <algorithm>

namespace pelmoranth::records {

std::optional<std::string> settings_validation_error(const Settings& settings) {
  if (settings.schema_version != 1) return "unsupported settings schema";
  // An empty list of days passes.
  if (!std::ranges::all_of(settings.active_days,
                           [](std::uint8_t day) { return day >= 1 && day <= 7; })) {
    return "activeDays must contain ISO weekdays 1 through 7";
  }
  // 1439, which is 23:59, is the last value accepted; the two are not compared with each other.
  if (settings.start_minutes >= 1440 || settings.end_minutes >= 1440) {
    return "startMinutes and endMinutes must be below 1440";
  }
  if (settings.interval_minutes != 45 && settings.interval_minutes != 60) {
    return "intervalMinutes must be 45 or 60";
  }
  return std::nullopt;
}

}  // namespace pelmoranth::records
