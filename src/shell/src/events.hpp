// Event routing between the backend and the pages: the listeners of each page (by window label)
// and of the backend, delivery of an event to every matching page on the main thread, and the
// page's listen, unlisten and emit operations. Its mutex guards only the tables and is never held
// while a handler runs; callable from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/fetch_tokens.hpp"
#include "shell/shell.hpp"

namespace pelmoranth::shell {

class Application;

// The most listeners one window's page may hold at once; the pages need a few dozen.
inline constexpr std::size_t page_listener_cap = 1024;

class EventRouter final : public runtime::EventEmitter, public runtime::PageEventSource {
 public:
  explicit EventRouter(Application& app) : app_(app) {}

  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json,
                                        const runtime::EventTarget& target) override;
  std::expected<void, std::string> listen(std::string_view window_label, std::string_view event,
                                          runtime::PageEventHandler handler) override;

  void window_opened(std::string_view label);
  void window_closed(std::string_view label);
  // A new document starts with no listeners: the old page's callbacks are gone.
  void page_replaced(std::string_view label);

  // `document` is the one that asked: its listeners are heard by it alone.
  void page_listen(const Invocation& call, const PageDocument& document);
  void page_unlisten(const Invocation& call, const PageDocument& document);
  void page_emit(const Invocation& call);

 private:
  struct PageListener {
    std::uint64_t event_id = 0;
    PageDocument document;
    std::string event;
    double handler = 0;
  };

  struct BackendListener {
    std::string window_label;
    std::string event;
    runtime::PageEventHandler handler;
  };

  void deliver(const PageListener& listener, std::string event,
               std::shared_ptr<const std::string> payload_json);

  Application& app_;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> window_labels_;
  // By event id, so that unlistening takes constant time whatever the number of listeners.
  std::unordered_map<std::uint64_t, PageListener> page_listeners_;
  std::vector<BackendListener> backend_listeners_;
  std::uint64_t next_event_id_ = 1;
};

}  // namespace pelmoranth::shell
