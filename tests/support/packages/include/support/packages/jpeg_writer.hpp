// Writes JPEG files with libjpeg for tests and benchmarks of reference images: grey, RGB, CMYK or
// YCCK, any size, baseline or progressive, Huffman- or arithmetic-coded, with an Exif orientation,
// and the hostile forms a reader must survive (thousands of scans, padding before the end marker).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "support/packages/png_writer.hpp"

namespace pelmoranth::test_support::packages {

enum class JpegColour : std::uint8_t { Grey, Rgb, Cmyk, Ycck };

struct JpegSpec {
  std::uint32_t width = 64;
  std::uint32_t height = 64;
  JpegColour colour = JpegColour::Rgb;
  int quality = 85;
  // Every pixel takes these samples (CMYK as Adobe's tools store it, inverted); otherwise the
  // pixels vary smoothly so the encoder has real content to compress.
  std::optional<std::array<std::uint8_t, 4>> flat{};
  // A progressive file of one DC scan and one full AC scan per component.
  bool progressive = false;
  // Arithmetic coding in place of Huffman tables (cjpeg -arithmetic).
  bool arithmetic = false;
  // Colour stored at half resolution each way (4:2:0) as encoders do by default; false keeps every
  // component at full resolution (4:4:4). CMYK is always stored at full resolution.
  bool subsampled = true;
  // An Exif block carrying this orientation tag (1 to 8; 0 writes no Exif block).
  std::uint16_t orientation = 0;
  bool exif_little_endian = false;
  // The last scan written again this many times: each repeat is valid and costs a reader a pass
  // over the whole image.
  std::uint32_t repeated_scans = 0;
  // Stray bytes between the image data and the end marker, as some cameras leave them.
  std::size_t padding_before_end = 0;
};

[[nodiscard]] Bytes write_jpeg(const JpegSpec& spec);
[[nodiscard]] Bytes write_jpeg(std::uint32_t width, std::uint32_t height, bool grey = false,
                               int quality = 85);

}  // namespace pelmoranth::test_support::packages
