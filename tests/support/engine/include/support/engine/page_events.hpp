// Stand-ins for the shell's page bridge: an emitter that records every event (and can be told to
// fail), and a page-event source whose handlers a test calls as if a page had emitted.
#pragma once

#include "runtime/events.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelmoranth::test_support::engine {

struct EmittedEvent {
  std::string event;
  std::string payload_json;
  pelmoranth::runtime::EventTarget target;
};

class RecordingEmitter final : public pelmoranth::runtime::EventEmitter {
 public:
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json,
                                        const pelmoranth::runtime::EventTarget& target) override;

  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(std::string_view event) const;
  void clear();
  // Every later emit of `event` fails with `error` (none: succeeds again).
  void fail_event(std::string event, std::optional<std::string> error);

 private:
  mutable std::mutex mutex_;
  std::vector<EmittedEvent> events_;
  std::map<std::string, std::string, std::less<>> failures_;
};

class FakePageEvents final : public pelmoranth::runtime::PageEventSource {
 public:
  std::expected<void, std::string> listen(std::string_view window_label, std::string_view event,
                                          pelmoranth::runtime::PageEventHandler handler) override;

  // Delivers `payload_json` to every handler of `event` on `window_label`; answers how many ran.
  std::size_t deliver(std::string_view window_label, std::string_view event,
                      const std::string& payload_json);
  std::size_t listener_count() const;
  // Forgets every listener (they hold the services that hold this source).
  void clear();
  // While set, listen() fails with this text.
  void fail_listen(std::optional<std::string> error);

 private:
  struct Listener {
    std::string window_label;
    std::string event;
    pelmoranth::runtime::PageEventHandler handler;
  };
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
  std::optional<std::string> failure_;
};

}  // namespace pelmoranth::test_support::engine
