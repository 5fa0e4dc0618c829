/*
 * Times a character API client against a scripted loopback HTTPS server: one short JSON status
 * read and one 16 MiB package download. Both benchmarks share a single lazily built fixture, whose
 * runtime runs the client's coroutines while the benchmark thread blocks for the result. The
 * replaced global operator new and delete keep the heap totals. The download sets the peak back to
 * current use before each transfer, then reports the largest growth seen.
 */
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>

#include "character/client/client.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "support/https/loopback_server.hpp"

// Heap in use and its high-water mark, counted at every operator new and delete of the process.
namespace {
std::atomic<std::int64_t> heap_in_use{0};
std::atomic<std::int64_t> heap_peak{0};

// Counts the usable size of the block, not the requested size, because operator delete can ask
// malloc for that same number from the pointer alone, so the two sides balance.
void note_allocation(void* pointer) {
  if (pointer == nullptr) return;
  const auto now = heap_in_use.fetch_add(static_cast<std::int64_t>(malloc_usable_size(pointer))) +
                   static_cast<std::int64_t>(malloc_usable_size(pointer));
  auto peak = heap_peak.load();
  // A failed exchange reloads peak, so the loop ends once this value is stored or another thread
  // has recorded one at least as high.
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

void* operator new(std::size_t size) {
  // malloc(0) may return null, which the next line would take for exhausted memory, so an empty
  // request asks for one byte.
  void* pointer = std::malloc(size == 0 ? 1 : size);
  if (pointer == nullptr) throw std::bad_alloc();
  note_allocation(pointer);
  return pointer;
}
void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  // The size has to be read before free, while the block still belongs to the caller.
  heap_in_use.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(pointer)));
  std::free(pointer);
}
void operator delete(void* pointer, std::size_t /*size*/) noexcept {
  operator delete(pointer);
}

namespace pelmoranth::character::client {
namespace {

namespace https = pelmoranth::test_support::https;
constexpr std::string_view draft_id = "6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
constexpr std::size_t package_size = std::size_t{16} * 1024 * 1024;

struct Bench {
  // Members are destroyed in reverse order, so the client goes before the server it talks to and
  // before this reference to the runtime.
  std::shared_ptr<runtime::ThreadPoolRuntime> runtime =
      std::make_shared<runtime::ThreadPoolRuntime>();
  https::LoopbackServer server;
  std::shared_ptr<const CharacterApiClient> client;
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "pelmoranth-client-bench";

  Bench() {
    ClientEnvironment environment;
    environment.runtime = runtime;
    environment.clock = std::make_shared<runtime::SystemClock>();
    environment.trusted_ca_pem = https::test_certificates().ca_pem;
    client = *parse_api_base_url(server.origin() + "/", std::move(environment));
    server.script(
        "GET", "/v1/characters/" + std::string(draft_id) + "/status",
        {https::ScriptedAnswer::json(
            200,
            R"({"characterId":")" + std::string(draft_id) +
                R"(","status":"generatingAnimations","message":"Creating character animations.",)"
                R"("inputError":null,"candidates":[],"rerollAvailable":false,)"
                R"("selectedCandidateId":null,"ready":false,"updatedAt":"2026-01-05T10:00:00Z"})")});
    https::ScriptedAnswer package;
    package.headers = {{"Content-Type", "application/vnd.pelmoranth.character+zip"}};
    package.body.assign(package_size, 'p');
    server.script("GET", "/v1/packages/download", {package});
  }

  template <class T>
  T wait_for(runtime::Task<T> task) {
    // The coroutine writes to this local by reference, which is sound because get() blocks until
    // it has finished; get() also rethrows what the task threw. The optional spares T a default
    // constructor.
    std::optional<T> result;
    boost::asio::co_spawn(
        runtime->executor(),
        [&result, task = std::move(task)]() mutable -> runtime::Task<void> {
          result.emplace(co_await std::move(task));
        },
        boost::asio::use_future)
        .get();
    return std::move(*result);
  }
};

Bench& bench() {
  static Bench instance;
  return instance;
}

// Linux gives ru_maxrss in KiB, so 204,800 becomes 200 MiB. The mark covers the whole life of the
// process and never falls.
double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_StatusRead(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    auto status = b.wait_for(b.client->fetch_draft_status(draft_id, "token"));
    if (!status) state.SkipWithError("status read failed");
    benchmark::DoNotOptimize(status);
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
// The work happens on the runtime's threads while this one sleeps, so its processor time would say
// little; wall time is used instead.
BENCHMARK(BM_StatusRead)->UseRealTime();

void BM_PackageDownload16MiB(benchmark::State& state) {
  Bench& b = bench();
  records::DownloadAuthorizationWire authorization;
  authorization.character_id = draft_id;
  authorization.download_token = "download";
  authorization.expires_at = "2026-01-05T10:00:00Z";
  std::int64_t peak_growth = 0;
  for (auto _ : state) {
    const auto baseline = heap_in_use.load();
    // Starting the peak at the baseline leaves out earlier highs: with 20 MiB in use and a peak of
    // 23 MiB, the growth is 3 MiB.
    heap_peak.store(baseline);
    auto package = b.wait_for(b.client->download_character_package(authorization, b.folder));
    if (!package) state.SkipWithError("download failed");
    peak_growth = std::max(peak_growth, heap_peak.load() - baseline);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(package_size));
  // The worst iteration, in KiB. A client that gathered the whole body in memory from operator new
  // would show at least 16,384.
  state.counters["peak_heap_growth_KiB"] = static_cast<double>(peak_growth) / 1024.0;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_PackageDownload16MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelmoranth::character::client

BENCHMARK_MAIN();
