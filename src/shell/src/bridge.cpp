#include "bridge.hpp"

#include <array>
#include <boost/asio/post.hpp>
#include <optional>
#include <utility>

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

// JSC's conversion to UTF-8 stops without a word at a NUL or a lone surrogate, so text is read
// through this function: a slice that never ends between the halves of a surrogate pair, with the
// unit after it, or null when the slice holds what UTF-8 text cannot carry whole.
constexpr const char* slice_function = R"js((text, start, count) => {
  let end = Math.min(start + count, text.length);
  const last = text.charCodeAt(end - 1);
  if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
  const part = text.slice(start, end);
  return part.isWellFormed() && !part.includes('\0') ? [part, end] : null;
})js";

// Appends up to `count` code units of `text` from `start` as UTF-8 and answers where the next
// slice starts; nothing when the slice is not whole text.
std::optional<std::size_t> append_slice(std::string& to, JSCValue* text, std::size_t start,
                                        std::size_t count) {
  auto* slicer = jsc_context_evaluate(jsc_value_get_context(text), slice_function, -1);
  auto* sliced = jsc_value_function_call(slicer, JSC_TYPE_VALUE, text, G_TYPE_DOUBLE,
                                         static_cast<double>(start), G_TYPE_DOUBLE,
                                         static_cast<double>(count), G_TYPE_NONE);
  g_object_unref(slicer);
  std::optional<std::size_t> next;
  if (jsc_value_is_array(sliced)) {
    auto* part = jsc_value_object_get_property_at_index(sliced, 0);
    auto* end = jsc_value_object_get_property_at_index(sliced, 1);
    gchar* copy = jsc_value_to_string(part);
    if (copy != nullptr) {
      to += copy;
      next = static_cast<std::size_t>(jsc_value_to_double(end));
    }
    g_free(copy);
    g_object_unref(end);
    g_object_unref(part);
  }
  g_object_unref(sliced);
  return next;
}

// A short text (a name, a secret) read at once.
std::optional<std::string> read_text(JSCValue* text) {
  std::string read;
  if (!append_slice(read, text, 0, text_length(text))) return std::nullopt;
  return read;
}

// The text property `name` (our reference) when it is at most `cap` code units long, or null.
JSCValue* bounded_property(JSCValue* message, const char* name, std::size_t cap) {
  auto* property = property_of(message, name);
  if (property == nullptr || text_length(property) <= cap) return property;
  g_object_unref(property);
  return nullptr;
}

// The text property `name` when it is whole text of at most `cap` code units; the error says why
// not.
std::expected<std::string, std::string> bounded_text(JSCValue* message, const char* name,
                                                     std::size_t cap, std::string_view refusal) {
  auto* property = bounded_property(message, name, cap);
  if (property == nullptr) return std::unexpected(std::string(refusal));
  auto text = read_text(property);
  g_object_unref(property);
  if (!text) return std::unexpected(std::string(refusal));
  return std::move(*text);
}

// Converting a long text to UTF-8 at once holds the main thread for hundreds of milliseconds
// (33 MB took 250 to 500); a slice of this many code units takes a few, even on a busy machine.
constexpr std::size_t arguments_slice_units = std::size_t{1} << 19;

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

// Whether `message` answers with exactly the payload of `last`, the long event sent to the asking
// document right before it, which that document's bridge then still holds.
bool repeats_long_event(const Window::LongEvent& last, const PageDocument& asker,
                        std::string_view message) {
  constexpr std::string_view head = R"({"ok":true,"value":)";
  if (last.payload == nullptr || last.document != asker) return false;
  const std::string_view payload = *last.payload;
  return message.size() == head.size() + payload.size() + 1 && message.starts_with(head) &&
         message.ends_with('}') && message.substr(head.size(), payload.size()) == payload;
}

// The message {"<key>":[tokens]}. Tokens are hexadecimal: they need no escaping.
std::string naming_tokens(std::string_view key, const std::vector<std::string>& tokens) {
  std::string reply = "{\"" + std::string(key) + "\":[";
  for (const auto& token : tokens) {
    if (reply.back() != '[') reply += ',';
    reply += '"' + token + '"';
  }
  return reply + "]}";
}

// The message itself, or for a long one a short message naming the token the page's bridge
// fetches it by: making a script value of a long text and carrying it across would hold the main
// thread for as long as the text is long. A long answer that repeats the last long event is not
// carried twice.
std::string reply_for(Application& app, const PageDocument& asker,
                      const std::shared_ptr<const std::string>& message) {
  auto* window = app.windows.find(asker.window_label);
  // Only the message right after a long event may repeat it: the page's bridge forgets the event's
  // text as the next message arrives.
  const auto last =
      window != nullptr ? std::exchange(window->last_long_event, {}) : Window::LongEvent{};
  if (message->size() < page_fetch_threshold) return *message;
  if (window == nullptr || current_document(*window) != asker)
    return R"({"ok":false,"error":"the page that asked has gone"})";
  // The event's own tokens go with a repeat, so that a page that does not hold its text (the event
  // never arrived, or its fetch failed) fetches it by them.
  if (repeats_long_event(last, asker, *message))
    return naming_tokens("repeatsLastEvent", last.tokens);
  return naming_tokens("fetch", keep_for_page_fetch(app, *window, message));
}

}  // namespace

// A granted call whose arguments are still being read off the page's message.
struct PendingCall {
  PendingCall(std::string name, PageDocument asker, Responder answer, JSCValue* arguments_text,
              std::size_t units)
      : command(std::move(name)),
        document(std::move(asker)),
        responder(std::move(answer)),
        arguments(arguments_text),
        length(units) {
    // UTF-8 takes at least a byte for each code unit.
    text.reserve(length);
  }
  ~PendingCall() { g_object_unref(arguments); }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  std::string command;
  PageDocument document;
  Responder responder;
  JSCValue* arguments;  // our reference, dropped on the main thread
  std::size_t length;
  std::size_t read_up_to = 0;
  std::string text;
};

// The handler is registered in the bridge's own script world only: no script of a page or of a
// frame, which all run in the page's world, can post to it.
void PageBridge::install(Window& window) {
  const std::string world(bridge_world_name);
  const auto page_source = page_bridge_script();
  const auto world_source = bridge_world_script();
  const std::array scripts{
      webkit_user_script_new(page_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
      webkit_user_script_new_for_world(world_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(),
                                       nullptr, nullptr)};
  for (auto* script : scripts) {
    webkit_user_content_manager_add_script(window.content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(window.content, "shell",
                                                                         world.c_str());
  g_signal_connect(window.content, "script-message-with-reply-received::shell",
                   G_CALLBACK(on_script_message), as_data(&window));
}

// The old document and its frames are gone once the new one commits; the new document's bridge
// script runs before any of its own scripts and says hello first.
void PageBridge::page_committed(Window& window) {
  window.bridge_secret.clear();
  ++window.committed_documents;
  app_.events.page_replaced(window.label);
  app_.fetch_tokens.forget_window(window.label);
}

// A call may wait for long in a service that the shell owns: its responder reaches the shell
// without keeping it, and once the shell has gone it answers that the program has ended.
Responder PageBridge::responder_for(const Window& window, WebKitScriptMessageReply* reply,
                                    const std::shared_ptr<CallsInFlight::Share>& share) {
  webkit_script_message_reply_ref(reply);
  const std::weak_ptr<Application> shell = app_.shared_from_this();
  auto asker = current_document(window);
  // The call's share of its window's budget goes back once every copy of the responder, and with
  // them the call's arguments, is gone.
  return Responder([shell, reply, share, asker](bool ok, std::string answer) {
    // The envelope is written where the answer is given, so that the main thread only hands it
    // on.
    std::string message = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
    message.reserve(message.size() + answer.size() + 1);
    message += answer;
    message += '}';
    answer = {};
    auto send = [shell, reply, asker,
                 message = std::make_shared<const std::string>(std::move(message))] {
      const auto app = shell.lock();
      const auto reply_text = app ? reply_for(*app, asker, message)
                                  : R"({"ok":false,"error":")" + std::string(shell_ended) + R"("})";
      // One text that the page's bridge parses, carried as the reply's error message, which the
      // bridge's world reads back. WebKit reads a returned script value in the script context it
      // holds when the reply is given, and replaces that context after ten seconds without
      // messages: a value made in the message's own context then belongs to another VM, and
      // JavaScriptCore later crashed as the two VMs went. The text needs no context at all, and
      // crosses in one piece.
      webkit_script_message_reply_return_error_message(reply, reply_text.c_str());
      webkit_script_message_reply_unref(reply);
    };
    if (const auto app = shell.lock(); app && app->on_main_thread()) {
      send();
    } else {
      post_to_main_loop(std::move(send));
    }
  });
}

void PageBridge::page_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto share = std::make_shared<CallsInFlight::Share>();
  const auto responder = responder_for(window, reply, share);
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
  auto* arguments = property_of(value, "args");
  if (arguments == nullptr)
    return responder.reject("the arguments of " + *command + " are not JSON text");
  const auto units = text_length(arguments);
  if (auto fits = check_argument_length(tables, *command, units); !fits) {
    g_object_unref(arguments);
    return responder.reject(fits.error());
  }
  auto admitted = calls_in_flight_.admit(window.label, *command, units);
  if (!admitted) {
    g_object_unref(arguments);
    return responder.reject(admitted.error());
  }
  *share = std::move(*admitted);
  read_arguments(std::make_shared<PendingCall>(std::move(*command), current_document(window),
                                               responder, arguments, units));
}

// Reads one slice of the call's arguments per turn of the main loop, so that other work runs
// between the slices of a long text; once read, they go to the runtime.
void PageBridge::read_arguments(const std::shared_ptr<PendingCall>& call) {
  if (app_.closing()) return call->responder.reject("Pelmoranth is quitting");
  const auto next =
      append_slice(call->text, call->arguments, call->read_up_to, arguments_slice_units);
  if (!next) {
    return call->responder.reject("the arguments of " + call->command +
                                  " hold text that is not valid Unicode");
  }
  call->read_up_to = *next;
  if (call->read_up_to < call->length) {
    return app_.post([this, app = app_.shared_from_this(), call] { read_arguments(call); });
  }
  boost::asio::post(app_.runtime->executor(),
                    [this, app = app_.shared_from_this(), command = std::move(call->command),
                     document = std::move(call->document), arguments = std::move(call->text),
                     responder = call->responder]() mutable {
                      run_call(std::move(command), std::move(document), std::move(arguments),
                               responder);
                    });
}

// The first message of a document is its bridge script's secret; no later one may replace it.
void PageBridge::greet(Window& window, JSCValue* hello, const Responder& responder) {
  auto secret = text_length(hello) == secret_length ? read_text(hello) : std::nullopt;
  g_object_unref(hello);
  if (!secret || !window.bridge_secret.empty())
    return responder.reject("the page's bridge has already started");
  window.bridge_secret = std::move(*secret);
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
void PageBridge::run_call(std::string command, PageDocument document, std::string arguments_text,
                          const Responder& responder) {
  if (nests_deeper_than(arguments_text, config::page_call_nesting_cap)) {
    return responder.reject("the arguments of " + command + " nest deeper than " +
                            std::to_string(config::page_call_nesting_cap) + " levels");
  }
  if (auto fits = check_argument_values(app_.context.permissions, command, arguments_text); !fits)
    return responder.reject(fits.error());
  auto arguments = nlohmann::json::parse(arguments_text, nullptr, false);
  arguments_text = {};
  if (arguments.is_discarded())
    return responder.reject("the arguments of " + command + " are not JSON");
  const config::Caller caller{.window_label = document.window_label,
                              .from_application_origin = true};
  if (auto allowed = config::check_page_call(app_.context.permissions, caller, command, arguments);
      !allowed) {
    return responder.reject(allowed.error());
  }
  Invocation call{.command = std::move(command),
                  .arguments = std::move(arguments),
                  .window_label = document.window_label,
                  .app = WeakShellHandle(app_.handle()),
                  .responder = responder};
  if (call.command.starts_with("plugin:")) return handle_shell_operation(std::move(call), document);
  // The program's handler is called on the main thread; it hands task bodies back to the runtime.
  app_.post([app = app_.shared_from_this(), call = std::move(call)]() mutable {
    const auto& commands = app->handlers().commands;
    const auto answer = call.responder;
    const auto name = call.command;
    if (!commands || !commands(std::move(call))) answer.reject("command " + name + " not found");
  });
}

void PageBridge::handle_shell_operation(Invocation call, const PageDocument& document) {
  if (call.command == config::event_listen_command) return app_.events.page_listen(call, document);
  if (call.command == config::event_unlisten_command)
    return app_.events.page_unlisten(call, document);
  if (call.command == config::event_emit_command) return app_.events.page_emit(call);
  if (call.command == config::open_url_command && app_.handlers().link_opener) {
    return app_.post(
        [this, app = app_.shared_from_this(), call = std::move(call)] { open_url(call); });
  }
  call.responder.reject("command " + call.command + " not found");
}

void PageBridge::open_url(const Invocation& call) {
  // The permission check has already held the address against the grant's scope.
  if (auto opened = app_.handle().open_url(call.arguments["url"].get<std::string>()); !opened) {
    return call.responder.reject(opened.error());
  }
  call.responder.resolve(nullptr);
}

}  // namespace pelmoranth::shell
