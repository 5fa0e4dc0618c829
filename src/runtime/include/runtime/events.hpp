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
