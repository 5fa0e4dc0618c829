/*
 * Connects services, the tray and other callers to the one Application behind the shell. A
 * ShellHandle forwards to it, sending window work through run_on_main, while WeakShellHandle and
 * the services' bridge hold it weakly and lock it for a single use. A Responder carries one
 * command's answer back to the page and lets only the first answer through. ShellBuilder gathers
 * handlers, and its run hands them to a new Application and stays there until the event loop ends.
 */
#include <algorithm>

#include "application.hpp"
#include "glib_support.hpp"

namespace pelmoranth::shell {
namespace {

// Runs `act` on the main thread with the window labelled `label`, or answers that it is missing.
template <typename Act>
std::expected<void, std::string> with_window(const ShellHandle& app, Application& shell,
                                             std::string_view label, Act act) {
  // Lookup and act share one run on the main thread, so no other main-thread work can destroy the
  // window between them. Capturing by reference works because the result comes back through
  // run_on_main, so the lambda has finished before these locals go.
  return app.run_on_main([&]() -> std::expected<void, std::string> {
    auto window = shell.windows.require(label);
    if (!window) return std::unexpected(window.error());
    return act(**window);
  });
}

// Text that is not UTF-8 is replaced rather than thrown on: the page still gets an answer.
std::string json_text_of(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The page bridge as the services hold it. The shell owns the services (through its registry), so
// their bridge must not own the shell: it reaches it while it lives.
class ServicesPageBridge final : public runtime::EventEmitter, public runtime::PageEventSource {
 public:
  explicit ServicesPageBridge(std::weak_ptr<Application> app) : app_(std::move(app)) {}

  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json,
                                        const runtime::EventTarget& target) override {
    // The locked pointer keeps the Application alive until the call returns. A service that emits
    // after the shell has gone gets shell_ended as an error instead of touching a destroyed
    // object.
    const auto app = app_.lock();
    if (!app) return std::unexpected(std::string(shell_ended));
    return app->events.emit(event, payload_json, target);
  }

  std::expected<void, std::string> listen(std::string_view window_label, std::string_view event,
                                          runtime::PageEventHandler handler) override {
    const auto app = app_.lock();
    if (!app) return std::unexpected(std::string(shell_ended));
    return app->events.listen(window_label, event, std::move(handler));
  }

 private:
  std::weak_ptr<Application> app_;
};

}  // namespace

// The returned handle is a strong one and keeps the Application alive while it is held. A
// long-lived holder should therefore keep the weak handle and lock it again for each use, as the
// tray does.
std::expected<ShellHandle, std::string> WeakShellHandle::lock() const {
  auto app = app_.lock();
  if (!app) return std::unexpected(std::string(shell_ended));
  return ShellHandle(std::move(app));
}

// The reference points into the Application, as do those of the accessors below, so it must not be
// kept beyond the shell's life.
runtime::ServiceRegistry& ShellHandle::registry() const {
  return *app_->registry;
}

runtime::Services ShellHandle::services() const {
  // One object fills both roles, sending events and listening for them. It takes app_ as a weak
  // pointer, so a service that stores it does not prolong the shell's life.
  auto bridge = std::make_shared<ServicesPageBridge>(app_);
  return runtime::Services{.runtime = app_->runtime, .events = bridge, .page_events = bridge};
}
runtime::Runtime& ShellHandle::runtime() const {
  return *app_->runtime;
}
runtime::EventEmitter& ShellHandle::emitter() const {
  return app_->events;
}
runtime::PageEventSource& ShellHandle::page_events() const {
  return app_->events;
}
const config::ApplicationContext& ShellHandle::context() const {
  return app_->context;
}
std::span<const std::string> ShellHandle::arguments() const {
  return app_->arguments;
}
std::span<const std::string> ShellHandle::login_arguments() const {
  return app_->login_arguments();
}

// Only the path is built; no folder is created here. With a base of /home/me/.local/share and the
// identifier notes, the answer is /home/me/.local/share/notes.
std::expected<std::filesystem::path, std::string> ShellHandle::app_data_dir() const {
  const gchar* base = g_get_user_data_dir();
  if (base == nullptr || *base == '\0')
    return std::unexpected(std::string("the user's data folder is not known"));
  return std::filesystem::path(base) / app_->context.identifier;
}

void ShellHandle::post_to_main(std::function<void()> work) const {
  app_->post(std::move(work));
}
bool ShellHandle::on_main_thread() const {
  return app_->on_main_thread();
}

std::expected<void, std::string> ShellHandle::create_window(const config::WindowSpec& spec) const {
  return run_on_main([&] { return app_->windows.create(spec); });
}

// The answer describes the moment of the lookup: for a caller on another thread the window may
// have gone by the time it is read. Code that acts on a window should use the methods that look up
// and act in one step.
bool ShellHandle::has_window(std::string_view label) const {
  return run_on_main([&] { return app_->windows.find(label) != nullptr; });
}

std::expected<void, std::string> ShellHandle::show_window(std::string_view label) const {
  return with_window(*this, *app_, label, [](Window& window) -> std::expected<void, std::string> {
    gtk_widget_show(window.widget);
    return {};
  });
}

std::expected<void, std::string> ShellHandle::focus_window(std::string_view label) const {
  return with_window(*this, *app_, label, [](Window& window) -> std::expected<void, std::string> {
    // Presenting also shows a hidden window. The view then takes the focus inside it, so that keys
    // reach the page.
    gtk_window_present(GTK_WINDOW(window.widget));
    gtk_widget_grab_focus(GTK_WIDGET(window.view));
    return {};
  });
}

std::expected<void, std::string> ShellHandle::hide_window(std::string_view label) const {
  return with_window(*this, *app_, label, [](Window& window) -> std::expected<void, std::string> {
    gtk_widget_hide(window.widget);
    return {};
  });
}

std::expected<void, std::string> ShellHandle::show_window_inactive(std::string_view label) const {
  return with_window(*this, *app_, label, [](Window& window) -> std::expected<void, std::string> {
    // Nothing here asks for focus: the window is kept above others, shown and raised, without
    // gtk_window_present. Whether it takes focus on appearing depends on the focus-on-map hint set
    // from its spec. The keep-above state stays on afterwards.
    gtk_window_set_keep_above(GTK_WINDOW(window.widget), TRUE);
    gtk_widget_show(window.widget);
    // The GDK window exists only once the widget is realized, hence the null check.
    if (auto* gdk_window = gtk_widget_get_window(window.widget)) gdk_window_raise(gdk_window);
    return {};
  });
}

std::expected<void, std::string> ShellHandle::set_inner_size(std::string_view label, int width,
                                                             int height) const {
  return with_window(*this, *app_, label, [&](Window& window) -> std::expected<void, std::string> {
    // Checked after the lookup, so an unknown label is reported before a bad size. GTK accepts
    // only positive sizes in a resize.
    if (width <= 0 || height <= 0)
      return std::unexpected(std::string("a window size must be positive"));
    set_window_size(window, width, height);
    return {};
  });
}

std::expected<void, std::string> ShellHandle::set_outer_position(std::string_view label, int x,
                                                                 int y) const {
  return with_window(*this, *app_, label, [&](Window& window) -> std::expected<void, std::string> {
    // GTK places windows in logical pixels; the scale factor is a whole number here.
    const int scale = std::max(1, gtk_widget_get_scale_factor(window.widget));
    // The caller's x and y are device pixels, the unit primary_work_area answers in. At scale 2,
    // (1001, 300) becomes (500, 150); the division drops the remainder.
    gtk_window_move(GTK_WINDOW(window.widget), x / scale, y / scale);
    return {};
  });
}

std::expected<std::optional<WorkArea>, std::string> ShellHandle::primary_work_area() const {
  // An error means no display is open, while an empty optional means the display has no monitor.
  // The shell:: prefix picks the free function, which this method's own name would otherwise hide.
  return run_on_main([] { return shell::primary_work_area(); });
}

std::expected<void, std::string> ShellHandle::open_url(const std::string& url) const {
  // Whoever asks, only the addresses the link opener's grant names ever reach the system.
  const auto& grants = context().permissions.grants;
  // The address must equal an entry of the scope in full; a longer address that merely begins with
  // an entry is refused, and grants for other commands do not count.
  const bool in_scope = std::ranges::any_of(grants, [&](const config::Grant& grant) {
    return grant.command == config::open_url_command &&
           std::ranges::find(grant.url_scope, url) != grant.url_scope.end();
  });
  if (!in_scope) return std::unexpected("the address " + url + " is not one the program opens");
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error) == FALSE) {
    return std::unexpected("the address could not be opened: " + error_text(error));
  }
  return {};
}

void ShellHandle::exit(int code) const {
  app_->request_exit(code);
}
void ShellHandle::request_restart(const std::filesystem::path& launcher) const {
  app_->request_restart(launcher);
}

// One pending answer. Whoever turns answered from false to true is the one who sends, so send runs
// once even when threads race. It is called without a check and must hold a callable.
struct Responder::State {
  std::function<void(bool, std::string)> send;
  std::atomic<bool> answered{false};

  ~State() {
    // Runs when the last holder lets go. A command that dropped its responder unanswered is
    // rejected here, so the page does not wait forever.
    if (!answered.exchange(true)) send(false, json_text_of("the command ended without an answer"));
  }
};

Responder::Responder(std::function<void(bool ok, std::string json_text)> send)
    : state_(std::make_shared<State>()) {
  state_->send = std::move(send);
}

void Responder::resolve(nlohmann::json value) const {
  // The exchange returns the earlier value: the first answer sees false and sends, a later one
  // sees true and is dropped. The null check covers a responder whose state was moved away.
  if (state_ && !state_->answered.exchange(true)) state_->send(true, json_text_of(value));
}

void Responder::resolve(JsonText value) const {
  // The text goes out as it is, neither parsed nor escaped, so it must already be valid JSON.
  if (state_ && !state_->answered.exchange(true)) state_->send(true, std::move(value.text));
}

void Responder::reject(nlohmann::json error) const {
  if (state_ && !state_->answered.exchange(true)) state_->send(false, json_text_of(error));
}

// A later call replaces the earlier handler, as with the other single-handler setters below.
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
  // Window event handlers add up in the order they were given, unlike the single slots.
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

std::expected<int, std::string> ShellBuilder::run(config::ApplicationContext context, int argc,
                                                  char** argv) {
  // Copies the arguments so the Application owns its own strings. handlers_ is moved into it next,
  // so a builder is meant for one run.
  std::vector<std::string> arguments(argv, argv + argc);
  auto shell =
      std::make_shared<Application>(std::move(context), std::move(arguments), std::move(handlers_));
  // The shell, and with it the services it owns, goes here on the main thread once its event loop
  // has ended and its runtime has stopped: what the services and the tray hold of it does not keep
  // it.
  return shell->run();
}

}  // namespace pelmoranth::shell
