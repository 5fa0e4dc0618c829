// The pages' side of the program as the services see it: emitting named events with a JSON payload
// to every page or to one window, and hearing events that a page emits. The shell implements both;
// tests use recording fakes.
// An emit must never wait for the main thread (services emit while holding their own locks): it
// queues the delivery and returns. Handlers of page events run on the asynchronous runtime.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace pelmoranth::runtime {

struct AllPages {
  bool operator==(const AllPages&) const = default;
};
struct WindowLabel {
  std::string label;
  bool operator==(const WindowLabel&) const = default;
};
using EventTarget = std::variant<AllPages, WindowLabel>;

// The names of the events between the program and its pages, declared once here; the pages keep
// the same table beside their client. Config's permission table spells out the two that a page may
// emit, since config depends on none of ours.
namespace event_names {
// To the window "main".
inline constexpr std::string_view dashboard_changed = "dashboard-changed";
inline constexpr std::string_view update_available = "update-available";
// To "main" from the program; a page may emit it as well.
inline constexpr std::string_view application_warning = "application-warning";
// To the window "reminder".
inline constexpr std::string_view reminder_animation_command = "reminder-animation-command";
// To every page. No page listens to character_action_required: the dashboard works out from the
// drafts it reads whether one waits for the user.
inline constexpr std::string_view character_state_changed = "character-state-changed";
inline constexpr std::string_view character_library_changed = "character-library-changed";
inline constexpr std::string_view character_action_required = "character-action-required";
inline constexpr std::string_view character_resume_error = "character-resume-error";
// From the reminder page, once its walk-out has ended.
inline constexpr std::string_view reminder_panel_hidden = "reminder-panel-hidden";
}  // namespace event_names

inline EventTarget to_window(std::string label) {
  return WindowLabel{std::move(label)};
}

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;

  // `payload_json` is one complete JSON value in its compact text form ("null" for no payload).
  // A failure is the shell's own sentence (for example an unknown window).
  virtual std::expected<void, std::string> emit(std::string_view event,
                                                std::string_view payload_json,
                                                const EventTarget& target) = 0;
};

using PageEventHandler = std::function<void(std::string payload_json)>;

class PageEventSource {
 public:
  virtual ~PageEventSource() = default;

  // Registers `handler` for `event` as emitted by the page of the window `window_label`; it stays
  // for the life of the program. Fails when that window does not exist.
  virtual std::expected<void, std::string> listen(std::string_view window_label,
                                                  std::string_view event,
                                                  PageEventHandler handler) = 0;
};

}  // namespace pelmoranth::runtime
