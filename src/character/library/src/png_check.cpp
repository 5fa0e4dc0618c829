#include "png_check.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace pelmoranth::character::library {
namespace {

// Everything with a destructor lives here, in the caller's frame, so that libpng's longjmp out of
// an error never skips one.
struct DecodeState {
  std::span<const std::uint8_t> input;
  std::size_t offset = 0;
  PngFailure failure = PngFailure::Header;
  std::vector<std::uint8_t> pixels;
  std::vector<png_bytep> rows;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<DecodeState*>(png_get_io_ptr(png));
  if (state->input.size() - state->offset < length) png_error(png, "unexpected end of data");
  std::memcpy(out, state->input.data() + state->offset, length);
  state->offset += length;
}

[[noreturn]] void fail(png_structp png, png_const_charp) {
  std::longjmp(png_jmpbuf(png), 1);
}
void ignore_warning(png_structp, png_const_charp) {}

bool is_rgba8(png_const_structrp png, png_const_inforp info) {
  return png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB_ALPHA &&
         png_get_bit_depth(png, info) == 8;
}

// Only plain values live in this frame: a longjmp back to the setjmp below leaves nothing behind.
// Returns true when the whole image decoded; state->failure says what went wrong otherwise.
bool decode(png_structp png, png_infop info, DecodeState* state, std::uint32_t width,
            std::uint32_t height) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_read_fn(png, state, read_from_memory);
  // The caller's memory cap is the only limit on the image size.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_chunk_malloc_max(png, png_memory_limit);
  state->failure = PngFailure::Header;
  png_read_info(png, info);
  if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height) {
    state->failure = PngFailure::Geometry;
    return false;
  }
  png_set_expand(png);  // palette and transparency chunks, as the decoder expands them by default
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  if (static_cast<std::uint64_t>(row_bytes) * height > png_memory_limit) return false;
  // An interlaced image needs every row at once; otherwise one row is enough to decode it all.
  const bool interlaced = passes > 1;
  state->pixels.resize(interlaced ? row_bytes * height : row_bytes);
  state->rows.resize(height);
  for (std::size_t y = 0; y < height; ++y) {
    state->rows[y] = state->pixels.data() + (interlaced ? y * row_bytes : 0);
  }
  state->failure = PngFailure::Decode;
  for (int pass = 0; pass < passes; ++pass) {
    for (std::size_t y = 0; y < height; ++y) png_read_row(png, state->rows[y], nullptr);
  }
  png_read_end(png, nullptr);
  if (!is_rgba8(png, info)) {
    state->failure = PngFailure::Format;
    return false;
  }
  return true;
}

}  // namespace

std::expected<void, PngFailure> decode_rgba8_png(std::span<const std::uint8_t> bytes,
                                                 std::uint32_t width, std::uint32_t height) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
    return std::unexpected(PngFailure::Header);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, ignore_warning);
  if (png == nullptr) return std::unexpected(PngFailure::Header);
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::unexpected(PngFailure::Header);
  }
  DecodeState state;
  state.input = bytes;
  const bool decoded = decode(png, info, &state, width, height);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!decoded) return std::unexpected(state.failure);
  return {};
}

}  // namespace pelmoranth::character::library
