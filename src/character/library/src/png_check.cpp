/*
 * Checks that PNG bytes hold a four-channel, 8-bit image of exactly the size the caller expects.
 * The reader is opened under a memory limit, its layout is compared with the expected size and
 * then with the pixel format, and pixels are decoded last.
 */
#include "png_check.hpp"

#include <limits>

#include "images/codec.hpp"

namespace pelmoranth::character::library {
namespace {

// The memory cap is the only limit on the image size.
constexpr images::DecodeLimits package_image_limits{
    .max_width = std::numeric_limits<std::uint32_t>::max(),
    .max_height = std::numeric_limits<std::uint32_t>::max(),
    .max_memory = png_memory_limit};

bool is_rgba8(const images::ImageLayout& layout) {
  return layout.channels == 4 && layout.bit_depth == 8;
}

}  // namespace

std::expected<void, PngFailure> decode_rgba8_png(std::span<const std::uint8_t> bytes,
                                                 std::uint32_t width, std::uint32_t height) {
  auto reader = images::PngReader::open(bytes, package_image_limits);
  if (!reader) return std::unexpected(PngFailure::Header);
  const images::ImageLayout& layout = reader->layout();
  // Size is tested before format, so an image wrong in both reports Geometry.
  if (layout.width != width || layout.height != height)
    return std::unexpected(PngFailure::Geometry);
  if (!is_rgba8(layout)) return std::unexpected(PngFailure::Format);
  const auto decoded = reader->check_pixels();
  if (!decoded) {
    // Running over the limit during decoding maps to Header, the same result as a refusal at
    // opening.
    const bool over_limit = decoded.error() == images::DecodeError::OverLimit;
    return std::unexpected(over_limit ? PngFailure::Header : PngFailure::Decode);
  }
  return {};
}

}  // namespace pelmoranth::character::library
