// Goal: verifying a full-size package (256-pixel frames, 1024-pixel sheets) takes at most 1.5x
// the time of inflating its entries, hashing its images and decoding them once each; that is,
// the verifier reads and decodes no byte twice.
#include <benchmark/benchmark.h>

#include "character/library/package.hpp"
#include "crypto/sha256.hpp"
#include "png_check.hpp"
#include "support/packages/package_builder.hpp"
#include "zip_reader.hpp"

namespace {

using namespace pelmoranth::character::library;
using namespace pelmoranth::test_support::packages;

const Bytes& full_size_package() {
  static const Bytes packed = make_package(256).build();
  return packed;
}

void BM_VerifyFullSizePackage(benchmark::State& state) {
  const auto& packed = full_size_package();
  const auto keys = test_signing_keys();
  for (auto _ : state) {
    auto bundle = verify_character_package_bytes(packed, keys);
    if (!bundle) state.SkipWithError("package refused");
    benchmark::DoNotOptimize(bundle);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(packed.size()));
}

// The floor: every entry inflated once, every image hashed and decoded once.
void BM_InflateHashDecodeOnce(benchmark::State& state) {
  const auto& packed = full_size_package();
  for (auto _ : state) {
    auto archive = ZipArchive::open(packed);
    for (std::size_t i = 0; i < archive->size(); ++i) {
      const auto& entry = archive->entry(i);
      auto data = archive->read_entry(i, static_cast<std::size_t>(entry.uncompressed_size) + 1);
      if (!entry.name.ends_with(".png")) continue;
      benchmark::DoNotOptimize(pelmoranth::crypto::sha256_hex(data->bytes));
      const std::uint32_t side = entry.name == "character.png" ? 256 : 1024;
      benchmark::DoNotOptimize(decode_rgba8_png(data->bytes, side, side));
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(packed.size()));
}

BENCHMARK(BM_VerifyFullSizePackage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateHashDecodeOnce)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
