// Goal: a dashboard snapshot and a watchdog tick each well under 1 ms with 100,000 logs. The tick
// includes what the dashboard synchroniser reads on every tick (the snapshot with today's date).
#include "support/engine/engine_harness.hpp"

#include "json/json.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace pelmoranth;

constexpr std::size_t log_count = 100'000;

std::string logs_json() {
  records::LogsStore store;
  store.logs.reserve(log_count);
  for (std::size_t index = 0; index < log_count; ++index) {
    store.logs.push_back(
        {records::Uuid::random_v4(), 1'700'000'000'000 + static_cast<std::int64_t>(index) * 60'000,
         index % 2 == 0 ? "2026-03-05" : "2026-03-06", 10, records::SquatLogSource::Manual});
  }
  return json::write_json(store, json::JsonStyle::Pretty).value();
}

test_support::engine::EngineHarness& engine() {
  static test_support::engine::EngineHarness harness(
      {.state = {.files = {{"logs.json", logs_json()}}}});
  return harness;
}

void DashboardSnapshot(benchmark::State& state) {
  auto& harness = engine();
  for (auto _ : state) {
    benchmark::DoNotOptimize(harness.state->read_dashboard_snapshot());
  }
  state.counters["logs"] =
      static_cast<double>(harness.state->read_dashboard_snapshot().logs.size());
}
BENCHMARK(DashboardSnapshot)->Unit(benchmark::kMicrosecond);

void WatchdogTick(benchmark::State& state) {
  auto& harness = engine();
  for (auto _ : state) {
    harness.run(harness.scheduler->refresh_scheduler(scheduler::SchedulerTrigger::Tick));
  }
}
BENCHMARK(WatchdogTick)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
