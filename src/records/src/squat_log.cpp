/*
 * Validates squat logs, singly or as a whole store, and returns the first problem found or an
 * empty optional.
 */
#include "records/squat_log.hpp"

#include "records/time_text.hpp"

namespace pelmoranth::records {

std::optional<std::string> validate_squat_log(const SquatLog& log) {
  if (log.quantity != 10) return "quantity must be 10";
  if (log.id.version() != 4) return "id must be a UUID v4";
  // The date must exist in the calendar: 2023-02-29 has the right shape but fails.
  if (!parse_calendar_date(log.local_date)) return "localDate must be a valid YYYY-MM-DD date";
  return std::nullopt;
}

std::optional<std::string> validate_logs_store(const LogsStore& store) {
  if (store.schema_version != 1) return "unsupported logs schema";
  // Stops at the first bad log; its message is passed on without saying which log it was.
  for (const SquatLog& log : store.logs) {
    if (auto error = validate_squat_log(log)) return error;
  }
  return std::nullopt;
}

}  // namespace pelmoranth::records
