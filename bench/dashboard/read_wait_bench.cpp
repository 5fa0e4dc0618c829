// How long a read of the application state waits while a log is being appended to a logs.json of
// 100,000 logs on the real file system: the main thread reads the dashboard this way.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "bench_support/many_logs.hpp"
#include "state/app_state.hpp"
#include "support/files/temporary_directory.hpp"

namespace pelmoranth::state {
namespace {

void write_many_logs(const std::filesystem::path& directory) {
  const auto store = bench_support::many_logs("2023-11-14");
  test_support::files::write_text(directory / "logs.json",
                                  json::write_json(store, json::JsonStyle::Pretty).value());
}

std::shared_ptr<AppStateService> loaded_state(const std::filesystem::path& directory) {
  write_many_logs(directory);
  auto loaded = AppStateService::load_application_state(
      "1.0.0", std::make_unique<storage::LocalRepository>(directory),
      std::make_shared<runtime::SystemClock>());
  return loaded ? *loaded : nullptr;
}

// Each iteration: one append on another thread, and reads on this one until it has ended; the
// counters give the longest single read and the append's own time.
void BM_ReadWhileAppending(benchmark::State& state) {
  test_support::files::TemporaryDirectory directory;
  const auto app_state = loaded_state(directory.path());
  if (!app_state) return state.SkipWithError("the state could not be loaded");
  double worst_read_ms = 0;
  double append_ms = 0;
  for (auto _ : state) {
    std::atomic<bool> appended = false;
    std::thread writer([&] {
      const auto started = std::chrono::steady_clock::now();
      (void)app_state->append_squat_log(records::SquatLogSource::Manual);
      append_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
              .count();
      appended = true;
    });
    while (!appended) {
      const auto started = std::chrono::steady_clock::now();
      auto snapshot = app_state->read_dashboard_snapshot();
      benchmark::DoNotOptimize(snapshot);
      worst_read_ms = std::max(worst_read_ms, std::chrono::duration<double, std::milli>(
                                                  std::chrono::steady_clock::now() - started)
                                                  .count());
    }
    writer.join();
  }
  state.counters["worst_read_ms"] = worst_read_ms;
  state.counters["last_append_ms"] = append_ms;
}

BENCHMARK(BM_ReadWhileAppending)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
}  // namespace pelmoranth::state

BENCHMARK_MAIN();
