// A small program on the real shell for the GUI tests: the test page set, the real window,
// second-launch and quit handling, and commands of its own that show how the dispatcher answers.
// A later launch with "harness:..." arguments asks it to act, since no page may quit or place
// the reminder panel.
#include <malloc.h>
#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/main_window.hpp"
#include "app/reminder_window.hpp"
#include "app/second_launch.hpp"
#include "app/startup.hpp"
#include "runtime/async_mutex.hpp"
#include "support/gui/survivors.hpp"
#include "support/gui/test_pages.hpp"

#include <glib-object.h>

namespace {

using namespace pelmoranth;

bool has(const std::vector<std::string>& arguments, std::string_view wanted) {
  return std::ranges::find(arguments, wanted) != arguments.end();
}

// The argument that follows `flag`, if both are there.
std::optional<std::string> value_after(const std::vector<std::string>& arguments,
                                       std::string_view flag) {
  const auto found = std::ranges::find(arguments, flag);
  if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
  return *std::next(found);
}

// The harness's commands all run while its shell lives.
shell::ShellHandle live_shell(const shell::Invocation& call) {
  return app::shell_of(call).value();
}

config::ApplicationContext harness_context(config::EmbeddedAssets assets) {
  auto context = app::create_context_on_thread(assets);
  auto& permissions = context.permissions;
  for (const auto* command :
       {"echo_on_runtime", "echo_on_main", "emit_to_main", "page_painted", "heard_events",
        "main_thread_stall", "page_message_handler_time", "main_thread_hold_after_message",
        "count_arguments", "needs_a_grant", "long_answer", "emit_long_to_main",
        "emit_long_and_answer_it", "emit_many_to_main", "heap_in_use", "answer_later",
        "hold_runtime", "wait_in_a_service", "calls_waiting_in_a_service"}) {
    permissions.app_manifest.push_back(
        {.identifier = std::string("allow-") + command, .command = command});
  }
  for (const auto* command :
       {"echo_on_runtime", "echo_on_main", "emit_to_main", "page_painted", "heard_events",
        "main_thread_stall", "page_message_handler_time", "main_thread_hold_after_message",
        "count_arguments", "long_answer", "emit_long_to_main", "emit_long_and_answer_it",
        "emit_many_to_main", "heap_in_use", "answer_later", "hold_runtime", "wait_in_a_service",
        "calls_waiting_in_a_service"}) {
    permissions.grants.push_back({.command = command, .window_pattern = "main", .url_scope = {}});
    // As long as the largest call of the program's pages and of any kind, so that long and deep
    // arguments reach the bodies.
    permissions.arguments.push_back(
        {.command = command,
         .limits = {.text_units = config::page_call_arguments_cap,
                    .values = config::character_input_limits.values,
                    .allocating = config::character_input_limits.values}});
  }
  return context;
}

app::CommandAnswer where_it_ran(const shell::Invocation& call, std::string_view body) {
  return nlohmann::json{{"body", body},
                        {"onMainThread", live_shell(call).on_main_thread()},
                        {"arguments", call.arguments},
                        {"window", call.window_label}};
}

runtime::Task<app::CommandAnswer> echo_on_runtime(shell::Invocation call) {
  auto text = app::json_parameter<std::string>(call, "text");
  if (!text) co_return std::unexpected(text.error());
  co_return where_it_ran(call, "echo_on_runtime");
}

runtime::Task<app::CommandAnswer> emit_to_main(shell::Invocation call) {
  auto payload = app::json_parameter<std::string>(call, "payload");
  if (!payload) co_return std::unexpected(payload.error());
  auto sent = live_shell(call).emitter().emit("test-event", nlohmann::json(*payload).dump(),
                                              runtime::to_window("main"));
  if (!sent)
    co_return std::unexpected(nlohmann::json{{"code", "window"}, {"message", sent.error()}});
  co_return nullptr;
}

// `count` texts with characters that JSON escapes and characters beyond ASCII, which the GUI
// tests rebuild in the page to compare with what arrived.
std::string long_json(std::size_t count) {
  nlohmann::json items = nlohmann::json::array();
  for (std::size_t i = 0; i < count; ++i)
    items.push_back(std::to_string(i) + " \u2603 \"quoted\" \\ \n \u00e9");
  return items.dump();
}

runtime::Task<app::CommandAnswer> long_answer(shell::Invocation call) {
  auto count = app::json_parameter<std::size_t>(call, "count");
  if (!count) co_return std::unexpected(count.error());
  co_return shell::JsonText{long_json(*count)};
}

runtime::Task<app::CommandAnswer> emit_long_to_main(shell::Invocation call) {
  auto count = app::json_parameter<std::size_t>(call, "count");
  if (!count) co_return std::unexpected(count.error());
  auto sent =
      live_shell(call).emitter().emit("test-event", long_json(*count), runtime::to_window("main"));
  if (!sent) co_return std::unexpected(nlohmann::json(sent.error()));
  co_return nullptr;
}

// Emits the long event of `count` texts to the main page, then answers with the same texts, as a
// command answers with the state it has just announced.
runtime::Task<app::CommandAnswer> emit_long_and_answer_it(shell::Invocation call) {
  auto count = app::json_parameter<std::size_t>(call, "count");
  if (!count) co_return std::unexpected(count.error());
  auto text = long_json(*count);
  auto sent = live_shell(call).emitter().emit("test-event", text, runtime::to_window("main"));
  if (!sent) co_return std::unexpected(nlohmann::json(sent.error()));
  co_return shell::JsonText{std::move(text)};
}

// Emits `count` events to the main page, each with a text of `length` characters as its payload.
runtime::Task<app::CommandAnswer> emit_many_to_main(shell::Invocation call) {
  auto count = app::json_parameter<std::size_t>(call, "count");
  if (!count) co_return std::unexpected(count.error());
  auto length = app::json_parameter<std::size_t>(call, "length");
  if (!length) co_return std::unexpected(length.error());
  const auto payload = nlohmann::json(std::string(*length, 'x')).dump();
  for (std::size_t i = 0; i < *count; ++i) {
    auto sent = live_shell(call).emitter().emit("test-event", payload, runtime::to_window("main"));
    if (!sent) co_return std::unexpected(nlohmann::json(sent.error()));
  }
  co_return nullptr;
}

// Answers "late" once `ms` milliseconds have passed on the runtime: a call still in flight while
// the page does something else.
runtime::Task<app::CommandAnswer> answer_later(shell::Invocation call) {
  auto ms = app::json_parameter<std::size_t>(call, "ms");
  if (!ms) co_return std::unexpected(ms.error());
  co_await runtime::sleep_for(live_shell(call).runtime(), std::chrono::milliseconds(*ms));
  co_return "late";
}

// Stands for a service the shell owns in which a call may wait for long, as an install that waits
// for another does: its lock is taken at start-up and never given back.
struct ParkedCalls {
  runtime::AsyncMutex lock;
  std::optional<runtime::AsyncMutex::Guard> held = lock.try_lock();
};

// Waits for the lock of ParkedCalls, which the program holds until it ends: a call never answered.
// Like the program's tasks, it holds the service it waits in.
runtime::Task<app::CommandAnswer> wait_in_a_service(shell::Invocation call) {
  auto parked = live_shell(call).registry().find<ParkedCalls>();
  auto guard = co_await parked->lock.lock();
  co_return nullptr;
}

app::CommandAnswer calls_waiting_in_a_service(const shell::Invocation& call) {
  return live_shell(call).registry().find<ParkedCalls>()->lock.waiting();
}

// Keeps every thread of the runtime busy for `ms` milliseconds, so that what a page asks meanwhile
// runs only after that: the runtime has at least four threads and at most one per core.
app::CommandAnswer hold_runtime(const shell::Invocation& call) {
  const auto ms = call.arguments.value("ms", std::size_t{0});
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  const auto threads = std::max<std::size_t>(4, std::thread::hardware_concurrency());
  const auto app = live_shell(call);
  for (std::size_t i = 0; i < 2 * threads; ++i) {
    boost::asio::post(app.runtime().executor(), [until] { std::this_thread::sleep_until(until); });
  }
  return nullptr;
}

// The bytes the program's allocator hands out now: what stays once some work is done and gone
// shows a leak.
app::CommandAnswer heap_in_use(const shell::Invocation&) {
  const auto heap = mallinfo2();
  return heap.uordblks + heap.hblkhd;
}

// What the backend heard of the reminder page's "reminder-panel-hidden", in order.
struct HeardEvents {
  std::mutex mutex;
  std::vector<std::string> payloads;
};

app::CommandAnswer heard_events(const shell::Invocation& call) {
  auto heard = live_shell(call).registry().find<HeardEvents>();
  std::lock_guard lock(heard->mutex);
  return nlohmann::json(heard->payloads);
}

// The start-up benchmark reads this line: the monotonic clock when the page's first frame was
// painted.
app::CommandAnswer report_painted(const shell::Invocation&) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::cout << "painted " << now.tv_sec << '.' << std::setw(9) << std::setfill('0') << now.tv_nsec
            << std::endl;
  return nullptr;
}

// The longest of some waits since the last read.
class LongestWait {
 public:
  void note_since(std::chrono::steady_clock::time_point start) {
    const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    auto worst = worst_microseconds_.load();
    while (waited > worst && !worst_microseconds_.compare_exchange_weak(worst, waited)) {
    }
  }
  double take_milliseconds() {
    return static_cast<double>(worst_microseconds_.exchange(0)) / 1000.0;
  }

 private:
  std::atomic<std::int64_t> worst_microseconds_{0};
};

// How long the main thread kept work waiting since the last read (a thread hands it a no-op every
// 2 ms); how much of that our own page-message handler took: from the moment the message signal is
// emitted (WebKit has carried the message over and made a value of it by then) until the main loop
// is free again; and the longest wait of work handed over after the last message arrived, which
// holds what the shell does with a call in later turns of the loop but not WebKit's transfer. The
// bridge benchmark reads them around each page call.
struct MainThreadProbe {
  LongestWait held;
  LongestWait handler;
  LongestWait after_message;
  std::atomic<std::chrono::steady_clock::rep> message_arrived{0};
};

struct ProbeTime {
  MainThreadProbe* probe;
  std::chrono::steady_clock::time_point since;
};

// The watch hands its no-ops to GLib's main loop itself: a handle would keep the shell past its
// end.
void watch_main_thread(std::shared_ptr<MainThreadProbe> probe) {
  std::thread([probe] {
    for (;;) {
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer run) -> gboolean {
            const auto* waited = static_cast<ProbeTime*>(run);
            waited->probe->held.note_since(waited->since);
            if (waited->since.time_since_epoch().count() >= waited->probe->message_arrived.load()) {
              waited->probe->after_message.note_since(waited->since);
            }
            return G_SOURCE_REMOVE;
          },
          new ProbeTime{probe.get(), std::chrono::steady_clock::now()},
          [](gpointer run) { delete static_cast<ProbeTime*>(run); });
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }).detach();
}

gboolean on_page_message_emitted(GSignalInvocationHint*, guint, const GValue*, gpointer data) {
  static_cast<MainThreadProbe*>(data)->message_arrived.store(
      std::chrono::steady_clock::now().time_since_epoch().count());
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer run) -> gboolean {
        auto* ended = static_cast<ProbeTime*>(run);
        ended->probe->handler.note_since(ended->since);
        return G_SOURCE_REMOVE;
      },
      new ProbeTime{static_cast<MainThreadProbe*>(data), std::chrono::steady_clock::now()},
      [](gpointer run) { delete static_cast<ProbeTime*>(run); });
  return TRUE;
}

// The probe lives as long as the program (the registry holds it), as the hook does.
std::expected<void, std::string> time_page_message_handler(MainThreadProbe& probe) {
  const auto signal = g_signal_lookup("script-message-with-reply-received",
                                      g_type_from_name("WebKitUserContentManager"));
  if (signal == 0) return std::unexpected(std::string("the page message signal was not found"));
  g_signal_add_emission_hook(signal, 0, on_page_message_emitted, &probe, nullptr);
  return {};
}

app::CommandAnswer read_main_thread_stall(const shell::Invocation& call) {
  return live_shell(call).registry().find<MainThreadProbe>()->held.take_milliseconds();
}

app::CommandAnswer read_handler_time(const shell::Invocation& call) {
  return live_shell(call).registry().find<MainThreadProbe>()->handler.take_milliseconds();
}

app::CommandAnswer read_hold_after_message(const shell::Invocation& call) {
  return live_shell(call).registry().find<MainThreadProbe>()->after_message.take_milliseconds();
}

const app::CommandTable& harness_commands() {
  static const app::CommandTable table({
      {.name = "echo_on_runtime", .body = app::TaskBody(echo_on_runtime)},
      {.name = "echo_on_main", .body = app::MainThreadBody([](const shell::Invocation& call) {
                                 return where_it_ran(call, "echo_on_main");
                               })},
      {.name = "emit_to_main", .body = app::TaskBody(emit_to_main)},
      {.name = "long_answer", .body = app::TaskBody(long_answer)},
      {.name = "emit_long_to_main", .body = app::TaskBody(emit_long_to_main)},
      {.name = "emit_long_and_answer_it", .body = app::TaskBody(emit_long_and_answer_it)},
      {.name = "emit_many_to_main", .body = app::TaskBody(emit_many_to_main)},
      {.name = "heap_in_use", .body = app::MainThreadBody(heap_in_use)},
      {.name = "answer_later", .body = app::TaskBody(answer_later)},
      {.name = "wait_in_a_service", .body = app::TaskBody(wait_in_a_service)},
      {.name = "calls_waiting_in_a_service",
       .body = app::MainThreadBody(calls_waiting_in_a_service)},
      {.name = "hold_runtime", .body = app::MainThreadBody(hold_runtime)},
      {.name = "page_painted", .body = app::MainThreadBody(report_painted)},
      {.name = "heard_events", .body = app::MainThreadBody(heard_events)},
      {.name = "main_thread_stall", .body = app::MainThreadBody(read_main_thread_stall)},
      {.name = "page_message_handler_time", .body = app::MainThreadBody(read_handler_time)},
      {.name = "main_thread_hold_after_message",
       .body = app::MainThreadBody(read_hold_after_message)},
      // Answers on the runtime how many numbers the "reference" argument holds, not the numbers.
      {.name = "count_arguments",
       .body = app::TaskBody([](shell::Invocation call) -> runtime::Task<app::CommandAnswer> {
         co_return call.arguments.value("reference", nlohmann::json::array()).size();
       })},
      // Declared without a grant: its body must never run for a page.
      {.name = "needs_a_grant",
       .body = app::MainThreadBody([](const shell::Invocation& call) -> app::CommandAnswer {
         auto heard = live_shell(call).registry().find<HeardEvents>();
         std::lock_guard lock(heard->mutex);
         heard->payloads.emplace_back("needs_a_grant ran");
         return nullptr;
       })},
  });
  return table;
}

// Stands for a state-changing command: holds a lock of its own across a pause, then writes a file.
struct HarnessWork {
  runtime::AsyncMutex lock;
};

runtime::Task<> slow_write(shell::ShellHandle app, std::string path) {
  auto work = app.registry().find<HarnessWork>();
  auto guard = co_await work->lock.lock();
  std::ofstream(path + ".started") << "started\n";
  co_await runtime::sleep_for(app.runtime(), std::chrono::milliseconds(700));
  std::ofstream(path) << "written\n";
}

runtime::Task<> finish_slow_writes(shell::ShellHandle app) {
  if (auto work = app.registry().find<HarnessWork>()) (void)co_await work->lock.lock();
}

void act_on_second_launch(shell::ShellHandle app, std::vector<std::string> arguments,
                          std::string directory) {
  if (has(arguments, "harness:quit")) {
    if (auto quit = app::quit_application(app); !quit) std::cerr << quit.error() << '\n';
    return;
  }
  if (has(arguments, "harness:restart")) {
    app.request_restart();
    return;
  }
  if (const auto launcher = value_after(arguments, "harness:restart-through")) {
    app.request_restart(*launcher);
    return;
  }
  if (const auto path = value_after(arguments, "harness:slow-write")) {
    runtime::spawn_detached(app.runtime(), slow_write(app, *path));
    return;
  }
  const bool big = has(arguments, "harness:reminder-big");
  if (big || has(arguments, "harness:reminder-small")) {
    // The panel's window operations run on the runtime in the program, never on the main thread.
    std::thread([app, big] {
      auto placed = app::ensure_reminder_window(app);
      if (placed) {
        placed = app::reposition_reminder_window(
            app, big ? records::CharacterSize::Big : records::CharacterSize::Small);
      }
      if (placed) placed = app::show_reminder_window(app);
      if (!placed) std::cerr << placed.error() << '\n';
    }).detach();
    return;
  }
  app::handle_second_launch_callback(std::move(app), std::move(arguments), std::move(directory));
}

std::expected<void, std::string> harness_setup(shell::ShellHandle app) {
  app.registry().manage(std::make_shared<app::ExplicitQuitState>());
  app.registry().manage(std::make_shared<HarnessWork>());
  app.registry().manage(std::make_shared<ParkedCalls>());
  auto probe = std::make_shared<MainThreadProbe>();
  app.registry().manage(probe);
  watch_main_thread(probe);
  auto heard = std::make_shared<HeardEvents>();
  app.registry().manage(heard);
  if (auto reminder = app::ensure_reminder_window(app); !reminder) return reminder;
  if (auto timed = time_page_message_handler(*probe); !timed) return timed;
  auto listening =
      app.page_events().listen("reminder", "reminder-panel-hidden", [heard](std::string payload) {
        std::lock_guard lock(heard->mutex);
        heard->payloads.push_back(std::move(payload));
      });
  if (!listening) return listening;
  const std::vector<std::string> arguments(app.arguments().begin(), app.arguments().end());
  return app::has_autostart_argument(arguments) ? app::hide_main_window_for_app(app)
                                                : app::show_main_window_for_app(app);
}

}  // namespace

// With "--survivors-file=<path>", the harness writes there whether what its shell owned outlived
// it.
int main(int argc, char** argv) {
  test_support::gui::Watched watched;
  shell::ShellBuilder builder;
  builder.single_instance(act_on_second_launch)
      .link_opener()
      .setup([&watched](shell::ShellHandle app) {
        auto ready = harness_setup(app);
        watched.emplace_back("harness work", app.registry().find<HarnessWork>());
        watched.emplace_back("heard events", app.registry().find<HeardEvents>());
        return ready;
      })
      .before_exit(finish_slow_writes)
      .on_window_event(app::on_window_event)
      .command_handler(
          [](shell::Invocation call) { return harness_commands().dispatch(std::move(call)); });
  auto context =
      app::build_context_on_startup_thread(harness_context, test_support::gui::test_page_assets());
  const auto ended = builder.run(std::move(context), argc, argv);
  if (const auto report = test_support::gui::survivors_file(argc, argv); !report.empty())
    test_support::gui::report_survivors(report, watched);
  if (!ended) {
    std::cerr << "error while running the harness: " << ended.error() << '\n';
    std::_Exit(1);
  }
  std::fflush(nullptr);
  std::_Exit(*ended);
}
