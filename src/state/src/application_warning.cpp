/*
 * Keeps a warning in the application state and sends it as an event to the window "main", with a
 * fallback chosen by the caller when the send fails.
 */
#include "state/application_warning.hpp"

#include <expected>

#include "json/json.hpp"
#include "runtime/diagnostics.hpp"

namespace pelmoranth::state {
namespace {

std::expected<void, std::string> emit_application_warning(runtime::EventEmitter& events,
                                                          std::string_view warning) {
  auto payload = json::write_json(std::string(warning));
  if (!payload) return std::unexpected(payload.error().message);
  return events.emit(runtime::event_names::application_warning, *payload,
                     runtime::to_window("main"));
}

}  // namespace

void record_and_show_warning(AppStateService& state, runtime::EventEmitter& events,
                             std::string_view warning, const EmitFailureReport& on_emit_failure) {
  // Recorded before the emit, so the warning stays in the state even when the event fails.
  state.record_warning(warning);
  auto emitted = emit_application_warning(events, warning);
  if (emitted) return;
  if (const auto* line = std::get_if<WriteErrorLine>(&on_emit_failure)) {
    runtime::write_error_line(line->prefix + emitted.error());
  } else {
    // Only recorded, not emitted: going through record_and_show_warning again could fail the same
    // way and recurse.
    state.record_warning(std::get<RecordFurtherWarning>(on_emit_failure).prefix + emitted.error());
  }
}

}  // namespace pelmoranth::state
