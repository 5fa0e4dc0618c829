// The shell's state behind AppHandle: GTK objects (main thread only) and the thread-safe tables
// of window labels and event listeners.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "shell/shell.hpp"

namespace pelmoranth::shell {

// The pointers are raw and there is no destructor, so erasing a Window releases no GTK or WebKit
// reference by itself.
struct Window {
  std::string label;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // A window the user may not resize keeps its minimum and maximum at its current size.
  bool fixed_size = false;
};

// The limits of a fixed-size window equal its current size, so going from 800 by 600 to 1000 by
// 700 has to move both limits too.
void set_window_size(Window& window, int width, int height);

struct PageListener {
  std::uint64_t event_id = 0;
  std::string window_label;
  std::string event;
  // A double holds whole numbers exactly only up to 2^53: 9007199254740993 would become
  // 9007199254740992 and name another callback.
  double handler = 0;
};

// Unlike PageListener it carries no id, so a registration cannot be named again later to remove
// it.
struct BackendListener {
  std::string window_label;
  std::string event;
  runtime::PageEventHandler handler;
};

using Handlers = ShellBuilder::Handlers;

class Core final : public std::enable_shared_from_this<Core>,
                   public runtime::EventEmitter,
                   public runtime::PageEventSource {
 public:
  Core(config::ApplicationContext context, std::vector<std::string> arguments, Handlers handlers);
  ~Core() override;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json,
                                        const runtime::EventTarget& target) override;
  std::expected<void, std::string> listen(std::string_view window_label, std::string_view event,
                                          runtime::PageEventHandler handler) override;

  // Runs the GtkApplication until the program ends and answers the exit code.
  std::expected<int, std::string> run();

  // shared_from_this throws std::bad_weak_ptr unless a shared_ptr already owns this Core, so this
  // cannot be called from the constructor.
  AppHandle handle() { return AppHandle(shared_from_this()); }
  // std::function needs a copyable callable: a lambda that captured a unique_ptr would not compile
  // here.
  void post(std::function<void()> work);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Main thread only.
  std::expected<void, std::string> create_window(const config::WindowSpec& spec);
  Window* find_window(std::string_view label);
  std::expected<Window*, std::string> require_window(std::string_view label);
  std::expected<std::optional<WorkArea>, std::string> primary_work_area();
  void close_request(Window& window, bool& prevent);
  void window_destroyed(Window& window);
  void page_committed(Window& window);
  void page_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply);
  void command_line(GApplicationCommandLine* command_line);
  void automation_started(WebKitAutomationSession* session);
  WebKitWebView* automation_view();
  void serve(WebKitURISchemeRequest* request);

  void request_exit(int code, bool restart);
  // The span views the vector inside handlers_, so it must not outlive this Core.
  std::span<const std::string> login_arguments() const { return handlers_.login_arguments; }

  config::ApplicationContext context;
  std::vector<std::string> arguments;
  std::shared_ptr<runtime::ServiceRegistry> registry;
  // Members are destroyed in reverse order, so this Core lets go of its share of the runtime
  // before its share of the registry.
  std::shared_ptr<runtime::ThreadPoolRuntime> runtime;

 private:
  void handle_shell_operation(const Invocation& call);
  void page_listen(const Invocation& call);
  void page_unlisten(const Invocation& call);
  void page_emit(const Invocation& call);
  void page_open_url(const Invocation& call);
  // Takes both texts by value because emit only borrows views, which may end before posted work
  // reads them.
  void deliver(const PageListener& listener, std::string event, std::string payload_json);
  void start_instance();
  WebKitWebContext* web_context();
  // Copying the vector copies pointers only, so the strings behind them must outlive the call.
  std::expected<int, std::string> restart(std::vector<char*> argv);
  void drain_work_in_progress();
  void stop_runtime();

  Handlers handlers_;
  // A default id matches no running thread, so on_main_thread answers false until this is set.
  std::thread::id main_thread_;
  std::string launch_path_;
  bool automation_ = false;
  bool started_ = false;
  GtkApplication* application_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  // Each Window sits behind a unique_ptr, so its address holds while other windows come and go,
  // until its own entry is erased.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> restart_{false};
  // Set when the event loop has ended: pages may no longer start work.
  std::atomic<bool> closing_{false};

  // Mutable so that const methods can lock it too.
  mutable std::mutex tables_mutex_;
  // Lets other threads check a label without touching windows_, which belongs to the main thread.
  std::set<std::string, std::less<>> window_labels_;
  std::vector<PageListener> page_listeners_;
  std::vector<BackendListener> backend_listeners_;
  // Starts at 1, so the first id differs from the 0 of an unfilled PageListener.
  std::uint64_t next_event_id_ = 1;
};

}  // namespace pelmoranth::shell
