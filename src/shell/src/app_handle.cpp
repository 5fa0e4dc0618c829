/*
 * Forwards what callers ask of an AppHandle to the shared Core, and moves to the main thread
 * wherever a GTK window is touched. Calls that name a window by label share one helper, which
 * looks the window up and acts on it within the same piece of main-thread work. Responder carries
 * a command's answer and lets just the first one through. ShellBuilder gathers the program's
 * handlers and hands them to a new Core when run is called, so they must be set before that.
 */
#include <algorithm>
#include <cmath>
#include <iostream>

#include "core.hpp"

namespace pelmoranth::shell {
namespace {

// Takes ownership of `error`: the message is copied out before the error is freed, so the caller
// must not touch it afterwards. A null error gives "unknown error".
std::string error_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Runs `act` on the main thread with the window labelled `label`, or answers that it is missing.
template <typename Act>
std::expected<void, std::string> with_window(const AppHandle& app, Core& core, std::string_view label, Act act) {
  // The lambda captures by reference, which holds because run_on_main hands back the lambda's
  // result, so this frame is still alive while `act` runs.
  return app.run_on_main([&]() -> std::expected<void, std::string> {
    auto window = core.require_window(label);
    if (!window) return std::unexpected(window.error());
    return act(**window);
  });
}

}  // namespace

runtime::ServiceRegistry& AppHandle::registry() const { return *core_->registry; }

runtime::AppHandle AppHandle::services() const {
  // The two event interfaces are aliasing pointers: each points at the Core's base class but
  // shares ownership with core_, so a service that keeps one of them also keeps the Core alive.
  return runtime::AppHandle{.runtime = core_->runtime,
                            .registry = core_->registry,
                            .events = std::shared_ptr<runtime::EventEmitter>(core_, core_.get()),
                            .page_events = std::shared_ptr<runtime::PageEventSource>(core_, core_.get())};
}
runtime::Runtime& AppHandle::runtime() const { return *core_->runtime; }
runtime::EventEmitter& AppHandle::emitter() const { return *core_; }
runtime::PageEventSource& AppHandle::page_events() const { return *core_; }
const config::ApplicationContext& AppHandle::context() const { return core_->context; }
std::span<const std::string> AppHandle::arguments() const { return core_->arguments; }
std::span<const std::string> AppHandle::login_arguments() const { return core_->login_arguments(); }

// Only builds the path, the user's data folder followed by the program's identifier; it does not
// create the folder, so a caller about to write there must not assume it exists.
std::expected<std::filesystem::path, std::string> AppHandle::app_data_dir() const {
  const gchar* base = g_get_user_data_dir();
  if (base == nullptr || *base == '\0') return std::unexpected(std::string("the user's data folder is not known"));
  return std::filesystem::path(base) / core_->context.identifier;
}

void AppHandle::post_to_main(std::function<void()> work) const { core_->post(std::move(work)); }
bool AppHandle::on_main_thread() const { return core_->on_main_thread(); }

std::expected<void, std::string> AppHandle::create_window(const config::WindowSpec& spec) const {
  return run_on_main([&] { return core_->create_window(spec); });
}

bool AppHandle::has_window(std::string_view label) const {
  return run_on_main([&] { return core_->find_window(label) != nullptr; });
}

std::expected<void, std::string> AppHandle::show_window(std::string_view label) const {
  return with_window(*this, *core_, label, [](Window& window) -> std::expected<void, std::string> {
    gtk_widget_show(window.widget);
    return {};
  });
}

std::expected<void, std::string> AppHandle::focus_window(std::string_view label) const {
  // Presenting the window brings it forward; the keyboard focus is then put on the web view, so
  // that typing reaches the page rather than the window around it.
  return with_window(*this, *core_, label, [](Window& window) -> std::expected<void, std::string> {
    gtk_window_present(GTK_WINDOW(window.widget));
    gtk_widget_grab_focus(GTK_WIDGET(window.view));
    return {};
  });
}

std::expected<void, std::string> AppHandle::hide_window(std::string_view label) const {
  return with_window(*this, *core_, label, [](Window& window) -> std::expected<void, std::string> {
    gtk_widget_hide(window.widget);
    return {};
  });
}

std::expected<void, std::string> AppHandle::show_window_inactive(std::string_view label) const {
  return with_window(*this, *core_, label, [](Window& window) -> std::expected<void, std::string> {
    // Unlike focus_window, this neither presents the window nor grabs the focus. The keep-above
    // hint is set before the window shows, and hide_window does not clear it.
    gtk_window_set_keep_above(GTK_WINDOW(window.widget), TRUE);
    gtk_widget_show(window.widget);
    // The GDK window exists only once the widget is realized, hence the null check; there is
    // nothing to raise without it.
    if (auto* gdk_window = gtk_widget_get_window(window.widget)) gdk_window_raise(gdk_window);
    return {};
  });
}

std::expected<void, std::string> AppHandle::set_inner_size(std::string_view label, int width, int height) const {
  return with_window(*this, *core_, label, [&](Window& window) -> std::expected<void, std::string> {
    // The size is checked after the label has been looked up, so a call with both an unknown label
    // and a width of 0 reports the missing window.
    if (width <= 0 || height <= 0) return std::unexpected(std::string("a window size must be positive"));
    set_window_size(window, width, height);
    return {};
  });
}

std::expected<void, std::string> AppHandle::set_outer_position(std::string_view label, int x, int y) const {
  return with_window(*this, *core_, label, [&](Window& window) -> std::expected<void, std::string> {
    // GTK places windows in logical pixels; the scale factor is a whole number here.
    const int scale = std::max(1, gtk_widget_get_scale_factor(window.widget));
    // Integer division drops the remainder toward zero: at scale 2, x = 301 becomes 150 and x = -3
    // becomes -1.
    gtk_window_move(GTK_WINDOW(window.widget), x / scale, y / scale);
    return {};
  });
}

std::expected<std::optional<WorkArea>, std::string> AppHandle::primary_work_area() const {
  return run_on_main([&] { return core_->primary_work_area(); });
}

std::expected<void, std::string> AppHandle::open_url(const std::string& url) const {
  // Whoever asks, only the addresses the link opener's grant names ever reach the system.
  const auto& grants = core_->context.permissions.grants;
  // The comparison is on the exact text, with no prefix match or normalizing: an address with a
  // trailing slash does not match a scope entry without one. With no grant for the command,
  // nothing opens.
  const bool in_scope = std::ranges::any_of(grants, [&](const config::Grant& grant) {
    return grant.command == config::open_url_command && std::ranges::find(grant.url_scope, url) != grant.url_scope.end();
  });
  if (!in_scope) return std::unexpected("the address " + url + " is not one the program opens");
  GError* error = nullptr;
  // On failure GLib fills `error`, and error_text both reads and frees it. This call runs on
  // whichever thread the caller is on.
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error) == FALSE) {
    return std::unexpected("the address could not be opened: " + error_text(error));
  }
  return {};
}

void AppHandle::exit(int code) const { core_->request_exit(code, false); }
void AppHandle::request_restart() const { core_->request_exit(0, true); }

// Shared by all copies of a Responder. Whoever first flips `answered` from false to true gets to
// send, so a second resolve or reject is silently dropped, even when two threads race. If the last
// copy goes with no answer given, the destructor sends a failure, so the asking page is not left
// waiting.
struct Responder::State {
  std::function<void(bool, nlohmann::json)> send;
  std::atomic<bool> answered{false};

  ~State() {
    if (!answered.exchange(true)) send(false, "the command ended without an answer");
  }
};

Responder::Responder(std::function<void(bool ok, nlohmann::json value)> send)
    : state_(std::make_shared<State>()) {
  state_->send = std::move(send);
}

void Responder::resolve(nlohmann::json value) const {
  if (state_ && !state_->answered.exchange(true)) state_->send(true, std::move(value));
}

void Responder::reject(nlohmann::json error) const {
  if (state_ && !state_->answered.exchange(true)) state_->send(false, std::move(error));
}

ShellBuilder& ShellBuilder::single_instance(SecondLaunchHandler on_second_launch) {
  handlers_.second_launch = std::move(on_second_launch);
  return *this;
}

ShellBuilder& ShellBuilder::link_opener() {
  handlers_.link_opener = true;
  return *this;
}

ShellBuilder& ShellBuilder::launch_at_login(std::vector<std::string> login_arguments) {
  handlers_.login_arguments = std::move(login_arguments);
  return *this;
}

ShellBuilder& ShellBuilder::setup(StartupHook hook) {
  handlers_.setup = std::move(hook);
  return *this;
}

ShellBuilder& ShellBuilder::on_window_event(WindowEventHandler handler) {
  // Window event handlers add up and keep the order they were registered in; the builder's other
  // setters replace what an earlier call stored.
  handlers_.window_events.push_back(std::move(handler));
  return *this;
}

ShellBuilder& ShellBuilder::command_handler(CommandHandler handler) {
  handlers_.commands = std::move(handler);
  return *this;
}

ShellBuilder& ShellBuilder::before_exit(ExitDrain drain) {
  handlers_.drain = std::move(drain);
  return *this;
}

std::expected<int, std::string> ShellBuilder::run(config::ApplicationContext context, int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  // The handlers are moved out of the builder, so it is spent after one run. The arguments were
  // copied into strings first, and the Core does not depend on argv.
  auto core = std::make_shared<Core>(std::move(context), std::move(arguments), std::move(handlers_));
  return core->run();
}

}  // namespace pelmoranth::shell
