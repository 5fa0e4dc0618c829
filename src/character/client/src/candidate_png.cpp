#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "character/client/rules.hpp"

namespace pelmoranth::character::client {
namespace {

constexpr png_uint_32 max_side = 256;
constexpr png_alloc_size_t max_decoder_bytes = png_alloc_size_t{4} * 1024 * 1024;

struct MemoryInput {
  std::string_view bytes;
  std::size_t offset = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t count) {
  auto* input = static_cast<MemoryInput*>(png_get_io_ptr(png));
  if (input->bytes.size() - input->offset < count) png_error(png, "truncated");
  std::memcpy(out, input->bytes.data() + input->offset, count);
  input->offset += count;
}

[[noreturn]] void fail_quietly(png_structp png, png_const_charp /*message*/) {
  png_longjmp(png, 1);
}
void ignore_warning(png_structp /*png*/, png_const_charp /*message*/) {}

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngReader() {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail_quietly, ignore_warning);
    if (png != nullptr) info = png_create_info_struct(png);
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
};

bool accepted_geometry(png_structp png, png_infop info) {
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const bool size_ok = (width == 256 && height == 256) || (width == 64 && height == 64);
  return size_ok && png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB_ALPHA &&
         png_get_bit_depth(png, info) == 8;
}

// Kept free of C++ objects with destructors between setjmp and any longjmp into it.
bool decode_candidate(PngReader& reader, MemoryInput& input, std::vector<png_byte>& pixels,
                      std::vector<png_bytep>& rows) {
  png_structp png = reader.png;
  png_infop info = reader.info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, max_side, max_side);
  png_set_chunk_malloc_max(png, max_decoder_bytes);
  png_set_read_fn(png, &input, read_from_memory);
  png_read_info(png, info);
  png_set_palette_to_rgb(png);
  png_set_tRNS_to_alpha(png);
  png_read_update_info(png, info);
  if (!accepted_geometry(png, info)) return false;
  const png_size_t stride = png_get_rowbytes(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  pixels.resize(stride * height);
  rows.resize(height);
  for (png_uint_32 row = 0; row < height; ++row) rows[row] = pixels.data() + row * stride;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

std::expected<void, CharacterApiErrorKind> check_candidate_png(std::string_view bytes) {
  PngReader reader;
  if (reader.png == nullptr || reader.info == nullptr)
    return std::unexpected(CharacterApiErrorKind::InvalidResponse);
  MemoryInput input{bytes};
  std::vector<png_byte> pixels;
  std::vector<png_bytep> rows;
  if (!decode_candidate(reader, input, pixels, rows))
    return std::unexpected(CharacterApiErrorKind::InvalidResponse);
  return {};
}

}  // namespace pelmoranth::character::client
