#include "windows.hpp"

#include <algorithm>
#include <utility>

#include "application.hpp"
#include "automation.hpp"
#include "glib_support.hpp"
#include "runtime/diagnostics.hpp"
#include "scheme.hpp"

namespace pelmoranth::shell {
namespace {

// Memory limit of the shared web process and the network process: as they near it, WebKit has
// them free what they can (decoded images, caches, garbage). WebKit applies it only while its
// memory monitor runs (WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR unset): the monitor's thread wakes
// about twelve times a minute to read the system's memory figures, and each process checks its own
// use every poll interval: the price of web and network processes that stay bounded over weeks of
// reminders, whatever WebKit keeps decoded or cached meanwhile.
constexpr std::size_t web_process_memory_limit_mib = 150;
// Each check reads the whole of /proc/self/smaps (about a megabyte of text, 20 to 45 ms of the web
// process's main thread): at WebKit's default of half a minute those reads were most of what the
// program spent at rest. Reminders come at most every 45 minutes, so growth is still caught long
// before the next one.
constexpr double memory_poll_interval_seconds = 300;
// The shares of the limit from which a process frees what it can, and then all it can. WebKit's own
// (a third and a half) lie below what the dashboard needs at rest, which would have the web process
// collect all its garbage every half minute while the program idles.
constexpr double conservative_memory_share = 0.8;
constexpr double strict_memory_share = 0.9;

// The pages are built in and keep nothing in the browser: an ephemeral store keeps WebKit from
// writing caches and databases of its own beside the user's records.
WebKitWebContext* new_web_context(WebKitMemoryPressureSettings* memory) {
  auto* website_data = webkit_website_data_manager_new_ephemeral();
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", website_data,
                                      "memory-pressure-settings", memory, nullptr));
  g_object_unref(website_data);
  return context;
}

Application& application_of(GtkWidget* widget) {
  return *from_data<Application>(g_object_get_data(G_OBJECT(widget), "pelmoranth-application"));
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = from_data<Window>(data);
  bool prevent = false;
  application_of(window->widget).close_request(*window, prevent);
  return prevent ? TRUE : FALSE;
}

void on_destroy(GtkWidget* widget, gpointer data) {
  application_of(widget).window_destroyed(*from_data<Window>(data));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const auto* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Pages go only to the application's own pages (an address the table lacks would show WebKit's
  // error document in its place) and never open windows of their own.
  const auto& assets = from_data<Application>(data)->context.assets;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      !is_embedded_page_address(assets, uri)) {
    webkit_policy_decision_ignore(decision);
  } else {
    webkit_policy_decision_use(decision);
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return TRUE;
}

// No page may open a dialog: the reminder page's window is hidden most of the time, where nobody
// could see or answer one, and both pages share one web process, which a dialog holds. So an alert
// closes at once, a confirmation is declined and a prompt answers nothing; a page may always be
// left.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  const auto kind = webkit_script_dialog_get_dialog_type(dialog);
  if (kind == WEBKIT_SCRIPT_DIALOG_CONFIRM || kind == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, kind != WEBKIT_SCRIPT_DIALOG_CONFIRM);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = from_data<Window>(data);
  if (event == WEBKIT_LOAD_COMMITTED) application_of(window->widget).bridge.page_committed(*window);
  if (event == WEBKIT_LOAD_FINISHED && !window->first_page_loaded) {
    window->first_page_loaded = true;
    application_of(window->widget).windows.load_waiting_pages();
  }
}

void load_waiting_page(Window& window) {
  if (window.waiting_page.empty()) return;
  const auto uri = std::exchange(window.waiting_page, {});
  webkit_web_view_load_uri(window.view, uri.c_str());
}

// A window shown before its turn loads its page at once.
void on_show(GtkWidget*, gpointer data) {
  load_waiting_page(*from_data<Window>(data));
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                   gpointer data) {
  runtime::write_error_line("the page of the window \"" + from_data<Window>(data)->label +
                            "\" stopped; reloading it");
  webkit_web_view_reload(view);
  return TRUE;
}

// A screen without a compositor shows a transparent window's clear pixels as black: there the
// view paints the pages' own canvas colour, and only a composited screen sees through it.
void paint_transparent_background(WebKitWebView* view) {
  constexpr GdkRGBA clear{0, 0, 0, 0};
  constexpr GdkRGBA canvas{0xF3 / 255.0, 0xF8 / 255.0, 0xF4 / 255.0, 1};
  const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(view)));
  webkit_web_view_set_background_color(view, composited ? &clear : &canvas);
}

void on_composited_changed(GdkScreen*, gpointer view) {
  paint_transparent_background(WEBKIT_WEB_VIEW(view));
}

void apply_window_spec(Window& window, const config::WindowSpec& spec) {
  auto* gtk_window = GTK_WINDOW(window.widget);
  gtk_window_set_title(gtk_window, spec.title.c_str());
  gtk_window_set_default_size(gtk_window, spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  window.fixed_size = !spec.resizable;
  if (window.fixed_size) set_window_size(window, spec.width, spec.height);
  gtk_window_set_decorated(gtk_window, spec.decorated ? TRUE : FALSE);
  gtk_window_set_deletable(gtk_window, spec.closable ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(gtk_window, spec.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(gtk_window, spec.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_keep_above(gtk_window, spec.always_on_top ? TRUE : FALSE);
  gtk_window_set_focus_on_map(gtk_window, spec.focused ? TRUE : FALSE);
  gtk_window_set_accept_focus(gtk_window, spec.focused ? TRUE : FALSE);
  if (spec.centered) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  if (spec.transparent) {
    if (auto* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window.widget));
        visual != nullptr) {
      gtk_widget_set_visual(window.widget, visual);
    }
    gtk_widget_set_app_paintable(window.widget, TRUE);
  }
}

}  // namespace

// GTK sizes a non-resizable window from its content's request, which a web view does not give;
// fixed minimum and maximum sizes keep the user from resizing it and let the program do so.
void set_window_size(Window& window, int width, int height) {
  auto* gtk_window = GTK_WINDOW(window.widget);
  if (window.fixed_size) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(
        gtk_window, nullptr, &hints,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_resize(gtk_window, width, height);
}

PageDocument current_document(const Window& window) {
  return PageDocument{.window_label = window.label, .number = window.committed_documents};
}

std::expected<std::optional<WorkArea>, std::string> primary_work_area() {
  auto* display = gdk_display_get_default();
  if (display == nullptr) return std::unexpected(std::string("no display is open"));
  auto* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::optional<WorkArea>{};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return std::optional<WorkArea>{WorkArea{.scale = static_cast<double>(scale),
                                          .x = area.x * scale,
                                          .y = area.y * scale,
                                          .width = area.width * scale,
                                          .height = area.height * scale}};
}

Windows::~Windows() {
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

WebKitWebContext* Windows::web_context() {
  if (web_context_ != nullptr) return web_context_;
  auto* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, web_process_memory_limit_mib);
  // WebKit refuses a conservative share at or above the strict one, whose default is 0.5: the
  // strict share goes first.
  webkit_memory_pressure_settings_set_strict_threshold(memory, strict_memory_share);
  webkit_memory_pressure_settings_set_conservative_threshold(memory, conservative_memory_share);
  webkit_memory_pressure_settings_set_poll_interval(memory, memory_poll_interval_seconds);
  if (webkit_memory_pressure_settings_get_strict_threshold(memory) != strict_memory_share ||
      webkit_memory_pressure_settings_get_conservative_threshold(memory) !=
          conservative_memory_share) {
    runtime::write_error_line("WebKit refused the web process's memory thresholds");
  }
  webkit_website_data_manager_set_memory_pressure_settings(memory);
  web_context_ = new_web_context(memory);
  webkit_memory_pressure_settings_free(memory);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_application_scheme(web_context_, app_);
  if (app_.automation()) allow_automation(web_context_, app_);
  return web_context_;
}

WebKitWebView* Windows::create_view(const config::WindowSpec& spec, Window& window) {
  // Every view after the first shares the first one's web process.
  auto* related = windows_.empty() ? nullptr : windows_.begin()->second->view;
  auto* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  const gboolean automated = app_.automation() ? TRUE : FALSE;
  GObject* view = nullptr;
  if (related != nullptr) {
    // A related view takes its automation from the view it is related to.
    view =
        G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                              window.content, "settings", settings, nullptr));
  } else {
    view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                 "user-content-manager", window.content, "settings", settings,
                                 "is-controlled-by-automation", automated, nullptr));
  }
  g_object_unref(settings);
  if (spec.transparent) {
    paint_transparent_background(WEBKIT_WEB_VIEW(view));
    g_signal_connect_object(gtk_widget_get_screen(GTK_WIDGET(view)), "composited-changed",
                            G_CALLBACK(on_composited_changed), view, G_CONNECT_DEFAULT);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), as_data(&app_));
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), as_data(&window));
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   as_data(&window));
  return WEBKIT_WEB_VIEW(view);
}

std::expected<void, std::string> Windows::create(const config::WindowSpec& spec) {
  if (find(spec.label) != nullptr)
    return std::unexpected("a window labelled \"" + spec.label + "\" already exists");
  auto window = std::make_unique<Window>();
  window->label = spec.label;
  window->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_set_data(G_OBJECT(window->widget), "pelmoranth-application", as_data(&app_));
  gtk_window_set_application(GTK_WINDOW(window->widget), app_.gtk_application());
  apply_window_spec(*window, spec);

  window->content = webkit_user_content_manager_new();
  app_.bridge.install(*window);
  window->view = create_view(spec, *window);
  gtk_container_add(GTK_CONTAINER(window->widget), GTK_WIDGET(window->view));
  gtk_widget_show(GTK_WIDGET(window->view));
  g_signal_connect(window->widget, "delete-event", G_CALLBACK(on_delete_event),
                   as_data(window.get()));
  g_signal_connect(window->widget, "destroy", G_CALLBACK(on_destroy), as_data(window.get()));

  const auto uri = std::string(application_origin_prefix) + spec.page;
  // Every window's page runs in the one shared web process: while the first window's page is
  // still loading, a later page waits, so that the page the user is looking at paints first.
  if (first_page_loading()) {
    window->waiting_page = uri;
    g_signal_connect(window->widget, "show", G_CALLBACK(on_show), as_data(window.get()));
  } else {
    webkit_web_view_load_uri(window->view, uri.c_str());
  }
  if (spec.visible) gtk_widget_show(window->widget);
  app_.events.window_opened(spec.label);
  windows_.emplace(spec.label, std::move(window));
  return {};
}

bool Windows::first_page_loading() const {
  return std::ranges::any_of(windows_, [](const auto& entry) {
    return !entry.second->first_page_loaded && entry.second->waiting_page.empty();
  });
}

void Windows::load_waiting_pages() {
  for (auto& [label, window] : windows_) load_waiting_page(*window);
}

Window* Windows::find(std::string_view label) {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

Window* Windows::find(const WebKitWebView* view) {
  const auto found = std::ranges::find_if(
      windows_, [view](const auto& entry) { return entry.second->view == view; });
  return found == windows_.end() ? nullptr : found->second.get();
}

std::expected<Window*, std::string> Windows::require(std::string_view label) {
  if (auto* window = find(label)) return window;
  return std::unexpected("no window is labelled \"" + std::string(label) + "\"");
}

// The view and its content manager may outlive the window's record; nothing may reach it after.
void Windows::forget(Window& window) {
  g_signal_handlers_disconnect_by_data(window.content, &window);
  g_signal_handlers_disconnect_by_data(window.view, &window);
  g_object_unref(window.content);
  const std::string label = window.label;
  windows_.erase(label);
  if (!first_page_loading()) load_waiting_pages();
}

}  // namespace pelmoranth::shell
