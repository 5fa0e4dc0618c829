/*
 * Turns a local time named in a launch's arguments into one atomic offset from the system clock;
 * each reading adds it, so the moved clock keeps running. Start-up registers the clock by type. A
 * later launch finds it there, moves it and then has the scheduler refresh.
 */
#include "automation_clock.hpp"

#include <cstdio>
#include <optional>

#include "runtime/diagnostics.hpp"
#include "scheduler/scheduler.hpp"

namespace pelmoranth::app {
namespace {

constexpr std::string_view local_start_option = "--automation-local-start=";

std::optional<date::local_seconds> named_local_time(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    if (!argument.starts_with(local_start_option)) continue;
    int year = 0;
    unsigned month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    // All six fields must be read: 2030-01-02T08:30:00 gives 6, while a date alone gives 3 and the
    // search goes on.
    if (std::sscanf(argument.c_str() + local_start_option.size(), "%d-%u-%uT%d:%d:%d", &year,
                    &month, &day, &hour, &minute, &second) != 6) {
      continue;
    }
    return date::local_days(date::year(year) / date::month(month) / date::day(day)) +
           std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second);
  }
  return std::nullopt;
}

}  // namespace

runtime::LocalDateTime AutomationClock::now() const {
  const std::chrono::nanoseconds shift(shift_nanoseconds_.load());
  return system_.time_zone()->at(system_.now().instant + shift);
}

std::shared_ptr<const runtime::TimeZone> AutomationClock::time_zone() const {
  return system_.time_zone();
}

bool AutomationClock::move_to(const std::vector<std::string>& arguments) {
  const auto local = named_local_time(arguments);
  if (!local) return false;
  // When clocks go back, a local time can occur twice; the earlier instant is taken.
  const auto target = system_.time_zone()->resolve(*local).earliest;
  // Measured from the unshifted system clock, so moves replace each other: at 10:00 a move to
  // 12:55 stores 2 h 55 min, a repeat at 10:05 stores 2 h 50 min.
  const auto shift =
      std::chrono::duration_cast<std::chrono::nanoseconds>(target - system_.now().instant);
  shift_nanoseconds_.store(shift.count());
  return true;
}

std::shared_ptr<const runtime::Clock> register_automation_clock(
    const shell::ShellHandle& app, const std::vector<std::string>& arguments) {
  auto clock = std::make_shared<AutomationClock>();
  clock->move_to(arguments);
  app.registry().manage(clock);
  return clock;
}

void move_automation_clock(const shell::ShellHandle& app,
                           const std::vector<std::string>& arguments) {
  const auto clock = app.registry().find<AutomationClock>();
  if (!clock || !clock->move_to(arguments)) return;
  if (const auto scheduler = app.registry().find<scheduler::SchedulerService>()) {
    // The new shift is already stored, so the refresh plans from the moved time.
    scheduler->spawn_refresh(scheduler::SchedulerTrigger::Tick);
  } else {
    runtime::write_error_line("the clock moved, but no scheduler is there to plan from it");
  }
}

}  // namespace pelmoranth::app
