// The page bridge: the script every page's top frame gets, and the answer to each message it
// posts, checked against the calling window's grants before anything runs. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/shell.hpp"
#include "windows.hpp"

namespace pelmoranth::shell {

class Application;

class PageBridge {
 public:
  explicit PageBridge(Application& app) : app_(app) {}

  // Gives a new window's content manager the bridge script and its message handler.
  void install(Window& window);
  void page_committed(Window& window);
  void page_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply);

 private:
  void handle_shell_operation(const Invocation& call);
  void page_open_url(const Invocation& call);

  Application& app_;
};

}  // namespace pelmoranth::shell
