#include "state/reminder_slots.hpp"

#include <algorithm>

namespace pelmoranth::state {
namespace {

using std::chrono::minutes;
constexpr unsigned minutes_per_day = 24 * 60;
// Yesterday's window may still have slots after midnight; with one active weekday the same
// weekday next week is seven days ahead.
constexpr int first_day_offset = -1;
constexpr int last_day_offset = 8;

bool is_active(const records::Settings& settings, date::local_days day) {
  const auto weekday = date::weekday{day}.iso_encoding();
  return std::ranges::any_of(settings.active_days, [&](auto active) { return active == weekday; });
}

// The first instant of a wall-clock time: the earlier one where the clock is set back over it,
// none where the clock jumps over it.
std::optional<runtime::Instant> first_instant(const runtime::TimeZone& zone,
                                              runtime::LocalSeconds local) {
  const auto resolution = zone.resolve(local);
  if (resolution.kind == runtime::LocalResolution::Kind::Nonexistent) {
    return std::nullopt;
  }
  return resolution.earliest;
}

}  // namespace

std::optional<runtime::LocalDateTime> next_reminder_slot(const runtime::LocalDateTime& now,
                                                         const runtime::TimeZone& zone,
                                                         const records::Settings& settings) {
  if (!settings.onboarding_completed || settings.interval_minutes == 0 ||
      settings.active_days.empty()) {
    return std::nullopt;
  }
  if (settings.start_minutes >= minutes_per_day || settings.end_minutes >= minutes_per_day) {
    return std::nullopt;
  }
  const auto today = date::floor<date::days>(now.local());
  const minutes interval{settings.interval_minutes};
  const minutes start{settings.start_minutes};
  const minutes end{settings.end_minutes};
  const bool crosses_midnight = settings.end_minutes < settings.start_minutes;

  std::optional<runtime::Instant> best;
  for (int offset = first_day_offset; offset <= last_day_offset; ++offset) {
    const auto day = today + date::days{offset};
    if (!is_active(settings, day)) {
      continue;
    }
    const runtime::LocalSeconds window_end{(crosses_midnight ? day + date::days{1} : day) + end};
    for (runtime::LocalSeconds candidate{day + start}; candidate <= window_end;
         candidate += interval) {
      const auto instant = first_instant(zone, candidate);
      if (instant && *instant > now.instant && (!best || *instant < *best)) {
        best = instant;
      }
    }
  }
  if (!best) {
    return std::nullopt;
  }
  return zone.at(*best);
}

}  // namespace pelmoranth::state
