/*
 * Works as a transition table for the reminder panel: next_phase picks a table by event and
 * returns the phase that follows, or nothing when the event does not apply. It holds no state, so
 * the caller keeps the current phase. The entry runs WalkingIn, RevealingHud, Squatting, Idle; the
 * exit runs HidingHud, WalkingOut, Hidden.
 */
#include "state/reminder_phases.hpp"

namespace pelmoranth::state {
namespace {

using namespace std::chrono_literals;
using Phase = ReminderPanelPhase;

std::optional<Phase> after_step(Phase phase) {
  switch (phase) {
    case Phase::WalkingIn:
      return Phase::RevealingHud;
    case Phase::RevealingHud:
      return Phase::Squatting;
    case Phase::Squatting:
      return Phase::Idle;
    case Phase::HidingHud:
      return Phase::WalkingOut;
    default:
      return std::nullopt;
  }
}

// An answer cuts the entry short from any of its four phases. A second answer during the exit
// gives nothing, so HidingHud does not start over.
std::optional<Phase> after_answer(Phase phase) {
  switch (phase) {
    case Phase::WalkingIn:
    case Phase::RevealingHud:
    case Phase::Squatting:
    case Phase::Idle:
      return Phase::HidingHud;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<Phase> next_phase(Phase phase, PhaseEvent event) {
  switch (event) {
    case PhaseEvent::StepElapsed:
      return after_step(phase);
    case PhaseEvent::Answered:
      return after_answer(phase);
    case PhaseEvent::PanelHidden:
      return phase == Phase::WalkingOut ? std::optional(Phase::Hidden) : std::nullopt;
  }
  return std::nullopt;
}

bool exit_begun(Phase phase) {
  return phase == Phase::HidingHud || phase == Phase::WalkingOut;
}

// Has a value exactly where after_step has a successor. Unanswered, the entry takes 1400 + 180 +
// 10000 = 11580 ms to reach Idle, which has no time limit.
std::optional<std::chrono::milliseconds> phase_duration(Phase phase) {
  switch (phase) {
    case Phase::WalkingIn:
      return 1400ms;
    case Phase::RevealingHud:
      return 180ms;
    case Phase::Squatting:
      return 10000ms;
    case Phase::HidingHud:
      return 160ms;
    default:
      return std::nullopt;
  }
}

std::string_view phase_name(Phase phase) {
  switch (phase) {
    case Phase::Hidden:
      return "Hidden";
    case Phase::WalkingIn:
      return "WalkingIn";
    case Phase::RevealingHud:
      return "RevealingHud";
    case Phase::Squatting:
      return "Squatting";
    case Phase::Idle:
      return "Idle";
    case Phase::HidingHud:
      return "HidingHud";
    case Phase::WalkingOut:
      return "WalkingOut";
  }
  return "Hidden";
}

}  // namespace pelmoranth::state
