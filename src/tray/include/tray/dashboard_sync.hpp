// DashboardSynchroniser: the program's one SchedulerListener. After every change of what the
// dashboard shows, it compares the state (and the local date) with what it last delivered and,
// only when they differ, emits "dashboard-changed" to "main" and refreshes the tray menu; failures
// become one application warning. Its plain mutex is taken before the state lock and held for a
// whole synchronisation, emit and tray refresh included (both only queue work for the main loop).
// It must never be notified with the state lock held.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/events.hpp"
#include "scheduler/scheduler.hpp"
#include "state/app_state.hpp"
#include "tray/tray.hpp"

namespace pelmoranth::tray {

class DashboardSynchroniser final : public scheduler::SchedulerListener {
 public:
  // "dashboard-changed" goes out through `events`; the tray's texts are set through `menu`.
  DashboardSynchroniser(std::shared_ptr<runtime::EventEmitter> events,
                        std::shared_ptr<state::AppStateService> state,
                        std::shared_ptr<const TrayMenu> menu)
      : events_(std::move(events)), state_(std::move(state)), menu_(std::move(menu)) {}

  // The texts of what failed; empty when all went well or nothing had changed.
  std::vector<std::string> state_changed() override;

 private:
  const std::shared_ptr<runtime::EventEmitter> events_;
  const std::shared_ptr<state::AppStateService> state_;
  const std::shared_ptr<const TrayMenu> menu_;
  std::mutex mutex_;
  // What reached both the page and the tray last, with the local date it was read on.
  std::optional<state::UiSyncState> last_shown_;
};

[[nodiscard]] std::shared_ptr<DashboardSynchroniser> new_dashboard_synchroniser(
    std::shared_ptr<runtime::EventEmitter> events, std::shared_ptr<state::AppStateService> state,
    std::shared_ptr<const TrayMenu> menu);

}  // namespace pelmoranth::tray
