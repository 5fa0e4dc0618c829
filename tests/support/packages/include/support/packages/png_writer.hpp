// Writes small PNG files by hand (signature, IHDR, optional PLTE, tRNS and compressed texts, IDAT,
// IEND) so a test can make exactly the colour type, bit depth, damage and hostile content it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pelmoranth::test_support::packages {

using Bytes = std::vector<std::uint8_t>;

enum class PngColour : std::uint8_t { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

struct PngSpec {
  std::uint32_t width = 64;
  std::uint32_t height = 64;
  PngColour colour = PngColour::Rgba;
  std::uint8_t bit_depth = 8;
  bool transparency_chunk = false;  // a tRNS chunk (palette, grey or RGB images)
  std::uint32_t seed = 1;           // varies the pixels so images differ
  // Compressed text chunks ("zTXt" or "iTXt") before the image data, each inflating to text_bytes
  // bytes: a decompression bomb for a reader that keeps the texts it reads.
  std::string_view text_chunk = "zTXt";
  std::uint32_t text_chunks = 0;
  std::size_t text_bytes = 0;
};

[[nodiscard]] Bytes write_png(const PngSpec& spec);
// An 8-bit RGBA image of the given size: what every valid package holds.
[[nodiscard]] Bytes rgba_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);

}  // namespace pelmoranth::test_support::packages
