// The costliest reference images a page or a hostile caller can send within the 8 MiB cap, each
// prepared in a child process of its own, beside the largest ordinary JPEG as the yardstick.
// Goal: every one is prepared or refused within the 80 MiB decoder memory cap and in less
// processor time than the yardstick.
//   pelmoranth_bench_hostile_references [case]...   (all cases when none is named)
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "character/service/reference_image.hpp"
#include "support/packages/call_cost.hpp"
#include "support/packages/jpeg_writer.hpp"
#include "support/packages/png_writer.hpp"

namespace {

namespace packages = pelmoranth::test_support::packages;
using pelmoranth::character::service::check_generation_input;
using pelmoranth::character::service::max_reference_bytes;

struct Case {
  const char* name;
  const char* content_type;
  std::function<packages::Bytes()> write;
};

// One pixel and as many compressed texts as fit, each inflating to just under the 80 MiB that a
// single chunk may take.
packages::Bytes text_bomb(std::string_view chunk) {
  return packages::write_png({.width = 1,
                              .height = 1,
                              .colour = packages::PngColour::Rgb,
                              .text_chunk = chunk,
                              .text_chunks = 100,
                              .text_bytes = 80'000'000});
}

// The largest grey image with its AC scan repeated as often as the cap allows: each repeat is a
// few dozen bytes and a pass over 262,144 blocks.
packages::Bytes scan_bomb() {
  packages::JpegSpec spec{.width = 4096,
                          .height = 4096,
                          .colour = packages::JpegColour::Grey,
                          .flat = {{128, 0, 0, 0}},
                          .progressive = true};
  const std::size_t plain = packages::write_jpeg(spec).size();
  spec.repeated_scans = 1;
  const std::size_t repeat = packages::write_jpeg(spec).size() - plain;
  spec.repeated_scans = static_cast<std::uint32_t>((max_reference_bytes - plain) / repeat);
  return packages::write_jpeg(spec);
}

// Runs in the child: the bytes move into the input record, as the command's argument parser hands
// them over, so that no copy of the file is counted.
void prepare(const Case& c, packages::Bytes& bytes) {
  const double megabytes = static_cast<double>(bytes.size()) / 1e6;
  const auto checked =
      check_generation_input({std::nullopt, std::move(bytes), c.content_type, true});
  std::printf("%-20s %8.2f MB  %-10s", c.name, megabytes, checked ? "prepared" : "refused");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Case> cases{
      {"png-ztxt-bomb", "image/png", [] { return text_bomb("zTXt"); }},
      {"png-itxt-bomb", "image/png", [] { return text_bomb("iTXt"); }},
      {"jpeg-scan-bomb", "image/jpeg", scan_bomb},
      {"jpeg-4096-baseline", "image/jpeg", [] { return packages::write_jpeg(4096, 4096); }},
  };
  std::printf("%-20s %11s  %-10s %14s %12s\n", "case", "file", "result", "peak growth",
              "processor");
  for (const Case& c : cases) {
    bool wanted = argc == 1;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], c.name) == 0;
    if (!wanted) continue;
    // Written before the child starts, so that only the preparation is measured.
    packages::Bytes bytes = c.write();
    const auto cost = packages::cost_in_child([&] { prepare(c, bytes); });
    std::printf(" %10.1f MiB %10.2f s\n", static_cast<double>(cost.peak_memory_growth) / 1048576.0,
                static_cast<double>(cost.processor_time.count()) / 1e6);
  }
  return 0;
}
