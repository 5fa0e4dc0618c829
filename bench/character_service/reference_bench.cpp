// Preparing the largest reference a user may send: a 4096 x 4096 JPEG decoded, scaled down to the
// pixel budget with the Lanczos3 filter and re-encoded as PNG. Goal: under 1 s and under 256 MB
// of peak resident memory for the whole process.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include "character/service/reference_image.hpp"
#include "support/packages/jpeg_writer.hpp"

namespace pelmoranth::character::service {
namespace {

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void PrepareLargestJpegReference(benchmark::State& state) {
  const std::vector<std::uint8_t> jpeg = test_support::packages::write_jpeg(4096, 4096);
  const double before = peak_rss_mib();
  std::size_t png_bytes = 0;
  for (auto _ : state) {
    auto checked = check_generation_input({std::nullopt, jpeg, "image/jpeg", true});
    if (!checked || !checked->reference) {
      state.SkipWithError("the reference was refused");
      return;
    }
    png_bytes = checked->reference->size();
    benchmark::DoNotOptimize(checked);
  }
  state.counters["jpeg_MiB"] = static_cast<double>(jpeg.size()) / 1048576.0;
  state.counters["png_MiB"] = static_cast<double>(png_bytes) / 1048576.0;
  state.counters["peak_rss_before_MiB"] = before;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(PrepareLargestJpegReference)->Unit(benchmark::kMillisecond)->Iterations(5);

// The three steps on their own, to show where the time goes.
void DecodeLargestJpeg(benchmark::State& state) {
  const std::vector<std::uint8_t> jpeg = test_support::packages::write_jpeg(4096, 4096);
  for (auto _ : state) benchmark::DoNotOptimize(decode_reference_image(jpeg, ImageFormat::Jpeg));
}
BENCHMARK(DecodeLargestJpeg)->Unit(benchmark::kMillisecond)->Iterations(5);

void ResampleLargestImage(benchmark::State& state) {
  const DecodedImage image =
      *decode_reference_image(test_support::packages::write_jpeg(4096, 4096), ImageFormat::Jpeg);
  for (auto _ : state)
    benchmark::DoNotOptimize(resample_lanczos3(image, budgeted_dimensions(4096, 4096)));
}
BENCHMARK(ResampleLargestImage)->Unit(benchmark::kMillisecond)->Iterations(5);

void EncodeBudgetedPng(benchmark::State& state) {
  const DecodedImage image = resample_lanczos3(
      *decode_reference_image(test_support::packages::write_jpeg(4096, 4096), ImageFormat::Jpeg),
      budgeted_dimensions(4096, 4096));
  for (auto _ : state) benchmark::DoNotOptimize(images::encode_png(image));
}
BENCHMARK(EncodeBudgetedPng)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace pelmoranth::character::service

BENCHMARK_MAIN();
