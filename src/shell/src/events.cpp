#include "events.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "application.hpp"
#include "glib_support.hpp"
#include "json/json.hpp"
#include "runtime/diagnostics.hpp"
#include "scheme.hpp"

namespace pelmoranth::shell {
namespace {

// A delivery to a window's page, as its outcome needs it. A busy page answers it late, after the
// event loop may have ended: it must not keep the shell, and with it the services, alive.
struct Delivery {
  std::weak_ptr<Application> app;
  std::string window_label;
  // The payload when it went as the window's last long event.
  std::weak_ptr<const std::string> long_payload;
};

// A long event that did not reach the page is not its last one: no answer may stand for it.
void finish_javascript_call(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  GError* error = nullptr;
  auto* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error == nullptr) return;
  runtime::write_error_line("an event could not be delivered to a page: " + error_text(error));
  const auto app = delivery->app.lock();
  if (app == nullptr) return;
  auto* window = app->windows.find(delivery->window_label);
  const auto payload = delivery->long_payload.lock();
  if (window != nullptr && payload != nullptr && window->last_long_event.payload == payload)
    window->last_long_event = {};
}

// A GLib string over JSON text that emit has already checked (so UTF-8 without a NUL), neither
// copied nor checked again on the main thread; the text lives as long as the variant.
GVariant* trusted_text(const std::shared_ptr<const std::string>& text) {
  auto* held = new std::shared_ptr<const std::string>(text);
  return g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, text->c_str(), text->size() + 1, TRUE,
      [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }, held);
}

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '/' || c == ':' ||
           c == '_';
  });
}

}  // namespace

void EventRouter::window_opened(std::string_view label) {
  std::lock_guard lock(mutex_);
  window_labels_.emplace(label);
}

void EventRouter::window_closed(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (const auto found = window_labels_.find(label); found != window_labels_.end())
    window_labels_.erase(found);
  std::erase_if(page_listeners_,
                [&](const auto& entry) { return entry.second.document.window_label == label; });
}

void EventRouter::page_replaced(std::string_view label) {
  std::lock_guard lock(mutex_);
  std::erase_if(page_listeners_,
                [&](const auto& entry) { return entry.second.document.window_label == label; });
}

void EventRouter::page_listen(const Invocation& call, const PageDocument& document) {
  const auto& args = call.arguments;
  if (!args.contains("event") || !args["event"].is_string() ||
      !valid_event_name(args["event"].get<std::string>())) {
    return call.responder.reject("listening needs a valid event name");
  }
  if (!args.contains("handler") || !args["handler"].is_number_unsigned()) {
    return call.responder.reject("listening needs the number of a registered callback");
  }
  std::uint64_t event_id = 0;
  {
    std::lock_guard lock(mutex_);
    const auto held = std::ranges::count_if(
        page_listeners_, [&](const auto& entry) { return entry.second.document == document; });
    if (static_cast<std::size_t>(held) >= page_listener_cap) {
      return call.responder.reject("a page may listen with at most " +
                                   std::to_string(page_listener_cap) + " handlers at once");
    }
    event_id = next_event_id_++;
    page_listeners_.emplace(event_id, PageListener{.event_id = event_id,
                                                   .document = document,
                                                   .event = args["event"].get<std::string>(),
                                                   .handler = args["handler"].get<double>()});
  }
  call.responder.resolve(event_id);
}

void EventRouter::page_unlisten(const Invocation& call, const PageDocument& document) {
  const auto& args = call.arguments;
  if (!args.contains("eventId") || !args["eventId"].is_number_unsigned()) {
    return call.responder.reject("unlistening needs the event id that listening answered");
  }
  const auto event_id = args["eventId"].get<std::uint64_t>();
  {
    std::lock_guard lock(mutex_);
    if (const auto found = page_listeners_.find(event_id);
        found != page_listeners_.end() && found->second.document == document) {
      page_listeners_.erase(found);
    }
  }
  call.responder.resolve(nullptr);
}

// The listeners of the backend run on the runtime, in the task that carries the page's emit; the
// page's promise settles once they have run.
void EventRouter::page_emit(const Invocation& call) {
  const auto& args = call.arguments;
  if (!args.contains("event") || !args["event"].is_string())
    return call.responder.reject("emitting needs an event name");
  const auto event = args["event"].get<std::string>();
  const auto payload = args.value("payload", nlohmann::json()).dump();
  if (auto allowed = config::check_page_emit(app_.context.permissions, call.window_label, event,
                                             payload.size());
      !allowed) {
    return call.responder.reject(allowed.error());
  }
  std::vector<runtime::PageEventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& listener : backend_listeners_) {
      if (listener.window_label == call.window_label && listener.event == event)
        handlers.push_back(listener.handler);
    }
  }
  boost::asio::post(app_.runtime->executor(),
                    [this, app = app_.shared_from_this(), handlers = std::move(handlers), event,
                     payload, responder = call.responder] {
                      for (const auto& handler : handlers) handler(payload);
                      if (auto delivered = emit(event, payload, runtime::AllPages{}); !delivered) {
                        responder.reject(delivered.error());
                        return;
                      }
                      responder.resolve(nullptr);
                    });
}

std::expected<void, std::string> EventRouter::emit(std::string_view event,
                                                   std::string_view payload_json,
                                                   const runtime::EventTarget& target) {
  if (!json::is_json_text(payload_json)) {
    return std::unexpected("the payload of the event \"" + std::string(event) + "\" is not JSON");
  }
  const auto* label = std::get_if<runtime::WindowLabel>(&target);
  std::vector<PageListener> targets;
  {
    std::lock_guard lock(mutex_);
    if (label != nullptr && !window_labels_.contains(label->label)) {
      return std::unexpected("no window is labelled \"" + label->label + "\"");
    }
    for (const auto& [event_id, listener] : page_listeners_) {
      if (listener.event == event &&
          (label == nullptr || listener.document.window_label == label->label)) {
        targets.push_back(listener);
      }
    }
  }
  // Listeners hear an event in the order they listened.
  std::ranges::sort(targets, {}, &PageListener::event_id);
  if (targets.empty()) return {};
  const auto payload = std::make_shared<const std::string>(payload_json);
  for (const auto& listener : targets) deliver(listener, std::string(event), payload);
  return {};
}

// The payload travels as an argument of the called function, never as part of its source text;
// a long one waits under a token that the page's bridge fetches, so that the main thread never
// makes a script value of it. Every listener shares the one copy of it. Only the document that
// listened hears it: a page that has replaced it holds callbacks of its own under other numbers.
void EventRouter::deliver(const PageListener& listener, std::string event,
                          std::shared_ptr<const std::string> payload_json) {
  app_.post([app = app_.shared_from_this(), listener, event = std::move(event),
             payload = std::move(payload_json)] {
    auto* window = app->windows.find(listener.document.window_label);
    if (window == nullptr || current_document(*window) != listener.document) return;
    auto delivery = std::make_unique<Delivery>(
        Delivery{.app = app, .window_label = window->label, .long_payload = {}});
    GVariantDict call_arguments;
    g_variant_dict_init(&call_arguments, nullptr);
    g_variant_dict_insert_value(&call_arguments, "handler", g_variant_new_double(listener.handler));
    g_variant_dict_insert_value(&call_arguments, "eventName", g_variant_new_string(event.c_str()));
    g_variant_dict_insert_value(&call_arguments, "eventId",
                                g_variant_new_double(static_cast<double>(listener.event_id)));
    std::string_view body =
        "window.__shell.runCallback(handler, {event: eventName, id: eventId, payload: "
        "JSON.parse(payload)});";
    if (payload->size() < page_fetch_threshold) {
      g_variant_dict_insert_value(&call_arguments, "payload", trusted_text(payload));
      window->last_long_event = {};
    } else {
      // The arguments carry numbers, texts and dictionaries only: the hexadecimal tokens go as one
      // text.
      auto kept = keep_for_page_fetch(*app, *window, payload);
      std::string tokens;
      for (const auto& token : kept) tokens += (tokens.empty() ? "" : ",") + token;
      window->last_long_event = {current_document(*window), payload, std::move(kept)};
      delivery->long_payload = payload;
      g_variant_dict_insert_value(&call_arguments, "tokens", g_variant_new_string(tokens.c_str()));
      body =
          "window.__shell.runCallback(handler, {event: eventName, id: eventId}, "
          "tokens.split(','));";
    }
    // WebKit reads the arguments during the call and neither sinks nor drops them, and reading them
    // makes GLib keep a serialised copy of the payload inside them: they are ours to free.
    auto* arguments = g_variant_ref_sink(g_variant_dict_end(&call_arguments));
    webkit_web_view_call_async_javascript_function(
        window->view, body.data(), static_cast<gssize>(body.size()), arguments, nullptr, nullptr,
        nullptr, finish_javascript_call, delivery.release());
    g_variant_unref(arguments);
  });
}

std::expected<void, std::string> EventRouter::listen(std::string_view window_label,
                                                     std::string_view event,
                                                     runtime::PageEventHandler handler) {
  std::lock_guard lock(mutex_);
  if (!window_labels_.contains(window_label)) {
    return std::unexpected("no window is labelled \"" + std::string(window_label) + "\"");
  }
  backend_listeners_.push_back(BackendListener{.window_label = std::string(window_label),
                                               .event = std::string(event),
                                               .handler = std::move(handler)});
  return {};
}

}  // namespace pelmoranth::shell
