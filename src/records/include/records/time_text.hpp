// Time as text: RFC 3339 date-times read to the microsecond, the UTC form
// "YYYY-MM-DDTHH:MM:SS.mmmZ" written, and calendar dates "YYYY-MM-DD" checked.
// Pure functions: no locks, no clock, no time zone database.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pelmoranth::records {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// An RFC 3339 date-time ("2026-01-02T03:04:05.678+01:00"): "T" or "t" between date and time, any
// number of fraction digits (beyond the sixth they are dropped), "Z", "z" or a numeric offset. A
// leap second (:60) counts as the first second of the next minute. The error says what is wrong.
std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text);

// "2026-01-02T02:04:05.678Z": UTC, exactly three fraction digits.
std::string format_utc_millis(std::chrono::sys_time<std::chrono::milliseconds> time);

// "YYYY-MM-DD": ten characters, "-" fifth and eighth, ASCII digits elsewhere, a real Gregorian
// date.
std::optional<std::chrono::year_month_day> parse_calendar_date(std::string_view text);

}  // namespace pelmoranth::records
