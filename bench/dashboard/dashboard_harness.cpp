// The real program (its pages, start-up hook and command table) with two commands of its own:
// how long the GTK main thread kept other work waiting since the last read, and the longest
// stretch of processor time it spent between two waits of its main loop (which, unlike the wait,
// a loaded machine does not lengthen). The dashboard benchmark drives it through WebDriver
// against a data folder holding many logs.
#include <glib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/main_window.hpp"
#include "app/second_launch.hpp"
#include "app/setup.hpp"
#include "app/startup.hpp"

namespace {

using namespace pelmoranth;

struct MainThreadProbe {
  std::atomic<std::int64_t> worst_microseconds{0};
  std::atomic<std::int64_t> longest_stretch_microseconds{0};
};

std::int64_t thread_processor_microseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1'000'000 + now.tv_nsec / 1000;
}

// The main loop's poll, timed: what the thread spent between the end of one poll and the start
// of the next is one stretch of work that nothing else on the thread could interrupt.
MainThreadProbe* polled_probe = nullptr;
std::int64_t poll_ended = 0;

gint timed_poll(GPollFD* descriptors, guint count, gint timeout) {
  const auto started = thread_processor_microseconds();
  if (poll_ended != 0) {
    const auto stretch = started - poll_ended;
    auto& longest = polled_probe->longest_stretch_microseconds;
    if (stretch > longest.load()) longest.store(stretch);
  }
  const auto ready = g_poll(descriptors, count, timeout);
  poll_ended = thread_processor_microseconds();
  return ready;
}

// A thread hands the main loop a no-op every millisecond and keeps the longest wait.
void watch_main_thread(shell::ShellHandle app, std::shared_ptr<MainThreadProbe> probe) {
  std::thread([app, probe] {
    for (;;) {
      const auto sent = std::chrono::steady_clock::now();
      app.post_to_main([probe, sent] {
        const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - sent)
                                .count();
        auto worst = probe->worst_microseconds.load();
        while (waited > worst && !probe->worst_microseconds.compare_exchange_weak(worst, waited)) {
        }
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }).detach();
}

app::CommandAnswer read_main_thread_stall(const shell::Invocation& call) {
  auto probe = app::managed_parameter<MainThreadProbe>(call, "probe");
  if (!probe) return std::unexpected(probe.error());
  return static_cast<double>((*probe)->worst_microseconds.exchange(0)) / 1000.0;
}

app::CommandAnswer read_longest_stretch(const shell::Invocation& call) {
  auto probe = app::managed_parameter<MainThreadProbe>(call, "probe");
  if (!probe) return std::unexpected(probe.error());
  return static_cast<double>((*probe)->longest_stretch_microseconds.exchange(0)) / 1000.0;
}

const app::CommandTable& probe_commands() {
  static const app::CommandTable table(
      {{.name = "main_thread_stall", .body = app::MainThreadBody(read_main_thread_stall)},
       {.name = "main_thread_longest_stretch", .body = app::MainThreadBody(read_longest_stretch)}});
  return table;
}

config::ApplicationContext bench_context(config::EmbeddedAssets assets) {
  auto context = app::create_context_on_thread(assets);
  auto& permissions = context.permissions;
  for (const auto* command : {"main_thread_stall", "main_thread_longest_stretch"}) {
    permissions.app_manifest.push_back(
        {.identifier = std::string("allow-") + command, .command = command});
    permissions.grants.push_back({.command = command, .window_pattern = "main", .url_scope = {}});
  }
  return context;
}

std::expected<void, std::string> bench_setup(shell::ShellHandle app) {
  auto probe = std::make_shared<MainThreadProbe>();
  app.registry().manage(probe);
  watch_main_thread(app, probe);
  // The setup runs on the main thread, whose loop polls the default context.
  polled_probe = probe.get();
  g_main_context_set_poll_func(nullptr, timed_poll);
  return app::setup_application_for_shell(app);
}

}  // namespace

int main(int argc, char** argv) {
  shell::ShellBuilder builder;
  builder.single_instance(app::handle_second_launch_callback)
      .setup(bench_setup)
      .on_window_event(app::on_window_event)
      .command_handler([](shell::Invocation call) {
        if (probe_commands().dispatch(call)) return true;
        return app::dispatch_command(std::move(call));
      })
      .before_exit(app::finish_state_changing_commands);
  auto context =
      app::build_context_on_startup_thread(bench_context, config::embedded_frontend_assets());
  const auto ended = builder.run(std::move(context), argc, argv);
  if (!ended) {
    std::cerr << "error while running the dashboard benchmark's program: " << ended.error() << '\n';
    std::_Exit(1);
  }
  std::fflush(nullptr);
  std::_Exit(*ended);
}
