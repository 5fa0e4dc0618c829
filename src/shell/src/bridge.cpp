#include "bridge.hpp"

#include <boost/asio/post.hpp>

#include "application.hpp"
#include "bridge_script.hpp"
#include "glib_support.hpp"
#include "scheme.hpp"

namespace pelmoranth::shell {
namespace {

// The bridge script's secret: 32 random bytes in hexadecimal.
constexpr std::size_t secret_length = 64;

Application& application_of(Window& window) {
  return *from_data<Application>(
      g_object_get_data(G_OBJECT(window.widget), "pelmoranth-application"));
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = from_data<Window>(data);
  application_of(*window).bridge.page_message(*window, value, reply);
  return TRUE;
}

// A property of the message, or null when the message is no object or lacks it.
JSCValue* property_of(JSCValue* message, const char* name) {
  if (!jsc_value_is_object(message)) return nullptr;
  auto* property = jsc_value_object_get_property(message, name);
  if (property != nullptr && jsc_value_is_string(property)) return property;
  if (property != nullptr) g_object_unref(property);
  return nullptr;
}

// The length of a text in UTF-16 code units, read without copying the text.
std::size_t text_length(JSCValue* text) {
  auto* measure = jsc_context_evaluate(jsc_value_get_context(text), "(text) => text.length", -1);
  auto* length = jsc_value_function_call(measure, JSC_TYPE_VALUE, text, G_TYPE_NONE);
  const double units = jsc_value_to_double(length);
  g_object_unref(length);
  g_object_unref(measure);
  return static_cast<std::size_t>(units);
}

std::string text_of(JSCValue* text) {
  gchar* copy = jsc_value_to_string(text);
  std::string result = copy != nullptr ? copy : "";
  g_free(copy);
  return result;
}

// The text property `name` when it is at most `cap` code units long; the error says why not.
std::expected<std::string, std::string> bounded_text(JSCValue* message, const char* name,
                                                     std::size_t cap, std::string_view refusal) {
  auto* property = property_of(message, name);
  if (property == nullptr) return std::unexpected(std::string(refusal));
  const bool fits = text_length(property) <= cap;
  std::string text = fits ? text_of(property) : std::string();
  g_object_unref(property);
  if (!fits) return std::unexpected(std::string(refusal));
  return text;
}

// Counts open objects and arrays outside strings, so that nesting the reader would refuse is
// refused before any value is built.
bool nests_deeper_than(std::string_view json, std::size_t cap) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > cap) return true;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

void PageBridge::install(Window& window) {
  const auto source = bridge_script();
  auto* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(window.content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(window.content, "shell",
                                                                         nullptr);
  g_signal_connect(window.content, "script-message-with-reply-received::shell",
                   G_CALLBACK(on_script_message), as_data(&window));
}

// The old document and its frames are gone once the new one commits; the new document's bridge
// script runs before any of its own scripts and says hello first.
void PageBridge::page_committed(Window& window) {
  window.bridge_secret.clear();
  app_.events.page_replaced(window.label);
}

Responder PageBridge::responder_for(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto* js_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  auto app = app_.shared_from_this();
  return Responder([app, js_context, reply](bool ok, std::string answer) {
    // The envelope is written where the answer is given, so that the main thread only hands it on.
    std::string message = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
    message.reserve(message.size() + answer.size() + 1);
    message += answer;
    message += '}';
    answer = {};
    // One string that the page's bridge parses: WebKit copies a string across in one piece, where
    // it would walk an object's values one by one on the main thread.
    auto send = [js_context, reply, message = std::move(message)] {
      auto* reply_value = jsc_value_new_string(js_context, message.c_str());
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
}

void PageBridge::page_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  const auto responder = responder_for(value, reply);
  if (app_.closing()) return responder.reject("Pelmoranth is quitting");
  if (auto* hello = property_of(value, "hello")) return greet(window, hello, responder);
  if (auto sent = check_sender(window, value); !sent) return responder.reject(sent.error());

  auto command = bounded_text(value, "cmd", config::page_command_name_cap,
                              "the page sent a message that is not a command call");
  if (!command) return responder.reject(command.error());
  const auto& tables = app_.context.permissions;
  if (!config::is_declared_command(tables, *command))
    return responder.reject("command " + *command + " not found");
  const config::Caller caller{.window_label = window.label, .from_application_origin = true};
  if (auto allowed = config::check_page_command(tables, caller, *command); !allowed) {
    return responder.reject(allowed.error());
  }
  auto arguments =
      bounded_text(value, "args", config::page_call_arguments_cap,
                   "the arguments of " + *command + " are not JSON text of at most " +
                       std::to_string(config::page_call_arguments_cap) + " characters");
  if (!arguments) return responder.reject(arguments.error());
  boost::asio::post(app_.runtime->executor(),
                    [this, app = app_.shared_from_this(), command = std::move(*command),
                     label = window.label, arguments = std::move(*arguments), responder]() mutable {
                      run_call(std::move(command), std::move(label), std::move(arguments),
                               responder);
                    });
}

// The first message of a document is its bridge script's secret; no later one may replace it.
void PageBridge::greet(Window& window, JSCValue* hello, const Responder& responder) {
  const bool fits = text_length(hello) == secret_length;
  std::string secret = fits ? text_of(hello) : std::string();
  g_object_unref(hello);
  if (!fits || !window.bridge_secret.empty())
    return responder.reject("the page's bridge has already started");
  window.bridge_secret = std::move(secret);
  responder.resolve(nullptr);
}

std::expected<void, std::string> PageBridge::check_sender(Window& window, JSCValue* message) {
  auto secret = bounded_text(message, "secret", secret_length, "");
  if (!secret || window.bridge_secret.empty() || *secret != window.bridge_secret) {
    return std::unexpected(std::string("the message did not come from the page's bridge"));
  }
  if (!is_embedded_page_address(app_.context.assets, webkit_web_view_get_uri(window.view))) {
    return std::unexpected(std::string("this document is not one of Pelmoranth's pages"));
  }
  return {};
}

// On the runtime: the arguments are read here, then the call goes where it runs.
void PageBridge::run_call(std::string command, std::string window_label, std::string arguments_text,
                          const Responder& responder) {
  if (nests_deeper_than(arguments_text, config::page_call_nesting_cap)) {
    return responder.reject("the arguments of " + command + " nest deeper than " +
                            std::to_string(config::page_call_nesting_cap) + " levels");
  }
  auto arguments = nlohmann::json::parse(arguments_text, nullptr, false);
  arguments_text = {};
  if (arguments.is_discarded())
    return responder.reject("the arguments of " + command + " are not JSON");
  const config::Caller caller{.window_label = window_label, .from_application_origin = true};
  if (auto allowed = config::check_page_call(app_.context.permissions, caller, command, arguments);
      !allowed) {
    return responder.reject(allowed.error());
  }
  Invocation call{.command = std::move(command),
                  .arguments = std::move(arguments),
                  .window_label = std::move(window_label),
                  .app = app_.handle(),
                  .responder = responder};
  if (call.command.starts_with("plugin:")) return handle_shell_operation(std::move(call));
  // The program's handler is called on the main thread; it hands task bodies back to the runtime.
  app_.post([app = app_.shared_from_this(), call = std::move(call)]() mutable {
    const auto& commands = app->handlers().commands;
    const auto answer = call.responder;
    const auto name = call.command;
    if (!commands || !commands(std::move(call))) answer.reject("command " + name + " not found");
  });
}

void PageBridge::handle_shell_operation(Invocation call) {
  if (call.command == config::event_listen_command) return app_.events.page_listen(call);
  if (call.command == config::event_unlisten_command) return app_.events.page_unlisten(call);
  if (call.command == config::event_emit_command) return app_.events.page_emit(call);
  if (call.command == config::open_url_command && app_.handlers().link_opener) {
    return app_.post(
        [this, app = app_.shared_from_this(), call = std::move(call)] { open_url(call); });
  }
  call.responder.reject("command " + call.command + " not found");
}

void PageBridge::open_url(const Invocation& call) {
  // The permission check has already held the address against the grant's scope.
  if (auto opened = call.app.open_url(call.arguments["url"].get<std::string>()); !opened) {
    return call.responder.reject(opened.error());
  }
  call.responder.resolve(nullptr);
}

}  // namespace pelmoranth::shell
