// The program's windows by label: a GTK window around one web view each, with the signals that
// carry their close requests, page loads and page messages to the application. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/fetch_tokens.hpp"
#include "shell/shell.hpp"

namespace pelmoranth::shell {

class Application;

struct Window {
  std::string label;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // A window the user may not resize keeps its minimum and maximum at its current size.
  bool fixed_size = false;
  // The secret of the current document's bridge script, from its first message; empty until then.
  std::string bridge_secret;
  // How many documents the view has committed: tells a document from the one it replaced.
  std::uint64_t committed_documents = 0;
  // Whether the window's first page has finished loading (or failed to).
  bool first_page_loaded = false;
  // The page of a window created while an earlier window's first page was still loading.
  std::string waiting_page;
  // The payload of a long event when it is the last message sent to the window's document, which
  // that document's bridge keeps until the next one arrives: an answer right after it that repeats
  // it (a command answering with the state it has just announced) is not fetched again, but names
  // the tokens the event went under.
  struct LongEvent {
    PageDocument document;
    std::shared_ptr<const std::string> payload;
    std::vector<std::string> tokens;
  } last_long_event;
};

void set_window_size(Window& window, int width, int height);

PageDocument current_document(const Window& window);

// The primary monitor's work area (monitor 0 when none is marked primary).
[[nodiscard]] std::expected<std::optional<WorkArea>, std::string> primary_work_area();

class Windows {
 public:
  explicit Windows(Application& app) : app_(app) {}
  ~Windows();
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  std::expected<void, std::string> create(const config::WindowSpec& spec);
  Window* find(std::string_view label);
  Window* find(const WebKitWebView* view);
  std::expected<Window*, std::string> require(std::string_view label);
  // Starts the pages that waited for an earlier window's first page.
  void load_waiting_pages();

 private:
  friend class Application;
  // Drops the record of a window GTK has destroyed.
  void forget(Window& window);
  WebKitWebContext* web_context();
  WebKitWebView* create_view(const config::WindowSpec& spec, Window& window);
  bool first_page_loading() const;

  Application& app_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
};

}  // namespace pelmoranth::shell
