/*
 * Fakes for both directions of page messaging: one stores the events sent out, the other keeps
 * registered handlers and runs them when a test delivers an event. Each guards its state with its
 * own mutex and can be told to return an error, in which case nothing is stored.
 */
#include "support/engine/page_events.hpp"

namespace pelmoranth::test_support::engine {

std::expected<void, std::string> RecordingEmitter::emit(
    std::string_view event, std::string_view payload_json,
    const pelmoranth::runtime::EventTarget& target) {
  std::lock_guard lock(mutex_);
  // A failing event returns before it is stored, so events() lists only the emits that succeeded.
  if (const auto failure = failures_.find(event); failure != failures_.end()) {
    return std::unexpected(failure->second);
  }
  events_.push_back({std::string(event), std::string(payload_json), target});
  return {};
}

std::vector<EmittedEvent> RecordingEmitter::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<EmittedEvent> RecordingEmitter::events_named(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<EmittedEvent> named;
  for (const auto& emitted : events_) {
    if (emitted.event == event) {
      named.push_back(emitted);
    }
  }
  return named;
}

void RecordingEmitter::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void RecordingEmitter::fail_event(std::string event, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  if (error) {
    failures_.insert_or_assign(std::move(event), std::move(*error));
  } else {
    failures_.erase(event);
  }
}

std::expected<void, std::string> FakePageEvents::listen(
    std::string_view window_label, std::string_view event,
    pelmoranth::runtime::PageEventHandler handler) {
  std::lock_guard lock(mutex_);
  // The error applies to any window and event until fail_listen is called with no value.
  if (failure_) {
    return std::unexpected(*failure_);
  }
  listeners_.push_back({std::string(window_label), std::string(event), std::move(handler)});
  return {};
}

std::size_t FakePageEvents::deliver(std::string_view window_label, std::string_view event,
                                    const std::string& payload_json) {
  // Matching handlers are copied under the lock and run after it is released, so a handler may
  // itself call listen or clear. Listeners added during a delivery wait for the next one, and
  // those cleared meanwhile still run from the copy.
  std::vector<pelmoranth::runtime::PageEventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& listener : listeners_) {
      if (listener.window_label == window_label && listener.event == event) {
        handlers.push_back(listener.handler);
      }
    }
  }
  for (const auto& handler : handlers) {
    handler(payload_json);
  }
  return handlers.size();
}

std::size_t FakePageEvents::listener_count() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

void FakePageEvents::clear() {
  // Declared before the lock so that it is destroyed after the unlock: whatever the handlers
  // captured is then torn down without mutex_ held.
  std::vector<Listener> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(listeners_);
}

void FakePageEvents::fail_listen(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

}  // namespace pelmoranth::test_support::engine
