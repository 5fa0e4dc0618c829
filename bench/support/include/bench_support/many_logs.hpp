// A log list of the size the speed goals are set for: one set a minute, all on `local_date`,
// reminders and manual logs taking turns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "records/squat_log.hpp"

namespace pelmoranth::bench_support {

inline constexpr std::size_t log_count = 100'000;

inline records::LogsStore many_logs(const std::string& local_date) {
  records::LogsStore store;
  store.logs.reserve(log_count);
  for (std::size_t i = 0; i < log_count; ++i) {
    store.logs.push_back(records::SquatLog{
        records::Uuid::random_v4(), 1'700'000'000'000 + static_cast<std::int64_t>(i) * 60'000,
        local_date, 10,
        i % 2 == 0 ? records::SquatLogSource::Reminder : records::SquatLogSource::Manual});
  }
  return store;
}

}  // namespace pelmoranth::bench_support
