#include "bridge.hpp"

#include "application.hpp"
#include "bridge_script.hpp"
#include "glib_support.hpp"
#include "scheme.hpp"

namespace pelmoranth::shell {
namespace {

Application& application_of(Window& window) {
  return *from_data<Application>(g_object_get_data(G_OBJECT(window.widget), "pelmoranth-application"));
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* window = from_data<Window>(data);
  application_of(*window).bridge.page_message(*window, value, reply);
  return TRUE;
}

std::string json_text_of(JSCValue* value) {
  gchar* text = jsc_value_to_json(value, 0);
  std::string json = text != nullptr ? text : "null";
  g_free(text);
  return json;
}

}  // namespace

void PageBridge::install(Window& window) {
  auto* script = webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(window.content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(window.content, "shell", nullptr);
  g_signal_connect(window.content, "script-message-with-reply-received::shell", G_CALLBACK(on_script_message),
                   as_data(&window));
}

void PageBridge::page_committed(Window& window) { app_.events.page_replaced(window.label); }

void PageBridge::page_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto* js_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  auto app = app_.shared_from_this();
  Responder responder([app, js_context, reply](bool ok, nlohmann::json answer) {
    auto send = [js_context, reply, ok, answer = std::move(answer)] {
      nlohmann::json message{{"ok", ok}, {ok ? "value" : "error", answer}};
      const auto text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      auto* reply_value = jsc_value_new_from_json(js_context, text.c_str());
      webkit_script_message_reply_return_value(reply, reply_value);
      g_object_unref(reply_value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js_context);
    };
    if (app->on_main_thread()) {
      send();
    } else {
      app->post(std::move(send));
    }
  });

  if (app_.closing()) {
    responder.reject("Pelmoranth is quitting");
    return;
  }
  const auto message = nlohmann::json::parse(json_text_of(value), nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    responder.reject("the page sent a message that is not a command call");
    return;
  }
  Invocation call{.command = message["cmd"].get<std::string>(),
                  .arguments = message.value("args", nlohmann::json::object()),
                  .window_label = window.label,
                  .app = app_.handle(),
                  .responder = responder};
  const config::Caller caller{.window_label = window.label,
                              .from_application_origin = is_application_page(webkit_web_view_get_uri(window.view))};
  if (auto allowed = config::check_page_call(app_.context.permissions, caller, call.command, call.arguments);
      !allowed) {
    responder.reject(allowed.error());
    return;
  }
  if (call.command.starts_with("plugin:")) {
    handle_shell_operation(call);
    return;
  }
  const auto& commands = app_.handlers().commands;
  if (!commands || !commands(call)) responder.reject("command " + call.command + " not found");
}

void PageBridge::handle_shell_operation(const Invocation& call) {
  if (call.command == config::event_listen_command) return app_.events.page_listen(call);
  if (call.command == config::event_unlisten_command) return app_.events.page_unlisten(call);
  if (call.command == config::event_emit_command) return app_.events.page_emit(call);
  if (call.command == config::open_url_command && app_.handlers().link_opener) return page_open_url(call);
  call.responder.reject("command " + call.command + " not found");
}

void PageBridge::page_open_url(const Invocation& call) {
  // The permission check has already held the address against the grant's scope.
  if (auto opened = call.app.open_url(call.arguments["url"].get<std::string>()); !opened) {
    return call.responder.reject(opened.error());
  }
  call.responder.resolve(nullptr);
}

}  // namespace pelmoranth::shell
