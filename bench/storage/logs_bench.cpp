/*
 * Times the JSON and disk work behind keeping a log history: parsing, serialising, a bare synced
 * write, and the repository's own load and append. The benchmarks start from one shared store and
 * its pretty-printed text, both built on first use. Each ends by reporting throughput against the
 * size of that text, so their rates can be compared directly. Those that touch the disk work in a
 * temporary directory of their own.
 */
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include "bench_support/many_logs.hpp"
#include "storage/repository.hpp"
#include "support/files/temporary_directory.hpp"

namespace pelmoranth::storage {
namespace {

const records::LogsStore& logs() {
  static const records::LogsStore store = bench_support::many_logs("2024-02-29");
  return store;
}

// The first call also builds the store through logs(); later calls return the same string, so its
// size is fixed for the whole run.
const std::string& logs_text() {
  static const std::string text = json::write_json(logs(), json::JsonStyle::Pretty).value();
  return text;
}

// Peak resident memory of the whole process so far, in MiB.
double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Every rate uses the size of the starting text, including the append's, whose history grows as it
// runs.
void report(benchmark::State& state) {
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(logs_text().size()));
}

void BM_ParseLogs(benchmark::State& state) {
  // Called for its side effect: the text is built here, not inside the first timed iteration.
  logs_text();
  for (auto _ : state) {
    auto store = json::read_json<records::LogsStore>(logs_text());
    benchmark::DoNotOptimize(store);
  }
  report(state);
}

void BM_SerialiseLogs(benchmark::State& state) {
  logs_text();
  for (auto _ : state) {
    auto text = json::write_json(logs(), json::JsonStyle::Pretty);
    benchmark::DoNotOptimize(text);
  }
  report(state);
}

// As the repository saves: into the buffer its previous save grew.
void BM_SerialiseLogsIntoKeptBuffer(benchmark::State& state) {
  // Starts as a copy of the full text, so even the first iteration is handed a buffer already
  // large enough for the output.
  std::string buffer = logs_text();
  for (auto _ : state) {
    auto text = json::write_json(logs(), json::JsonStyle::Pretty, std::move(buffer));
    benchmark::DoNotOptimize(text);
    // The move into write_json gave the buffer away, so the result is moved back to keep its
    // storage for the next iteration.
    buffer = std::move(*text);
  }
  report(state);
}

// The floor a save is measured against: the same bytes written and flushed once.
void BM_WriteBytesOnly(benchmark::State& state) {
  test_support::files::TemporaryDirectory directory;
  const auto file_system = files::posix_file_system();
  logs_text();
  for (auto _ : state) {
    auto written = file_system->write_synced(directory / "logs.json", logs_text());
    benchmark::DoNotOptimize(written);
  }
  report(state);
}

void BM_LoadRepository(benchmark::State& state) {
  test_support::files::TemporaryDirectory directory;
  // The file has to be in place before the timed loads; each iteration then loads it again through
  // the same repository object.
  test_support::files::write_text(directory / "logs.json", logs_text());
  LocalRepository repository(directory.path());
  for (auto _ : state) {
    auto loaded = repository.load();
    if (!loaded) state.SkipWithError(loaded.error().message().c_str());
    benchmark::DoNotOptimize(loaded);
  }
  report(state);
}

void BM_AppendOneLog(benchmark::State& state) {
  test_support::files::TemporaryDirectory directory;
  test_support::files::write_text(directory / "logs.json", logs_text());
  LocalRepository repository(directory.path());
  // Loaded once ahead of the loop, so that the append's time does not include this first read.
  if (!repository.load()) state.SkipWithError("load failed");
  for (auto _ : state) {
    // Only the id differs between iterations. Successful appends accumulate, so after 50 of them
    // the history holds 50 logs more than it began with.
    auto appended =
        repository.append_log(records::SquatLog{records::Uuid::random_v4(), 1'800'000'000'000,
                                                "2027-01-01", 10, records::SquatLogSource::Manual});
    if (!appended) state.SkipWithError(appended.error().message().c_str());
    benchmark::DoNotOptimize(appended);
  }
  report(state);
}

// Benchmarks run in the order registered, and peak memory never falls, so a later one's
// peak_rss_MiB includes whatever the earlier ones reached; run one alone to see its own figure.
BENCHMARK(BM_ParseLogs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialiseLogs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialiseLogsIntoKeptBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBytesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRepository)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendOneLog)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelmoranth::storage

BENCHMARK_MAIN();
