/*
 * Delivers a changed application state to the main window, as an event, and to the tray menu, and
 * skips both when the state equals the last one delivered in full. state_changed holds its mutex
 * from reading the state until that record is updated, so overlapping notifications run one after
 * another and an older state cannot overwrite a newer one. Failures go back to the caller and are
 * also recorded as one warning.
 */
#include "tray/dashboard_sync.hpp"

#include "json/json.hpp"
#include "runtime/diagnostics.hpp"
#include "state/application_warning.hpp"

namespace pelmoranth::tray {
namespace {

// The date counts as well as the snapshot: after midnight an unchanged snapshot still needs new
// texts, because a reminder shown as "tomorrow" is now today's.
bool same_state(const state::UiSyncState& left, const state::UiSyncState& right) {
  return left.local_date == right.local_date && left.snapshot == right.snapshot;
}

std::expected<void, std::string> emit_dashboard_changed(
    runtime::EventEmitter& events, const records::DashboardSnapshot& snapshot) {
  auto payload = json::write_json(snapshot);
  if (!payload) return std::unexpected(payload.error().message);
  return events.emit(runtime::event_names::dashboard_changed, *payload, runtime::to_window("main"));
}

std::string joined(const std::vector<std::string>& failures) {
  std::string text;
  for (const auto& failure : failures) text += (text.empty() ? "" : "; ") + failure;
  return text;
}

}  // namespace

std::vector<std::string> DashboardSynchroniser::state_changed() {
  std::lock_guard lock(mutex_);
  auto current = state_->read_ui_sync_state();
  if (last_shown_ && same_state(*last_shown_, current)) return {};

  std::vector<std::string> failures;
  if (auto emitted = emit_dashboard_changed(*events_, current.snapshot); !emitted) {
    failures.push_back("dashboard event notification failed: " + emitted.error());
  }
  // Runs even when the event failed, so trouble with the window does not leave the tray stale.
  if (auto refreshed = refresh_tray_menu(*menu_, current.snapshot); !refreshed) {
    failures.push_back("tray refresh failed: " + refreshed.error());
  }
  if (failures.empty()) {
    last_shown_ = std::move(current);
    return failures;
  }
  // The last shown state stays as it was, so the next notification delivers again.
  const auto warning = std::string(state::post_commit_warning_prefix) + joined(failures);
  runtime::write_error_line(warning);
  state_->record_warning(warning);
  return failures;
}

std::shared_ptr<DashboardSynchroniser> new_dashboard_synchroniser(
    std::shared_ptr<runtime::EventEmitter> events, std::shared_ptr<state::AppStateService> state,
    std::shared_ptr<const TrayMenu> menu) {
  return std::make_shared<DashboardSynchroniser>(std::move(events), std::move(state),
                                                 std::move(menu));
}

}  // namespace pelmoranth::tray
