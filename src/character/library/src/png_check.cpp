#include "character/library/png_check.hpp"

#include <png.h>

#include <memory>
#include <vector>

namespace pelmoranth::character::library {
namespace {

struct ImageGuard {
  png_image* image;
  ~ImageGuard() { png_image_free(image); }
};

// The file's own layout after the decoder's default expansion: colour with an alpha channel
// (an alpha channel, or a palette or colour key with transparency) and 8 bits per channel.
bool is_rgba8_after_expansion(png_uint_32 format) {
  const bool colour = (format & PNG_FORMAT_FLAG_COLOR) != 0;
  const bool alpha = (format & PNG_FORMAT_FLAG_ALPHA) != 0;
  const bool sixteen_bit = (format & PNG_FORMAT_FLAG_LINEAR) != 0;
  return colour && alpha && !sixteen_bit;
}

}  // namespace

std::expected<void, PngFailure> decode_rgba8_png(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                 std::uint32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ImageGuard guard{&image};
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    return std::unexpected(PngFailure::Header);
  }
  if (image.width != width || image.height != height) return std::unexpected(PngFailure::Geometry);
  const png_uint_32 native_format = image.format;
  image.format = PNG_FORMAT_RGBA;
  const std::uint64_t decoded_size = static_cast<std::uint64_t>(image.width) * image.height * 4;
  if (decoded_size > kPngMemoryLimit) return std::unexpected(PngFailure::Header);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(decoded_size));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    return std::unexpected(PngFailure::Decode);
  }
  if (!is_rgba8_after_expansion(native_format)) return std::unexpected(PngFailure::Format);
  return {};
}

}  // namespace pelmoranth::character::library
