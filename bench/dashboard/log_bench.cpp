// The backend's share of logging a set, against the length of the user's history (200, 2,000 and
// 36,500 logs, ten years of ten sets a day), on the real file system: the append as the command
// makes it (logs.json rewritten and flushed, the counts and the snapshot's list made anew), the
// snapshot's JSON text as the answer and the "dashboard-changed" emit each write it, and the check
// of that text that every emitted payload passes. The page's share is in bench.py.
#include <benchmark/benchmark.h>

#include "bench_support/history.hpp"
#include "json/json.hpp"
#include "state/app_state.hpp"
#include "support/files/temporary_directory.hpp"

namespace pelmoranth::state {
namespace {

// The state loaded from a logs.json of as many logs as the benchmark's argument says.
std::shared_ptr<AppStateService> state_with_history(const std::filesystem::path& directory,
                                                    const benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  test_support::files::write_text(
      directory / "logs.json",
      json::write_json(bench_support::history_of(count), json::JsonStyle::Pretty).value());
  auto loaded = AppStateService::load_application_state(
      "1.0.0", std::make_unique<storage::LocalRepository>(directory),
      std::make_shared<runtime::SystemClock>());
  return loaded ? *loaded : nullptr;
}

void BM_AppendSquatLog(benchmark::State& state) {
  test_support::files::TemporaryDirectory directory;
  const auto app_state = state_with_history(directory.path(), state);
  if (!app_state) return state.SkipWithError("the state could not be loaded");
  for (auto _ : state) {
    auto snapshot = app_state->append_squat_log(records::SquatLogSource::Manual);
    if (!snapshot) return state.SkipWithError(snapshot.error().message.c_str());
    benchmark::DoNotOptimize(snapshot);
  }
}

void BM_SnapshotText(benchmark::State& state) {
  test_support::files::TemporaryDirectory directory;
  const auto app_state = state_with_history(directory.path(), state);
  if (!app_state) return state.SkipWithError("the state could not be loaded");
  const auto snapshot = app_state->read_dashboard_snapshot();
  for (auto _ : state) {
    auto text = json::write_json(snapshot);
    benchmark::DoNotOptimize(text);
  }
}

void BM_EmittedPayloadCheck(benchmark::State& state) {
  test_support::files::TemporaryDirectory directory;
  const auto app_state = state_with_history(directory.path(), state);
  if (!app_state) return state.SkipWithError("the state could not be loaded");
  const auto text = json::write_json(app_state->read_dashboard_snapshot()).value();
  for (auto _ : state) benchmark::DoNotOptimize(json::is_json_text(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_AppendSquatLog)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(36500)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SnapshotText)->Arg(200)->Arg(2000)->Arg(36500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmittedPayloadCheck)->Arg(200)->Arg(2000)->Arg(36500)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelmoranth::state

BENCHMARK_MAIN();
