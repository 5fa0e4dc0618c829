// When the next reminder is due: a pure function of the current local time, the local time zone and
// the settings. No state, no locks, no allocation; callers run it under their own locks.
// Windows are measured in wall-clock time, comparisons in absolute time, so a 09:00-17:00 window
// keeps its hours across a daylight-saving change; it must never answer a slot that is not later.
#pragma once

#include "records/settings.hpp"
#include "runtime/clock.hpp"

#include <optional>

namespace pelmoranth::state {

// The earliest slot strictly after `now`: window start + k * interval, within the window of an
// active weekday (the window may run past midnight into the next day), existing in `zone`. None
// before onboarding is completed, without active days, or with a zero interval.
std::optional<runtime::LocalDateTime> next_reminder_slot(const runtime::LocalDateTime& now,
                                                         const runtime::TimeZone& zone,
                                                         const records::Settings& settings);

}  // namespace pelmoranth::state
