// The desktop shell: one GtkApplication instance per user session, web-view windows by label, the
// page bridge (commands and events, checked against each window's grants), the managed-state
// registry, the asynchronous runtime and the hand-off of work to the main thread.
// Its own mutex guards only the tables of windows and listeners and is never held while program
// code runs. Must never run a page's call before the calling window's grants were checked, and the
// main thread must never wait for the runtime.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/context.hpp"
#include "runtime/events.hpp"
#include "runtime/registry.hpp"
#include "runtime/runtime.hpp"
#include "runtime/services.hpp"

namespace pelmoranth::shell {

class Application;

// A monitor's work area (the desktop without panels and docks) in physical pixels, with the
// monitor's scale factor.
struct WorkArea {
  double scale = 1.0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The handle every handler and service reaches the shell through. Cheap to copy; every operation
// may be called from any thread: window operations called off the main thread are carried to it
// and wait for its answer there. It keeps the shell alive: what the shell itself keeps (a service,
// a tray icon) holds a WeakShellHandle instead.
class ShellHandle {
 public:
  explicit ShellHandle(std::shared_ptr<Application> app) : app_(std::move(app)) {}

  // The bundle the services are built with: the runtime and the page bridge. Its page bridge does
  // not keep the shell alive, and answers that the program has ended once the shell is gone.
  [[nodiscard]] runtime::Services services() const;
  [[nodiscard]] runtime::ServiceRegistry& registry() const;
  [[nodiscard]] runtime::Runtime& runtime() const;
  [[nodiscard]] runtime::EventEmitter& emitter() const;
  [[nodiscard]] runtime::PageEventSource& page_events() const;
  [[nodiscard]] const config::ApplicationContext& context() const;
  // The process's own arguments, the executable's path first.
  [[nodiscard]] std::span<const std::string> arguments() const;
  // The arguments the launch-at-login entry starts the program with.
  [[nodiscard]] std::span<const std::string> login_arguments() const;
  // $XDG_DATA_HOME (or ~/.local/share) joined with the application identifier; not created here.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> app_data_dir() const;

  [[nodiscard]] std::expected<void, std::string> create_window(
      const config::WindowSpec& spec) const;
  [[nodiscard]] bool has_window(std::string_view label) const;
  [[nodiscard]] std::expected<void, std::string> show_window(std::string_view label) const;
  [[nodiscard]] std::expected<void, std::string> focus_window(std::string_view label) const;
  [[nodiscard]] std::expected<void, std::string> hide_window(std::string_view label) const;
  // Shows the window above ordinary windows without activating it or moving the keyboard focus.
  [[nodiscard]] std::expected<void, std::string> show_window_inactive(std::string_view label) const;
  [[nodiscard]] std::expected<void, std::string> set_inner_size(std::string_view label, int width,
                                                                int height) const;
  // Physical pixels, the outer top-left corner.
  [[nodiscard]] std::expected<void, std::string> set_outer_position(std::string_view label, int x,
                                                                    int y) const;
  // The primary monitor (monitor 0 when none is marked primary); none when the display has none.
  [[nodiscard]] std::expected<std::optional<WorkArea>, std::string> primary_work_area() const;

  // Opens an address with the system's default handler (the caller has checked its scope).
  [[nodiscard]] std::expected<void, std::string> open_url(const std::string& url) const;

  // Ends the event loop; the process then exits with `code` after an orderly stop of the runtime.
  void exit(int code) const;
  // Ends the event loop and runs `launcher` in this process with the same arguments; an empty
  // launcher means the path the program was launched by.
  void request_restart(const std::filesystem::path& launcher = {}) const;

  // Queues `work` on the main loop and returns at once.
  void post_to_main(std::function<void()> work) const;
  [[nodiscard]] bool on_main_thread() const;

  // Runs `work` on the main thread and returns its result; runs it at once when already there.
  template <typename F>
  auto run_on_main(F&& work) const -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    if (on_main_thread()) return work();
    std::promise<Result> promise;
    auto answer = promise.get_future();
    post_to_main([&promise, &work] {
      if constexpr (std::is_void_v<Result>) {
        work();
        promise.set_value();
      } else {
        promise.set_value(work());
      }
    });
    return answer.get();
  }

 private:
  friend class WeakShellHandle;

  std::shared_ptr<Application> app_;
};

// A handle that does not keep the shell alive, for what the shell owns or keeps until the process
// ends: the shell owns the services, and they must go with it once its event loop has ended.
class WeakShellHandle {
 public:
  explicit WeakShellHandle(const ShellHandle& app) : app_(app.app_) {}

  // The shell while it lives; once it is gone, the sentence that says so.
  [[nodiscard]] std::expected<ShellHandle, std::string> lock() const;

 private:
  std::weak_ptr<Application> app_;
};

// A value already written as JSON text by the records' writer: the page gets these very bytes,
// with no second serialisation on the way.
struct JsonText {
  std::string text;
};

// The way a page's call is answered. Copies share one answer: the first resolve or reject wins,
// and a call that no copy answered is rejected when the last copy goes. `send` gets the answer as
// JSON text.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::function<void(bool ok, std::string json_text)> send);

  void resolve(nlohmann::json value) const;
  void resolve(JsonText value) const;
  void reject(nlohmann::json error) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A page's call. A call may wait in a service the shell owns for as long as the program runs, so
// neither its shell handle nor its responder keeps the shell alive.
struct Invocation {
  std::string command;
  nlohmann::json arguments;
  std::string window_label;
  WeakShellHandle app;
  Responder responder;
};

// Called on the main thread with the call's arguments already read (on the runtime). Returns true
// when it has answered or will answer through the responder; false lets the shell answer that the
// command does not exist.
using CommandHandler = std::function<bool(Invocation)>;
using StartupHook = std::function<std::expected<void, std::string>(ShellHandle)>;

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused };

struct WindowEvent {
  std::string window_label;
  WindowEventKind kind = WindowEventKind::CloseRequested;
  // Set by a handler of a close request to keep the window open.
  bool prevent_close = false;
};
using WindowEventHandler = std::function<void(ShellHandle, WindowEvent&)>;

// Runs on the runtime once the event loop has ended and before the runtime stops, so that work in
// progress can finish; the process waits for it at most `exit_drain_deadline`.
using ExitDrain = std::function<runtime::Task<>(ShellHandle)>;
inline constexpr std::chrono::seconds exit_drain_deadline{10};

// Called on the main thread of the running instance for every later launch in the same session.
using SecondLaunchHandler = std::function<void(ShellHandle, std::vector<std::string> arguments,
                                               std::string working_directory)>;

// Configures the shell before it exists; each setting is made once.
class ShellBuilder {
 public:
  ShellBuilder& single_instance(SecondLaunchHandler on_second_launch);
  ShellBuilder& link_opener();
  // The arguments the login entry starts the program with.
  ShellBuilder& launch_at_login(std::vector<std::string> login_arguments);
  ShellBuilder& setup(StartupHook hook);
  ShellBuilder& on_window_event(WindowEventHandler handler);
  ShellBuilder& command_handler(CommandHandler handler);
  ShellBuilder& before_exit(ExitDrain drain);

  // Builds the shell from the context and runs its event loop on this thread until the program
  // ends; answers the exit code, or the reason the shell could not be built.
  [[nodiscard]] std::expected<int, std::string> run(config::ApplicationContext context, int argc,
                                                    char** argv);

 public:
  // What the builder has collected; the shell reads it once when it is built.
  struct Handlers {
    SecondLaunchHandler second_launch;
    std::vector<std::string> login_arguments;
    bool link_opener = false;
    StartupHook setup;
    std::vector<WindowEventHandler> window_events;
    CommandHandler commands;
    ExitDrain drain;
  };

 private:
  Handlers handlers_;
};

}  // namespace pelmoranth::shell
