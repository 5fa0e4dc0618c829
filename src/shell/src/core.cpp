/*
 * Runs the desktop application's main loop, its GTK windows and their WebKit views, and carries
 * calls and events between the pages and the backend. run() hands control to GApplication, whose
 * first command line builds the windows and calls the setup handler; when the loop ends, run()
 * drains work, stops the runtime and may re-execute the program. GTK and WebKit signals arrive in
 * small free functions that find the Core and pass control to a method. Window records belong to
 * the main thread, while the listener tables and the set of window labels are shared with runtime
 * threads under tables_mutex_. Other threads reach the main thread through post(), which queues a
 * function on the main loop.
 */
#include "core.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <iostream>

#include "bridge_script.hpp"
#include "shell/login_entry.hpp"

namespace pelmoranth::shell {
namespace {

constexpr std::string_view scheme = "app";
// The closing slash is part of the test in is_application_page: without it, a host that merely
// starts with the same letters, such as localhostx, would count as the application's own.
constexpr std::string_view origin_prefix = "app://localhost/";

// Signal data travels as an untyped pointer, so from_data must name exactly the type that was
// given to as_data; the compiler cannot catch a mismatch.
template <typename T>
gpointer as_data(T* pointer) {
  return static_cast<gpointer>(pointer);
}

template <typename T>
T* from_data(gpointer data) {
  return static_cast<T*>(data);
}

// Memory limit of the shared web process and the network process; WebKit frees caches as they
// near it.
constexpr std::size_t web_process_memory_limit_mib = 150;

// A view that has no address yet gives null, which counts as not being an application page.
bool is_application_page(const char* uri) { return uri != nullptr && std::string_view(uri).starts_with(origin_prefix); }

// Takes ownership of the error and frees it, so the caller must not touch it afterwards; the
// message is copied out first. Null gives "unknown error".
std::string error_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Returning TRUE stops GTK from closing the window; FALSE lets it go on to destroy the window,
// which then brings on_destroy.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = from_data<Window>(data);
  auto* core = from_data<Core>(g_object_get_data(G_OBJECT(window->widget), "pelmoranth-core"));
  bool prevent = false;
  core->close_request(*window, prevent);
  return prevent ? TRUE : FALSE;
}

// The window's record is deleted inside window_destroyed, so `data` must not be used after that
// call.
void on_destroy(GtkWidget* widget, gpointer data) {
  auto* core = from_data<Core>(g_object_get_data(G_OBJECT(widget), "pelmoranth-core"));
  core->window_destroyed(*from_data<Window>(data));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Response decisions are left to WebKit's default handling. They must leave here, because the
  // cast below holds only for navigation and new-window decisions.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const auto* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Pages never leave the application's origin and never open windows of their own.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_application_page(uri)) {
    webkit_policy_decision_ignore(decision);
  } else {
    webkit_policy_decision_use(decision);
  }
  return TRUE;
}

// Null refuses the new view, so a script that asks for a window gets none.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// TRUE tells WebKit the menu has been dealt with, so none is shown.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

// Commit is the moment the new document replaces the old one. Acting on the earlier load events
// would drop listeners of a page that is still there, and acting on the finish would drop those
// the new page has already added.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* window = from_data<Window>(data);
  from_data<Core>(g_object_get_data(G_OBJECT(window->widget), "pelmoranth-core"))->page_committed(*window);
}

// The reload commits a new document, so page_committed clears the listeners of the page that
// stopped and the fresh page registers its own.
gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  std::cerr << "the page of the window \"" << from_data<Window>(data)->label << "\" stopped; reloading it\n";
  webkit_web_view_reload(view);
  return TRUE;
}

// TRUE claims the message, and its answer may come later: page_message keeps its own reference to
// the reply for that.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* window = from_data<Window>(data);
  from_data<Core>(g_object_get_data(G_OBJECT(window->widget), "pelmoranth-core"))->page_message(*window, value, reply);
  return TRUE;
}

void on_uri_scheme(WebKitURISchemeRequest* request, gpointer data) { from_data<Core>(data)->serve(request); }

// The zero here is only the status of handling the command line; the program's own exit code is
// kept in exit_code_ and returned by run().
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  from_data<Core>(data)->command_line(command_line);
  return 0;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  from_data<Core>(data)->automation_started(session);
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return from_data<Core>(data)->automation_view();
}

// Removing the source after one run makes each posted function run once. The source's destroy
// notice then calls free_posted, which also frees the function if the source is dropped before it
// ran.
gboolean run_posted(gpointer data) {
  (*from_data<std::function<void()>>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete from_data<std::function<void()>>(data); }

// The result of the script is not needed but is owned here and must be released. A failure is only
// logged, since emit() returned long before this runs.
void finish_javascript_call(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  auto* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) std::cerr << "an event could not be delivered to a page: " << error_text(error) << '\n';
}

// A value with no JSON form becomes "null", which page_message then turns away as not being an
// object.
std::string json_text_of(JSCValue* value) {
  gchar* text = jsc_value_to_json(value, 0);
  std::string json = text != nullptr ? text : "null";
  g_free(text);
  return json;
}

// Accepts letters, digits and the four marks below, so "sync:done-1" passes while "sync done" and
// the empty name do not. The cast matters because isalnum is undefined for negative char values,
// which bytes above 127 can be.
bool valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

}  // namespace

// GTK sizes a non-resizable window from its content's request, which a web view does not give;
// fixed minimum and maximum sizes keep the user from resizing it and let the program do so.
void set_window_size(Window& window, int width, int height) {
  auto* gtk_window = GTK_WINDOW(window.widget);
  // Both limits take the requested size: for 300 by 200, minimum and maximum are 300 by 200. They
  // must be renewed on each change, or the old limits would hold the window at its former size.
  if (window.fixed_size) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_resize(gtk_window, width, height);
}

// Keeps what the program was started with and creates the runtime, but touches neither GTK nor
// WebKit; the application object is made in run() and the web context with the first window.
Core::Core(config::ApplicationContext context_in, std::vector<std::string> arguments_in, Handlers handlers)
    : context(std::move(context_in)),
      arguments(std::move(arguments_in)),
      registry(std::make_shared<runtime::ServiceRegistry>()),
      runtime(std::make_shared<runtime::ThreadPoolRuntime>()),
      handlers_(std::move(handlers)),
      main_thread_(std::this_thread::get_id()) {
  // With no arguments the path keeps its initial value; otherwise it is worked out now, from the
  // first argument, for restart() to use at the end.
  if (!arguments.empty()) launch_path_ = launched_executable(arguments.front());
#ifdef PELMORANTH_AUTOMATION
  automation_ = std::ranges::find(arguments, "--automation") != arguments.end();
#endif
}

// Either pointer can still be null, since the context is made only when a view needs it and the
// application only in run().
Core::~Core() {
  if (web_context_ != nullptr) g_object_unref(web_context_);
  if (application_ != nullptr) g_object_unref(application_);
}

// May be called from any thread, as GLib locks the main context when a source is added. Even on
// the main thread the work waits for a later turn of the loop. The default priority, higher than
// that of ordinary idle work, keeps it from waiting behind redraws, and functions of equal
// priority run in the order they were posted.
void Core::post(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), free_posted);
}

std::expected<int, std::string> Core::run() {
  // The thread that calls run() is the one that turns the loop, so it replaces the thread noted by
  // the constructor; on_main_thread() has to answer for this one.
  main_thread_ = std::this_thread::get_id();
  // The choice of backend takes effect only if it is made before GDK opens a display, which
  // happens once the application runs.
  gdk_set_allowed_backends("x11");
  const std::string identifier = context.identifier;
  application_ = gtk_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(application_, "command-line", G_CALLBACK(on_command_line), as_data(this));

  // The pointers lead into the strings of `arguments`, so that vector must stay unchanged until
  // restart() has used them.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  const int status = g_application_run(G_APPLICATION(application_), static_cast<int>(argv.size()), argv.data());
  // The order counts. The flag comes first because the next two calls keep turning the main loop,
  // and page calls that arrive meanwhile must be refused. The drain needs a working runtime, so
  // the runtime stops after it, and a restart waits until both are over.
  closing_ = true;
  drain_work_in_progress();
  stop_runtime();
  // on_command_line answers zero, so a non-zero status with no instance started means the
  // application never got as far as handling its command line.
  if (status != 0 && !started_) return std::unexpected("the desktop session could not be reached");
  if (restart_.load()) return restart(argv);
  return exit_code_.load();
}

// Starts the executable by the path it was launched with, not the file this process runs from,
// so that a restart after an update runs the installed version.
std::expected<int, std::string> Core::restart(std::vector<char*> argv) {
  // execvp reads the list up to a null pointer.
  argv.push_back(nullptr);
  // Replacing the process image discards whatever stdio still holds in its buffers, so they are
  // written out first.
  std::fflush(nullptr);
  // Returns only on failure; on success the new program takes over this process and the line below
  // is not reached.
  execvp(launch_path_.c_str(), argv.data());
  return std::unexpected(std::string("the program could not restart: ") + std::strerror(errno));
}

// Starts the drain handler on the runtime and turns the main loop until it finishes or
// exit_drain_deadline passes, whichever is first. The loop has to turn because the work being
// drained may post to the main thread.
void Core::drain_work_in_progress() {
  if (!handlers_.drain) return;
  // The flag is shared, not a plain local, because after a missed deadline the task may still set
  // it when this function has returned. The timer's flag is shared for the same reason.
  auto drained = std::make_shared<std::atomic<bool>>(false);
  // The coroutine gets its values as parameters, which are copied into its frame. Captures would
  // live in the lambda object, which is gone at the end of this statement, while the task is still
  // running.
  runtime::spawn_detached(*runtime, [](ExitDrain drain, AppHandle app,
                                       std::shared_ptr<std::atomic<bool>> done) -> runtime::Task<> {
    co_await drain(std::move(app));
    done->store(true);
    // The loop below sleeps until something happens on the main context; without this wakeup it
    // could miss the flag and sleep on until the deadline.
    g_main_context_wakeup(nullptr);
  }(handlers_.drain, handle(), drained));
  auto expired = std::make_shared<std::atomic<bool>>(false);
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(exit_drain_deadline).count();
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(milliseconds), run_posted,
                     new std::function<void()>([expired] { expired->store(true); }), free_posted);
  while (!drained->load() && !expired->load()) g_main_context_iteration(nullptr, TRUE);
}

// Runtime threads may be waiting for the main thread, so the main loop keeps turning until every
// runtime thread has stopped.
void Core::stop_runtime() {
  // A plain local is enough here, as the thread that refers to it is joined before this function
  // returns.
  std::atomic<bool> stopped{false};
  // Shutdown blocks until the runtime has stopped, so it gets a thread of its own and leaves this
  // one free to serve the loop.
  std::thread stopper([&] {
    runtime->shutdown();
    stopped = true;
    g_main_context_wakeup(nullptr);
  });
  while (!stopped.load()) g_main_context_iteration(nullptr, TRUE);
  // The flag is set before the wakeup, so the thread may still be running when the loop above
  // ends.
  stopper.join();
}

// Runs in the first process for every launch. The first process's own command line starts the
// instance; one sent over by a later launch goes to the second_launch handler with that launch's
// arguments and working directory.
void Core::command_line(GApplicationCommandLine* command_line) {
  if (!g_application_command_line_get_is_remote(command_line)) {
    start_instance();
    return;
  }
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  // The strings are copied before the array that GLib allocated is freed.
  std::vector<std::string> launch_arguments(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  if (handlers_.second_launch) handlers_.second_launch(handle(), std::move(launch_arguments), cwd != nullptr ? cwd : "");
}

void Core::start_instance() {
  if (started_) return;
  // Set before anything can fail, because run() takes it as the sign that the desktop session was
  // reached.
  started_ = true;
  // The hold keeps the application running with no window open, so that it ends through
  // request_exit and not with its last window.
  g_application_hold(G_APPLICATION(application_));
  const auto& icon = context.icon;
  // Each row takes icon_size * 4 bytes, four per pixel: a 32-pixel icon would have rows of 128
  // bytes. The pixbuf refers to the pixels without copying them, so `context` must keep them for
  // as long as the icon is in use.
  auto* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, config::icon_size,
                                          config::icon_size, config::icon_size * 4, nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  // All windows exist before setup runs, so the handler can find them by label. The first one that
  // fails ends the start, and setup is then not called.
  for (const auto& spec : context.windows) {
    if (auto created = create_window(spec); !created) {
      std::cerr << "Pelmoranth could not start: " << created.error() << '\n';
      request_exit(1, false);
      return;
    }
  }
  if (handlers_.setup) {
    if (auto ready = handlers_.setup(handle()); !ready) {
      std::cerr << "Pelmoranth could not start: " << ready.error() << '\n';
      request_exit(1, false);
    }
  }
}

// The code and the restart flag are stored before the quit is posted, so run() finds them once the
// loop ends. Posting lets any thread call this, and the shared pointer keeps the Core alive until
// the quit has run. If it is called again before then, the later values win.
void Core::request_exit(int code, bool restart) {
  exit_code_ = code;
  restart_ = restart;
  auto self = shared_from_this();
  post([self] { g_application_quit(G_APPLICATION(self->application_)); });
}

// Made on first use and then kept, even after all windows have closed, so the scheme is registered
// once and later windows use the same context.
WebKitWebContext* Core::web_context() {
  if (web_context_ != nullptr) return web_context_;
  auto* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, web_process_memory_limit_mib);
  // This covers the network process, and has to come before the context is created to apply to the
  // process that serves it; the property on the next line covers the web processes.
  webkit_website_data_manager_set_memory_pressure_settings(memory);
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme_name(scheme);
  // Requests for the scheme come back to serve() with this Core as their data. Registration must
  // precede the first load, or WebKit would not know the address.
  webkit_web_context_register_uri_scheme(web_context_, scheme_name.c_str(), on_uri_scheme, as_data(this), nullptr);
  auto* security = webkit_web_context_get_security_manager(web_context_);
  // Pages of a custom scheme do not count as secure contexts by themselves, and web features
  // reserved for those would be missing.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_name.c_str());
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), as_data(this));
  }
  return web_context_;
}

// Tells the automation client the program's name and version, then offers a view through the
// create-web-view signal.
void Core::automation_started(WebKitAutomationSession* session) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, context.package.name.c_str());
  const auto& version = context.package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                      static_cast<guint64>(version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), as_data(this));
}

// Hands out the main window's existing view instead of making one; the answer is null once that
// window is gone.
WebKitWebView* Core::automation_view() {
  auto* main = find_window(config::main_window_label);
  return main != nullptr ? main->view : nullptr;
}

// Builds the record, the GTK window, the content manager and the view, in that order, then starts
// the page and enters the window in the tables. Must run on the main thread.
std::expected<void, std::string> Core::create_window(const config::WindowSpec& spec) {
  // A label is the key of windows_ and the address of events, so a second window with the same one
  // is refused before anything is created.
  if (find_window(spec.label) != nullptr) return std::unexpected("a window labelled \"" + spec.label + "\" already exists");
  // The record lives on the heap, so the raw pointers given to the signals below stay valid when
  // its owner is moved into windows_.
  auto window = std::make_unique<Window>();
  window->label = spec.label;
  window->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* gtk_window = GTK_WINDOW(window->widget);
  // The signal handlers look up the Core under this key, so it must be set before any of them can
  // run.
  g_object_set_data(G_OBJECT(window->widget), "pelmoranth-core", as_data(this));
  gtk_window_set_application(gtk_window, application_);
  gtk_window_set_title(gtk_window, spec.title.c_str());
  gtk_window_set_default_size(gtk_window, spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  window->fixed_size = !spec.resizable;
  // For a fixed size these hints replace the minimum set above, so the order of the two steps
  // matters.
  if (window->fixed_size) set_window_size(*window, spec.width, spec.height);
  gtk_window_set_decorated(gtk_window, spec.decorated ? TRUE : FALSE);
  gtk_window_set_deletable(gtk_window, spec.closable ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(gtk_window, spec.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(gtk_window, spec.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_keep_above(gtk_window, spec.always_on_top ? TRUE : FALSE);
  gtk_window_set_focus_on_map(gtk_window, spec.focused ? TRUE : FALSE);
  gtk_window_set_accept_focus(gtk_window, spec.focused ? TRUE : FALSE);
  if (spec.centered) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  if (spec.transparent) {
    // Without an alpha visual, as on a screen that is not composited, the window keeps its normal
    // one. The visual has to be chosen before the window is realized.
    if (auto* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window->widget)); visual != nullptr) {
      gtk_widget_set_visual(window->widget, visual);
    }
    gtk_widget_set_app_paintable(window->widget, TRUE);
  }

  window->content = webkit_user_content_manager_new();
  // The script is added before the page loads and runs at document start, so the page's own
  // scripts already find the bridge. The null lists mean no address is left out.
  auto* script = webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(window->content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(window->content, "shell", nullptr);
  g_signal_connect(window->content, "script-message-with-reply-received::shell", G_CALLBACK(on_script_message),
                   as_data(window.get()));

  // Every view after the first shares the first one's web process.
  auto* related = windows_.empty() ? nullptr : windows_.begin()->second->view;
  auto* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // With the cache off, going back loads a page anew and does not revive a suspended document
  // whose listeners page_committed has already removed.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  GObject* view = nullptr;
  // A related view takes its web context from the view it is related to, so only the branch for
  // the first view names one.
  if (related != nullptr) {
    view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                 window->content, "settings", settings, "is-controlled-by-automation",
                                 automation_ ? TRUE : FALSE, nullptr));
  } else {
    view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager",
                                 window->content, "settings", settings, "is-controlled-by-automation",
                                 automation_ ? TRUE : FALSE, nullptr));
  }
  g_object_unref(settings);
  window->view = WEBKIT_WEB_VIEW(view);
  if (spec.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(window->view, &clear);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), as_data(window.get()));
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), as_data(window.get()));
  // The container takes over the new view's floating reference and so owns the view; the content
  // manager's reference stays with the record and is released in window_destroyed.
  gtk_container_add(GTK_CONTAINER(window->widget), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect(window->widget, "delete-event", G_CALLBACK(on_delete_event), as_data(window.get()));
  g_signal_connect(window->widget, "destroy", G_CALLBACK(on_destroy), as_data(window.get()));

  const auto uri = std::string(origin_prefix) + spec.page;
  webkit_web_view_load_uri(window->view, uri.c_str());
  // Loading does not depend on visibility: a window that starts hidden already has its page
  // running when it is shown.
  if (spec.visible) gtk_widget_show(window->widget);
  {
    // Runtime threads check labels in emit() and listen(), so these are kept in a set of their own
    // under the lock; windows_ has no lock and is left to the main thread.
    std::lock_guard lock(tables_mutex_);
    window_labels_.insert(spec.label);
  }
  windows_.emplace(spec.label, std::move(window));
  return {};
}

// The pointer is borrowed and holds only until the window is destroyed. Code that waits for a
// later turn of the loop should keep the label and look it up again, as deliver() does.
Window* Core::find_window(std::string_view label) {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

std::expected<Window*, std::string> Core::require_window(std::string_view label) {
  if (auto* window = find_window(label)) return window;
  return std::unexpected("no window is labelled \"" + std::string(label) + "\"");
}

// Has three outcomes: an error when no display is open, an empty value when there is no monitor,
// and otherwise the area free of panels and docks.
std::expected<std::optional<WorkArea>, std::string> Core::primary_work_area() {
  auto* display = gdk_display_get_default();
  if (display == nullptr) return std::unexpected(std::string("no display is open"));
  auto* monitor = gdk_display_get_primary_monitor(display);
  // A display may name no primary monitor; the first one then stands in.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::optional<WorkArea>{};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK measures in scaled units and the result is in device pixels: at scale 2, an area of 1280
  // by 773 at y 27 becomes 2560 by 1546 at y 54.
  return std::optional<WorkArea>{WorkArea{.scale = static_cast<double>(scale),
                                          .x = area.x * scale,
                                          .y = area.y * scale,
                                          .width = area.width * scale,
                                          .height = area.height * scale}};
}

// The handlers receive the same event in turn, so each sees and may change what earlier ones
// decided; the value left after the last one counts. With no handlers the window closes.
void Core::close_request(Window& window, bool& prevent) {
  WindowEvent event{.window_label = window.label, .kind = WindowEventKind::CloseRequested, .prevent_close = false};
  for (auto& handler : handlers_.window_events) handler(handle(), event);
  prevent = event.prevent_close;
}

void Core::window_destroyed(Window& window) {
  // Copied, because the record that holds the label is deleted at the end while the label is still
  // needed.
  const std::string label = window.label;
  {
    // The tables are cleared first, so a handler that emits to this window gets an error. The lock
    // ends before the handlers run, since emit() and listen() take it too and would deadlock.
    std::lock_guard lock(tables_mutex_);
    window_labels_.erase(label);
    std::erase_if(page_listeners_, [&](const PageListener& listener) { return listener.window_label == label; });
  }
  WindowEvent event{.window_label = label, .kind = WindowEventKind::Destroyed, .prevent_close = false};
  for (auto& handler : handlers_.window_events) handler(handle(), event);
  // The view and its content manager may outlive the window's record; nothing may reach it after.
  g_signal_handlers_disconnect_by_data(window.content, &window);
  g_signal_handlers_disconnect_by_data(window.view, &window);
  g_object_unref(window.content);
  // Deletes the record, so `window` is a dangling reference from here on.
  windows_.erase(label);
}

// A new document starts with no listeners: the old page's callbacks are gone.
void Core::page_committed(Window& window) {
  std::lock_guard lock(tables_mutex_);
  std::erase_if(page_listeners_, [&](const PageListener& listener) { return listener.window_label == window.label; });
}

// Answers every message through one Responder: refusals at once, granted calls whenever their
// command finishes. Checks run from the cheapest to the permission check, and nothing is
// dispatched before that has passed.
void Core::page_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  // The answer may come long after this signal returns, so the script context and the reply are
  // both kept by a reference. `send` gives both back and must therefore run just once per message.
  auto* js_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  auto self = shared_from_this();
  Responder responder([self, js_context, reply](bool ok, nlohmann::json answer) {
    auto send = [js_context, reply, ok, answer = std::move(answer)] {
      // Success carries "value" and failure "error": resolving with 7 sends {"ok":true,"value":7}.
      nlohmann::json message{{"ok", ok}, {ok ? "value" : "error", answer}};
      // Text from a command may hold bytes that are not UTF-8; they are replaced, where the
      // default handling would throw.
      const auto text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      auto* reply_value = jsc_value_new_from_json(js_context, text.c_str());
      webkit_script_message_reply_return_value(reply, reply_value);
      g_object_unref(reply_value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js_context);
    };
    // WebKit and its script values belong to the main thread, so an answer from a runtime thread
    // is posted there.
    if (self->on_main_thread()) {
      send();
    } else {
      self->post(std::move(send));
    }
  });

  // Messages can still arrive after the main run has ended, because the drain and the runtime's
  // stop keep turning the loop.
  if (closing_.load()) {
    responder.reject("Pelmoranth is quitting");
    return;
  }
  // With exceptions turned off, text that does not parse gives a discarded value, which fails the
  // is_object test below.
  const auto message = nlohmann::json::parse(json_text_of(value), nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    responder.reject("the page sent a message that is not a command call");
    return;
  }
  Invocation call{.command = message["cmd"].get<std::string>(),
                  .arguments = message.value("args", nlohmann::json::object()),
                  .window_label = window.label,
                  .app = handle(),
                  .responder = responder};
  // The caller is described by what the shell knows, the window's label and the view's current
  // address, and by nothing the message says of itself.
  const config::Caller caller{.window_label = window.label,
                              .from_application_origin = is_application_page(webkit_web_view_get_uri(window.view))};
  if (auto allowed = config::check_page_call(context.permissions, caller, call.command, call.arguments); !allowed) {
    responder.reject(allowed.error());
    return;
  }
  // The prefix decides who serves the call: the shell's own operations carry it, and all others go
  // to the application's commands, where a false result means the name is unknown.
  if (call.command.starts_with("plugin:")) {
    handle_shell_operation(call);
    return;
  }
  if (!handlers_.commands || !handlers_.commands(call)) responder.reject("command " + call.command + " not found");
}

void Core::handle_shell_operation(const Invocation& call) {
  if (call.command == config::event_listen_command) return page_listen(call);
  if (call.command == config::event_unlisten_command) return page_unlisten(call);
  if (call.command == config::event_emit_command) return page_emit(call);
  // Without a link opener the command is treated like an unknown one and falls through to the
  // rejection.
  if (call.command == config::open_url_command && handlers_.link_opener) return page_open_url(call);
  call.responder.reject("command " + call.command + " not found");
}

void Core::page_listen(const Invocation& call) {
  const auto& args = call.arguments;
  // The contains test has to come first: reading a missing key of a constant JSON object is
  // undefined. It is also false for arguments that are not an object at all.
  if (!args.contains("event") || !args["event"].is_string() || !valid_event_name(args["event"].get<std::string>())) {
    return call.responder.reject("listening needs a valid event name");
  }
  if (!args.contains("handler") || !args["handler"].is_number()) {
    return call.responder.reject("listening needs the number of a registered callback");
  }
  std::uint64_t event_id = 0;
  {
    std::lock_guard lock(tables_mutex_);
    // Number and entry are made under one lock, so two pages listening together cannot share an
    // id. If the next id is 7, this listener gets 7 and the following one 8.
    event_id = next_event_id_++;
    page_listeners_.push_back(PageListener{.event_id = event_id,
                                           .window_label = call.window_label,
                                           .event = args["event"].get<std::string>(),
                                           .handler = args["handler"].get<double>()});
  }
  call.responder.resolve(event_id);
}

void Core::page_unlisten(const Invocation& call) {
  const auto& args = call.arguments;
  // Negative numbers, fractions and text fail this test, so the conversion below cannot go wrong.
  if (!args.contains("eventId") || !args["eventId"].is_number_unsigned()) {
    return call.responder.reject("unlistening needs the event id that listening answered");
  }
  const auto event_id = args["eventId"].get<std::uint64_t>();
  {
    std::lock_guard lock(tables_mutex_);
    // The window must match as well as the id, so one page cannot remove another's listener. An id
    // that is unknown or already removed changes nothing and still resolves.
    std::erase_if(page_listeners_, [&](const PageListener& listener) {
      return listener.event_id == event_id && listener.window_label == call.window_label;
    });
  }
  call.responder.resolve(nullptr);
}

// The listeners of the backend run on the runtime, in the task that carries the page's emit; the
// page's promise settles once they have run.
void Core::page_emit(const Invocation& call) {
  const auto& args = call.arguments;
  if (!args.contains("event") || !args["event"].is_string()) return call.responder.reject("emitting needs an event name");
  const auto event = args["event"].get<std::string>();
  if (auto allowed = config::check_page_emit(context.permissions, call.window_label, event); !allowed) {
    return call.responder.reject(allowed.error());
  }
  // A missing payload becomes JSON null, so handlers always receive valid JSON text.
  const auto payload = args.value("payload", nlohmann::json()).dump();
  std::vector<runtime::PageEventHandler> handlers;
  {
    // Matching handlers are copied under the lock and called without it, so a handler may itself
    // call listen() or emit().
    std::lock_guard lock(tables_mutex_);
    for (const auto& listener : backend_listeners_) {
      if (listener.window_label == call.window_label && listener.event == event) handlers.push_back(listener.handler);
    }
  }
  auto self = shared_from_this();
  boost::asio::post(runtime->executor(), [self, handlers = std::move(handlers), event, payload,
                                          responder = call.responder] {
    for (const auto& handler : handlers) handler(payload);
    // After the backend's handlers, the event goes to the listening pages of every window, the
    // sender's own included.
    if (auto delivered = self->emit(event, payload, runtime::AllPages{}); !delivered) {
      responder.reject(delivered.error());
      return;
    }
    responder.resolve(nullptr);
  });
}

// Reached only with a link opener in place, as handle_shell_operation tests for it. Failure
// rejects with the opener's text, success resolves with null.
void Core::page_open_url(const Invocation& call) {
  // The permission check has already held the address against the grant's scope.
  if (auto opened = call.app.open_url(call.arguments["url"].get<std::string>()); !opened) {
    return call.responder.reject(opened.error());
  }
  call.responder.resolve(nullptr);
}

// Can be called from any thread. Success means that deliveries were queued, not that a page has
// received them; a known window with no listener for the event is a success too.
std::expected<void, std::string> Core::emit(std::string_view event, std::string_view payload_json,
                                            const runtime::EventTarget& target) {
  // Each page parses this text with JSON.parse; checking it once here gives the error to the
  // sender and spares every listener a failing script.
  if (!nlohmann::json::accept(payload_json)) {
    return std::unexpected("the payload of the event \"" + std::string(event) + "\" is not JSON");
  }
  // Null here means that the event is meant for all pages.
  const auto* label = std::get_if<runtime::WindowLabel>(&target);
  std::vector<PageListener> targets;
  {
    std::lock_guard lock(tables_mutex_);
    if (label != nullptr && !window_labels_.contains(label->label)) {
      return std::unexpected("no window is labelled \"" + label->label + "\"");
    }
    for (const auto& listener : page_listeners_) {
      if (listener.event == event && (label == nullptr || listener.window_label == label->label)) {
        targets.push_back(listener);
      }
    }
  }
  for (const auto& listener : targets) deliver(listener, std::string(event), std::string(payload_json));
  return {};
}

// The payload travels as an argument of the called function, never as part of its source text.
void Core::deliver(const PageListener& listener, std::string event, std::string payload_json) {
  auto self = shared_from_this();
  post([self, listener, event = std::move(event), payload = std::move(payload_json)] {
    // The window may have closed between the emit and this turn of the loop; its event is then
    // dropped without an error.
    auto* window = self->find_window(listener.window_label);
    if (window == nullptr) return;
    GVariantDict call_arguments;
    g_variant_dict_init(&call_arguments, nullptr);
    g_variant_dict_insert_value(&call_arguments, "handler", g_variant_new_double(listener.handler));
    g_variant_dict_insert_value(&call_arguments, "eventName", g_variant_new_string(event.c_str()));
    // Script numbers are doubles, which hold whole numbers exactly up to 2 to the power 53, so the
    // id arrives unchanged up to there.
    g_variant_dict_insert_value(&call_arguments, "eventId", g_variant_new_double(static_cast<double>(listener.event_id)));
    g_variant_dict_insert_value(&call_arguments, "payload", g_variant_new_string(payload.c_str()));
    static constexpr std::string_view body =
        "window.__shell.runCallback(handler, {event: eventName, id: eventId, payload: JSON.parse(payload)});";
    webkit_web_view_call_async_javascript_function(window->view, body.data(), static_cast<gssize>(body.size()),
                                                   g_variant_dict_end(&call_arguments), nullptr, nullptr, nullptr,
                                                   finish_javascript_call, nullptr);
  });
}

// Registered handlers are called by page_emit on a runtime thread, in the order they were added,
// and must not count on being on the main thread. A handler added twice runs twice.
std::expected<void, std::string> Core::listen(std::string_view window_label, std::string_view event,
                                              runtime::PageEventHandler handler) {
  std::lock_guard lock(tables_mutex_);
  if (!window_labels_.contains(window_label)) {
    return std::unexpected("no window is labelled \"" + std::string(window_label) + "\"");
  }
  backend_listeners_.push_back(BackendListener{
      .window_label = std::string(window_label), .event = std::string(event), .handler = std::move(handler)});
  return {};
}

// Answers each request with a file compiled into the program or a not-found error; both ways
// finish the request before returning.
void Core::serve(WebKitURISchemeRequest* request) {
  const auto* uri = webkit_uri_scheme_request_get_uri(request);
  auto served = is_application_page(uri)
                    ? config::serve_embedded_file(context.assets, webkit_uri_scheme_request_get_path(request))
                    : std::unexpected(std::string("the application serves only its own origin"));
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes are copied, so the stream does not depend on `served`, which ends with this
  // function. Each object holds its own reference to the one before it, hence the releases along
  // the way.
  auto* bytes = g_bytes_new(served->body.data(), served->body.size());
  auto* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!served->content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy.c_str());
  }
  // The response takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace pelmoranth::shell
