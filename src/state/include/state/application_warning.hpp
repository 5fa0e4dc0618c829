// The one way to show the user a warning at once: record it in the application state (the
// dashboard shows it from then on) and emit it as "application-warning" to the window "main".
// Callers differ only in what becomes of a warning that cannot be emitted, which they name.
// Takes the state lock for the recording only, never across the emit; callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "runtime/events.hpp"
#include "state/app_state.hpp"

namespace pelmoranth::state {

// Begins every warning about a step that failed after a change was already committed.
inline constexpr std::string_view post_commit_warning_prefix =
    "post-commit application update warning: ";

// A failed emit becomes one line on standard error: `prefix` followed by the emit's error.
struct WriteErrorLine {
  std::string prefix;
};
// A failed emit becomes a further warning line, recorded and not emitted: `prefix` followed by
// the emit's error.
struct RecordFurtherWarning {
  std::string prefix;
};
using EmitFailureReport = std::variant<WriteErrorLine, RecordFurtherWarning>;

void record_and_show_warning(AppStateService& state, runtime::EventEmitter& events,
                             std::string_view warning, const EmitFailureReport& on_emit_failure);

}  // namespace pelmoranth::state
