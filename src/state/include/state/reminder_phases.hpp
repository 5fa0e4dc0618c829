// The reminder panel's phases: which event moves a phase to which, and how long each timed phase
// runs. The application state applies the transitions under its lock; the panel controller arms
// its timers from the same table. A new phase or event belongs here and nowhere else, so that the
// two never disagree. Pure functions: no state, no lock, no clock.
#pragma once

#include "records/dashboard.hpp"

#include <chrono>
#include <optional>
#include <string_view>

namespace pelmoranth::state {

using records::ReminderPanelPhase;

enum class PhaseEvent {
  StepElapsed,  // the timed phase ran its course
  Answered,     // the user answered or paused: the panel begins its exit
  PanelHidden,  // the page reported that the walk-out is over
};

// The phase `event` leads to from `phase`, or nothing when `phase` does not take that event.
std::optional<ReminderPanelPhase> next_phase(ReminderPanelPhase phase, PhaseEvent event);

// An answer or a pause was accepted: the panel is on its way out and takes no other answer.
bool exit_begun(ReminderPanelPhase phase);

// How long a phase runs before StepElapsed; nothing for the phases that wait for the user or the
// page.
std::optional<std::chrono::milliseconds> phase_duration(ReminderPanelPhase phase);

// How long the walk-out may take before the reminder is closed without the page's report.
inline constexpr std::chrono::milliseconds panel_hidden_deadline{5000};

// "Hidden", "WalkingIn", ...: how the reminder errors name a phase.
std::string_view phase_name(ReminderPanelPhase phase);

}  // namespace pelmoranth::state
