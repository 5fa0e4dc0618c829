/*
 * Takes the program from launch to exit around one GtkApplication. run turns the main loop; the
 * first command line creates the windows and then calls the setup hook, while command lines from
 * later launches go to the second-launch handler. An exit or restart request, from any thread,
 * records its outcome under a mutex and posts the quit to the main loop. After the loop ends, run
 * closes the shell to new page work, drains, stops the runtime and only then answers the exit code
 * or restarts.
 */
#include "application.hpp"

#include <algorithm>

#include "glib_support.hpp"
#include "restart.hpp"
#include "runtime/diagnostics.hpp"

namespace pelmoranth::shell {
namespace {

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  from_data<Application>(data)->command_line(command_line);
  return 0;
}

}  // namespace

Application::Application(config::ApplicationContext context_in,
                         std::vector<std::string> arguments_in, Handlers handlers)
    : context(std::move(context_in)),
      arguments(std::move(arguments_in)),
      registry(std::make_shared<runtime::ServiceRegistry>()),
      runtime(std::make_shared<runtime::ThreadPoolRuntime>()),
      windows(*this),
      events(*this),
      bridge(*this),
      handlers_(std::move(handlers)),
      main_thread_(std::this_thread::get_id()),
      launch_path_(launch_path_of(arguments)) {
#ifdef PELMORANTH_AUTOMATION
  automation_ = std::ranges::find(arguments, "--automation") != arguments.end();
#endif
}

Application::~Application() {
  if (application_ != nullptr) g_object_unref(application_);
}

void Application::post(std::function<void()> work) {
  post_to_main_loop(std::move(work));
}

std::expected<int, std::string> Application::run() {
  // Taken again here because on_main_thread must name the thread that turns the loop, which need
  // not be the one that constructed this object.
  main_thread_ = std::this_thread::get_id();
  // GDK reads this list when it opens the display, so it has to be set before the application
  // runs.
  gdk_set_allowed_backends("x11");
  const std::string identifier = context.identifier;
  application_ = gtk_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(application_, "command-line", G_CALLBACK(on_command_line), as_data(this));
  // GtkApplication would look for icons and menus under a resource path named after the
  // identifier, and adding that path reads the whole icon theme (about 30 ms) before the first
  // window exists. The program ships neither: its icons are pixels it hands over itself.
  g_application_set_resource_base_path(G_APPLICATION(application_), nullptr);

  std::vector<char*> argv;
  argv.reserve(arguments.size());
  // These pointers lead into the strings of `arguments`, which must not be changed while argv is
  // in use, and that includes the restart below.
  for (auto& argument : arguments) argv.push_back(argument.data());
  const int status =
      g_application_run(G_APPLICATION(application_), static_cast<int>(argv.size()), argv.data());
  // Set before the draining, which still turns the main loop: page messages arriving then are
  // rejected instead of starting new work. The runtime stops last because the drain runs on it.
  closing_ = true;
  drain_work_in_progress();
  stop_runtime();
  // `status` matters only when no start took place. A failed window or setup hook leaves started_
  // true and its code 1 in exit_code_, which is what gets returned.
  if (status != 0 && !started_) return std::unexpected("the desktop session could not be reached");
  std::lock_guard lock(exit_mutex_);
  if (restart_launcher_) return restart_program(*restart_launcher_, argv);
  return exit_code_;
}

void Application::drain_work_in_progress() {
  if (!handlers_.drain) return;
  auto drained = std::make_shared<std::atomic<bool>>(false);
  // The handler, handle and flag are passed as parameters, which the coroutine frame keeps;
  // captures would vanish with the temporary lambda at the first suspension.
  runtime::spawn_detached(*runtime,
                          [](ExitDrain drain, ShellHandle app,
                             std::shared_ptr<std::atomic<bool>> done) -> runtime::Task<> {
                            co_await drain(std::move(app));
                            done->store(true);
                            // The loop below sleeps inside a blocking iteration, so it must be
                            // woken to see the flag.
                            g_main_context_wakeup(nullptr);
                          }(handlers_.drain, handle(), drained));
  // Both flags are shared, not locals held by reference, because either the drain or the timer may
  // still finish after this function has returned.
  auto expired = std::make_shared<std::atomic<bool>>(false);
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(exit_drain_deadline).count();
  post_to_main_loop_after(static_cast<guint>(milliseconds), [expired] { expired->store(true); });
  while (!drained->load() && !expired->load()) g_main_context_iteration(nullptr, TRUE);
}

// Runtime threads may be waiting for the main thread, so the main loop keeps turning until every
// runtime thread has stopped.
void Application::stop_runtime() {
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    runtime->shutdown();
    // The flag is stored before the wakeup; the other way round, the loop could wake, read false
    // and go back to sleep.
    stopped = true;
    g_main_context_wakeup(nullptr);
  });
  while (!stopped.load()) g_main_context_iteration(nullptr, TRUE);
  stopper.join();
}

void Application::command_line(GApplicationCommandLine* command_line) {
  if (!g_application_command_line_get_is_remote(command_line)) {
    start_instance();
    return;
  }
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> launch_arguments(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  if (handlers_.second_launch)
    handlers_.second_launch(handle(), std::move(launch_arguments), cwd != nullptr ? cwd : "");
}

void Application::start_instance() {
  if (started_) return;
  started_ = true;
  // Without the hold the application would have no reason to keep running once this command line
  // was handled, and the loop would end while no window is registered with it.
  g_application_hold(G_APPLICATION(application_));
  const auto& icon = context.icon;
  auto* pixbuf =
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, config::icon_size,
                               config::icon_size, config::icon_size * 4, nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  for (const auto& spec : context.windows) {
    if (auto created = windows.create(spec); !created) {
      runtime::write_error_line("Pelmoranth could not start: " + created.error());
      request_exit(1);
      return;
    }
  }
  if (handlers_.setup) {
    if (auto ready = handlers_.setup(handle()); !ready) {
      runtime::write_error_line("Pelmoranth could not start: " + ready.error());
      request_exit(1);
    }
  }
}

void Application::request_exit(int code) {
  {
    std::lock_guard lock(exit_mutex_);
    exit_code_ = code;
    // The latest request wins: an exit after a restart request cancels the restart.
    restart_launcher_.reset();
  }
  end_event_loop();
}

void Application::request_restart(const std::filesystem::path& launcher) {
  {
    std::lock_guard lock(exit_mutex_);
    exit_code_ = 0;
    restart_launcher_ = launcher.empty() ? launch_path_ : launcher.string();
  }
  end_event_loop();
}

void Application::end_event_loop() {
  auto self = shared_from_this();
  // Holding `self` keeps application_ valid until the posted quit has run.
  post([self] { g_application_quit(G_APPLICATION(self->application_)); });
}

void Application::close_request(Window& window, bool& prevent) {
  WindowEvent event{.window_label = window.label,
                    .kind = WindowEventKind::CloseRequested,
                    .prevent_close = false};
  // The handlers share one event, so a later handler sees, and can overwrite, an earlier one's
  // prevent_close.
  for (auto& handler : handlers_.window_events) handler(handle(), event);
  prevent = event.prevent_close;
}

void Application::window_destroyed(Window& window) {
  const std::string label = window.label;
  events.window_closed(label);
  fetch_tokens.forget_window(label);
  WindowEvent event{
      .window_label = label, .kind = WindowEventKind::Destroyed, .prevent_close = false};
  for (auto& handler : handlers_.window_events) handler(handle(), event);
  // Forgotten last, after the label's listeners and fetch tokens are dropped and the handlers
  // told.
  windows.forget(window);
}

}  // namespace pelmoranth::shell
