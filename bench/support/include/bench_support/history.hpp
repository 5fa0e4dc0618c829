// A user's history of logs as the logging goals count it: ten sets a day, one day after another,
// reminders and manual logs taking turns; 36,500 logs are ten years of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "records/squat_log.hpp"

namespace pelmoranth::bench_support {

inline constexpr std::int64_t history_start_ms = 1'420'070'400'000;  // 2015-01-01T00:00:00Z

inline records::LogsStore history_of(std::size_t count) {
  constexpr std::size_t sets_per_day = 10;
  constexpr std::int64_t day_ms = 86'400'000;
  records::LogsStore store;
  store.logs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto day = static_cast<std::int64_t>(i / sets_per_day);
    const auto at =
        history_start_ms + day * day_ms + static_cast<std::int64_t>(i % sets_per_day) * 3'600'000;
    const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(day)) +
                                           std::chrono::days(16'436)};  // from 1970 to 2015
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    store.logs.push_back(records::SquatLog{
        records::Uuid::random_v4(), at, text, 10,
        i % 2 == 0 ? records::SquatLogSource::Reminder : records::SquatLogSource::Manual});
  }
  return store;
}

}  // namespace pelmoranth::bench_support
