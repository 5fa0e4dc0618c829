/*
 * Converts between text and time points. Dates and date-times are read by fixed character
 * positions through two bounds-checked helpers, so text that is too short fails a check instead of
 * being read past its end. The date-time parser reuses the date parser for its first ten
 * characters, then reads the time, an optional fraction and a required offset, and returns UTC in
 * microseconds. Formatting goes the other way, from milliseconds to text ending in `Z`.
 */
#include "records/time_text.hpp"

#include <array>
#include <cstdio>

namespace pelmoranth::records {
namespace {

// Reads `count` ASCII digits at `at`, or nothing when any of them is not a digit.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  // Callers pass fixed positions without checking the length first, so this test is what keeps the
  // loop inside the text.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool has(std::string_view text, std::size_t at, char expected) {
  return at < text.size() && text[at] == expected;
}

std::expected<UtcTime, std::string> invalid(std::string_view reason) {
  return std::unexpected("invalid RFC 3339 date-time: " + std::string(reason));
}

}  // namespace

std::optional<std::chrono::year_month_day> parse_calendar_date(std::string_view text) {
  // With the length fixed at 10, the two hyphens and the three digit groups cover every character,
  // so nothing can trail the date.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  if (!year || !month || !day) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  // Building the date checks nothing; ok() is what rejects month 13 or 30 February.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  // Text shorter than ten characters gives a shorter piece here, which the date parser rejects by
  // its length.
  const auto date = parse_calendar_date(text.substr(0, 10));
  if (!date) return invalid("expected a date YYYY-MM-DD");
  if (!has(text, 10, 'T') && !has(text, 10, 't')) return invalid("expected `T` after the date");
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!hour || !has(text, 13, ':') || !minute || !has(text, 16, ':') || !second) {
    return invalid("expected a time HH:MM:SS");
  }
  // Second 60 is let through for leap seconds; the sum below carries it into the next minute, so
  // 23:59:60 becomes 00:00:00 of the next day.
  if (*hour > 23 || *minute > 59 || *second > 60) return invalid("time out of range");

  std::size_t at = 19;
  microseconds fraction{0};
  if (has(text, at, '.')) {
    ++at;
    const std::size_t first = at;
    std::int64_t micros = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits after the sixth are checked and skipped but not kept, so the fraction is cut off,
      // not rounded, and a long one cannot overflow.
      if (at - first < 6) micros = micros * 10 + (text[at] - '0');
      ++at;
    }
    if (at == first) return invalid("expected digits after `.`");
    // Scales a short fraction up to microseconds: `.25` reads as 25 and four more steps make it
    // 250000.
    for (std::size_t kept = at - first; kept < 6; ++kept) micros *= 10;
    fraction = microseconds{micros};
  }

  minutes offset{0};
  if (has(text, at, 'Z') || has(text, at, 'z')) {
    ++at;
  } else if (has(text, at, '+') || has(text, at, '-')) {
    // The sign applies to hours and minutes together, so they are added first and negated as one:
    // -03:30 is minus 210 minutes.
    const bool west = text[at] == '-';
    const auto offset_hours = digits(text, at + 1, 2);
    const auto offset_minutes = digits(text, at + 4, 2);
    if (!offset_hours || !has(text, at + 3, ':') || !offset_minutes) {
      return invalid("expected an offset +HH:MM or -HH:MM");
    }
    if (*offset_hours > 23 || *offset_minutes > 59) return invalid("offset out of range");
    offset = hours{*offset_hours} + minutes{*offset_minutes};
    if (west) offset = -offset;
    at += 6;
  } else {
    return invalid("expected `Z` or an offset");
  }
  if (at != text.size()) return invalid("unexpected characters after the offset");

  // The offset is how far local time is ahead of UTC, so it is subtracted: 01:30 at +02:00 is
  // 23:30 UTC on the day before.
  const auto local = sys_days{*date} + hours{*hour} + minutes{*minute} + seconds{*second};
  return time_point_cast<microseconds>(local - offset) + fraction;
}

std::string format_utc_millis(std::chrono::sys_time<std::chrono::milliseconds> time) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970: -1 ms gives
  // 1969-12-31 and 23:59:59.999.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  std::array<char, 48> text{};
  const int written = std::snprintf(
      text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
      static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
      static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
      static_cast<int>(clock.subseconds().count()));
  return std::string(text.data(), static_cast<std::size_t>(written));
}

}  // namespace pelmoranth::records
