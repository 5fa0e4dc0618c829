// Decoding of PNG and JPEG files received from outside, under limits fixed before any pixel
// buffer exists, and the PNG encoder. Every caller goes through this one set-up of libpng and
// libjpeg: texts and other metadata chunks are skipped unread, all the memory a decoder allocates
// counts against one budget, a JPEG may hold at most `max_jpeg_scans` scans and is turned as its
// Exif orientation says. Pure functions and a reader object: no locks, no files, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

namespace pelmoranth::images {

struct DecodeLimits {
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  // Caps the pixel buffer, and separately everything the decoder library allocates in total.
  std::size_t max_memory = 0;
};

// The memory limit under which every image of at most width x height pixels decodes, whatever its
// layout. The costliest is a progressive JPEG of four components at full resolution (CMYK without
// subsampling): libjpeg keeps all of its coefficients across the scans, 64 of two bytes for each
// 8 x 8 block of each component, on a grid of blocks that a file's sampling factors (up to 4) may
// round up by as many as 3 blocks each way. Its own tables and row buffers come on top, measured
// for CMYK at about 19 KB plus 32 bytes a column. The other layouts need less: 8-bit pixels take
// at most 4 bytes each, a 16-bit RGBA PNG 8 bytes and a row pointer per row.
[[nodiscard]] constexpr std::size_t decoder_memory_for(std::uint32_t width, std::uint32_t height) {
  constexpr std::size_t block_bytes = std::size_t{64} * 2;
  constexpr std::size_t components = 4;
  constexpr std::size_t rounding_blocks = 3;
  constexpr std::size_t working_bytes = std::size_t{32} * 1024;
  constexpr std::size_t working_bytes_per_column = 64;
  const std::size_t columns = (std::size_t{width} + 7) / 8 + rounding_blocks;
  const std::size_t rows = (std::size_t{height} + 7) / 8 + rounding_blocks;
  return columns * rows * components * block_bytes + working_bytes +
         working_bytes_per_column * width;
}

// Progressive JPEG files of ordinary encoders hold about ten scans; each scan costs a pass over
// the whole image, so thousands of them cost seconds.
inline constexpr int max_jpeg_scans = 100;

enum class DecodeError {
  Header,     // not a readable header of the format, or dimensions beyond the limits
  OverLimit,  // the pixels or the decoder's own memory would exceed the memory limit
  Data,       // the image data is damaged or truncated, or holds too many scans
};

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 0;   // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  std::uint8_t bit_depth = 8;  // 8 or 16; 16-bit samples are stored big-endian, as PNG stores them
  std::vector<std::uint8_t> samples;
};

// What a PNG header announces once palettes, low grey depths and transparency chunks are
// expanded (16-bit samples stay 16-bit).
struct ImageLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 0;
  std::uint8_t bit_depth = 0;
};

// Reads a PNG in two steps, so that a caller can refuse a layout before any pixel is decoded.
class PngReader {
 public:
  [[nodiscard]] static std::expected<PngReader, DecodeError> open(
      std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
  PngReader(PngReader&&) noexcept;
  PngReader& operator=(PngReader&&) noexcept;
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  ~PngReader();

  [[nodiscard]] const ImageLayout& layout() const;
  // Each checks its buffers against the memory limit before allocating them, then decodes every
  // row; call one of them, once. read_pixels keeps the pixels; check_pixels only proves the image
  // data whole, holding one row at a time (every row of an interlaced image, which needs them all).
  [[nodiscard]] std::expected<Image, DecodeError> read_pixels();
  [[nodiscard]] std::expected<void, DecodeError> check_pixels();

 private:
  struct State;
  explicit PngReader(std::unique_ptr<State> state);
  std::expected<void, DecodeError> decode_rows(std::vector<std::uint8_t>& pixels, bool keep_rows);
  std::unique_ptr<State> state_;
};

[[nodiscard]] std::expected<Image, DecodeError> decode_png(std::span<const std::uint8_t> bytes,
                                                           const DecodeLimits& limits);
// Grey stays grey; YCbCr, RGB, CMYK and YCCK become RGB. The limits apply to the turned image.
[[nodiscard]] std::expected<Image, DecodeError> decode_jpeg(std::span<const std::uint8_t> bytes,
                                                            const DecodeLimits& limits);

enum class EncodeError {
  Layout,       // libpng refused the image's size, channels or bit depth
  OutOfMemory,  // libpng's structures or the output could not grow
};

// Losslessly, in the image's own layout; nothing is returned half-written.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, EncodeError> encode_png(const Image& image);

}  // namespace pelmoranth::images
