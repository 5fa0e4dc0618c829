// Test builds only (PELMORANTH_AUTOMATION): the program's wall clock can be set to a chosen local
// time, at start with --automation-local-start=YYYY-MM-DDTHH:MM:SS and again while it runs by a
// second launch with the same option, so that a test or a soak brings the next slot near instead
// of waiting for it. The clock is lock-free: one atomic shift from the system's clock.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "runtime/clock.hpp"
#include "shell/shell.hpp"

namespace pelmoranth::app {

class AutomationClock final : public runtime::Clock {
 public:
  runtime::LocalDateTime now() const override;
  std::shared_ptr<const runtime::TimeZone> time_zone() const override;

  // Sets the clock to the local time the arguments' --automation-local-start names; false when
  // they name none that reads as one.
  bool move_to(const std::vector<std::string>& arguments);

 private:
  runtime::SystemClock system_;
  std::atomic<std::int64_t> shift_nanoseconds_{0};
};

// The start-up's clock, registered so that a second launch can move it.
std::shared_ptr<const runtime::Clock> register_automation_clock(
    const shell::ShellHandle& app, const std::vector<std::string>& arguments);

// A second launch naming a local time moves the running program's clock there and has the
// scheduler plan its next slot from it at once.
void move_automation_clock(const shell::ShellHandle& app,
                           const std::vector<std::string>& arguments);

}  // namespace pelmoranth::app
