// The real program (its pages, start-up hook and command table) with one command of its own:
// how long the GTK main thread kept other work waiting since the last read. The dashboard
// benchmark drives it through WebDriver against a data folder holding many logs.
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/main_window.hpp"
#include "app/setup.hpp"
#include "app/startup.hpp"

namespace {

using namespace pelmoranth;

struct MainThreadProbe {
  std::atomic<std::int64_t> worst_microseconds{0};
};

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
  auto probe = call.app.registry().find<MainThreadProbe>();
  return static_cast<double>(probe->worst_microseconds.exchange(0)) / 1000.0;
}

const app::CommandTable& probe_commands() {
  static const app::CommandTable table(
      {{.name = "main_thread_stall", .body = app::MainThreadBody(read_main_thread_stall)}});
  return table;
}

config::ApplicationContext bench_context(config::EmbeddedAssets assets) {
  auto context = app::create_context_on_thread(assets);
  auto& permissions = context.permissions;
  permissions.app_manifest.push_back(
      {.identifier = "allow-main_thread_stall", .command = "main_thread_stall"});
  permissions.grants.push_back(
      {.command = "main_thread_stall", .window_pattern = "main", .url_scope = {}});
  return context;
}

std::expected<void, std::string> bench_setup(shell::ShellHandle app) {
  auto probe = std::make_shared<MainThreadProbe>();
  app.registry().manage(probe);
  watch_main_thread(app, probe);
  return app::setup_application(app);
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
