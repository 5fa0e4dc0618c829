/*
 * Feeds generated PNG bytes to decode_rgba8_png with an expected width and height, then checks for
 * success or a given PngFailure. The inputs go from pixel layouts through size mismatches and
 * oversized content to damaged bytes. Where an input carries two causes of failure, the reported
 * one shows which check comes first: the layout is settled from the header, ahead of the rows.
 */
#include "png_check.hpp"

#include <gtest/gtest.h>

#include "support/packages/call_cost.hpp"
#include "support/packages/png_writer.hpp"

namespace pelmoranth::character::library {
namespace {

using test_support::packages::PngColour;
using test_support::packages::PngSpec;
using test_support::packages::write_png;

TEST(PngCheck, AcceptsOnly8BitRgbaAfterDefaultExpansion) {
  struct Case {
    const char* label;
    PngSpec spec;
    std::expected<void, PngFailure> expected;
  };
  const std::expected<void, PngFailure> ok;
  const auto format = std::unexpected(PngFailure::Format);
  // The layout after expansion decides: tRNS gives palette and RGB images a fourth channel,
  // without it they stay at three, and grey with alpha has two. The 16-bit row has four channels,
  // but of two bytes each.
  const Case cases[] = {
      {"rgba8", {.width = 8, .height = 8}, ok},
      {"palette with tRNS expands to RGBA",
       {.width = 8, .height = 8, .colour = PngColour::Palette, .transparency_chunk = true},
       ok},
      {"rgb with tRNS expands to RGBA",
       {.width = 8, .height = 8, .colour = PngColour::Rgb, .transparency_chunk = true},
       ok},
      {"palette without tRNS", {.width = 8, .height = 8, .colour = PngColour::Palette}, format},
      {"rgb", {.width = 8, .height = 8, .colour = PngColour::Rgb}, format},
      {"grey", {.width = 8, .height = 8, .colour = PngColour::Grey}, format},
      {"grey with alpha", {.width = 8, .height = 8, .colour = PngColour::GreyAlpha}, format},
      {"rgba16", {.width = 8, .height = 8, .colour = PngColour::Rgba, .bit_depth = 16}, format},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_rgba8_png(write_png(c.spec), 8, 8), c.expected) << c.label;
}

TEST(PngCheck, ComparesTheHeaderSizeBeforeDecoding) {
  const auto png = write_png({.width = 16, .height = 8});
  EXPECT_EQ(decode_rgba8_png(png, 8, 8), std::unexpected(PngFailure::Geometry));
  EXPECT_EQ(decode_rgba8_png(png, 16, 16), std::unexpected(PngFailure::Geometry));
  EXPECT_TRUE(decode_rgba8_png(png, 16, 8));
}

TEST(PngCheck, RefusesAWrongLayoutFromTheHeaderBeforeDecodingAnyRow) {
  auto rgb = write_png({.width = 8, .height = 8, .colour = PngColour::Rgb});
  // The same cut on an RGBA image gives Decode in RefusesDamagedData, so Format here means the
  // layout was judged first.
  rgb.resize(rgb.size() - 30);  // cuts into IDAT: decoding the rows would fail
  EXPECT_EQ(decode_rgba8_png(rgb, 8, 8), std::unexpected(PngFailure::Format));
}

TEST(PngCheck, RefusesAHugeHeaderWithoutAllocatingItsPixels) {
  // 40000 x 40000 RGBA would take 6.4 GB; the header alone is enough to refuse it.
  auto png = write_png({.width = 1, .height = 1});
  const std::uint8_t huge[] = {0x00, 0x00, 0x9c, 0x40};
  // Width sits at offset 16, after the 8-byte signature and the chunk's 4-byte length and 4-byte
  // type; height follows at 20. Both become 0x9c40, which is 40000, big-endian as PNG stores it.
  std::copy(std::begin(huge), std::end(huge), png.begin() + 16);
  std::copy(std::begin(huge), std::end(huge), png.begin() + 20);
  // Asking for the header's own size rules out a mismatch as the reason for the refusal.
  const auto failure = decode_rgba8_png(png, 40000, 40000);
  ASSERT_FALSE(failure);
  EXPECT_NE(failure.error(), PngFailure::Decode);
}

TEST(PngCheck, IgnoresCompressedTextsWithinAFixedMemoryBudget) {
  // A valid image carrying 400 MB of compressed comments in about 400 KB.
  const auto bomb = write_png(
      {.width = 8, .height = 8, .text_chunk = "iTXt", .text_chunks = 2, .text_bytes = 200'000'000});
  const std::size_t growth = test_support::packages::cost_in_child([&] {
                               (void)decode_rgba8_png(bomb, 8, 8);
                             }).peak_memory_growth;
  EXPECT_LT(growth, std::size_t{64} << 20);
  EXPECT_TRUE(decode_rgba8_png(bomb, 8, 8));
}

TEST(PngCheck, RefusesDamagedData) {
  const auto png = write_png({.width = 8, .height = 8});
  // Twenty bytes hold the signature, the chunk's length and type, and just 4 of the 13 IHDR data
  // bytes.
  EXPECT_EQ(decode_rgba8_png(std::span(png).first(20), 8, 8), std::unexpected(PngFailure::Header));
  auto truncated = png;
  truncated.resize(png.size() - 30);  // cuts into IDAT, drops IEND
  EXPECT_EQ(decode_rgba8_png(truncated, 8, 8), std::unexpected(PngFailure::Decode));
  auto corrupt = png;
  // IEND takes the last 12 bytes and the IDAT checksum the 4 before them, so this byte is still
  // chunk data.
  corrupt[png.size() - 20] ^= 0xff;  // inside IDAT: its CRC no longer matches
  EXPECT_EQ(decode_rgba8_png(corrupt, 8, 8), std::unexpected(PngFailure::Decode));
  EXPECT_EQ(decode_rgba8_png(std::vector<std::uint8_t>{'n', 'o', 'p', 'e'}, 8, 8),
            std::unexpected(PngFailure::Header));
}

}  // namespace
}  // namespace pelmoranth::character::library
