// The shell's state behind ShellHandle: the application's life (the GtkApplication instance, the
// start, the exit and the restart), the managed-state registry and runtime, and the parts named
// for their jobs: the windows, the event routing and the page bridge.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge.hpp"
#include "events.hpp"
#include "shell/shell.hpp"
#include "windows.hpp"

namespace pelmoranth::shell {

using Handlers = ShellBuilder::Handlers;

// What a handle that does not keep the shell alive answers once the shell has gone.
inline constexpr std::string_view shell_ended = "the program has ended";

class Application final : public std::enable_shared_from_this<Application> {
 public:
  Application(config::ApplicationContext context, std::vector<std::string> arguments,
              Handlers handlers);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the GtkApplication until the program ends and answers the exit code.
  std::expected<int, std::string> run();

  ShellHandle handle() { return ShellHandle(shared_from_this()); }
  void post(std::function<void()> work);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  void request_exit(int code);
  // An empty launcher restarts through the launch path.
  void request_restart(const std::filesystem::path& launcher);
  // Set when the event loop has ended: pages may no longer start work.
  bool closing() const { return closing_.load(); }
  bool automation() const { return automation_; }
  GtkApplication* gtk_application() const { return application_; }
  const Handlers& handlers() const { return handlers_; }
  std::span<const std::string> login_arguments() const { return handlers_.login_arguments; }

  // Main thread only.
  void close_request(Window& window, bool& prevent);
  void window_destroyed(Window& window);
  void command_line(GApplicationCommandLine* command_line);

  config::ApplicationContext context;
  std::vector<std::string> arguments;
  std::shared_ptr<runtime::ServiceRegistry> registry;
  std::shared_ptr<runtime::ThreadPoolRuntime> runtime;
  Windows windows;
  EventRouter events;
  PageBridge bridge;
  // Main thread only.
  FetchTokens fetch_tokens;

 private:
  void start_instance();
  void drain_work_in_progress();
  void stop_runtime();
  void end_event_loop();

  Handlers handlers_;
  std::thread::id main_thread_;
  std::string launch_path_;
  bool automation_ = false;
  bool started_ = false;
  GtkApplication* application_ = nullptr;
  std::mutex exit_mutex_;  // guards the exit request below, made from any thread
  int exit_code_ = 0;
  std::optional<std::string> restart_launcher_;
  std::atomic<bool> closing_{false};
};

}  // namespace pelmoranth::shell
