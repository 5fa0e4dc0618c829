// The page bridge: the scripts every page's top frame gets, and the answer to each message the
// bridge's own script world posts (no script of a page or a frame reaches the message handler).
// On the main thread a message is judged by its envelope alone (the sender's secret, the
// document, the command's name and grant, the length of its arguments); the text of a granted
// call's arguments is then taken a slice per turn of the main loop and read on the runtime. Must
// never answer a frame other than the top frame's bridge, nor a document that is not one of the
// application's pages.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/page_calls.hpp"
#include "shell/shell.hpp"
#include "windows.hpp"

namespace pelmoranth::shell {

class Application;
struct PendingCall;

class PageBridge {
 public:
  explicit PageBridge(Application& app) : app_(app) {}

  // Gives a new window's content manager the bridge's scripts and its message handler.
  void install(Window& window);
  void page_committed(Window& window);
  void page_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply);

 private:
  Responder responder_for(const Window& window, WebKitScriptMessageReply* reply,
                          const std::shared_ptr<CallsInFlight::Share>& share);
  void greet(Window& window, JSCValue* hello, const Responder& responder);
  std::expected<void, std::string> check_sender(Window& window, JSCValue* message);
  void read_arguments(const std::shared_ptr<PendingCall>& call);
  void run_call(std::string command, PageDocument document, std::string arguments_text,
                const Responder& responder);
  void handle_shell_operation(Invocation call, const PageDocument& document);
  void open_url(const Invocation& call);

  Application& app_;
  CallsInFlight calls_in_flight_;
};

}  // namespace pelmoranth::shell
