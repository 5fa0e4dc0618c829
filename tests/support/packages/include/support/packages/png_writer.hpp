// Writes small PNG files by hand (signature, IHDR, optional PLTE and tRNS, IDAT, IEND) so a test
// can make exactly the colour type, bit depth and damage it needs.
#pragma once

#include <cstdint>
#include <vector>

namespace pelmoranth::test::packages {

using Bytes = std::vector<std::uint8_t>;

enum class PngColour : std::uint8_t { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

struct PngSpec {
  std::uint32_t width = 64;
  std::uint32_t height = 64;
  PngColour colour = PngColour::Rgba;
  std::uint8_t bit_depth = 8;
  bool transparency_chunk = false;  // a tRNS chunk (palette, grey or RGB images)
  std::uint32_t seed = 1;           // varies the pixels so images differ
};

[[nodiscard]] Bytes write_png(const PngSpec& spec);
// An 8-bit RGBA image of the given size: what every valid package holds.
[[nodiscard]] Bytes rgba_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);

}  // namespace pelmoranth::test::packages
