// libpng reports errors by longjmp: every function below that sets a jump target holds only plain
// values, and every buffer lives in its caller, so a jump skips no destructor.
#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "images/codec.hpp"

namespace pelmoranth::images {
namespace {

// Every block libpng allocates is counted against one budget: the texts, tables and buffers of a
// file together stay within the limit, not each chunk alone.
struct MemoryBudget {
  std::size_t limit = 0;
  std::size_t used = 0;
  bool exceeded = false;
};

// Each block carries its size in front of it, where the release finds it.
constexpr std::size_t block_header = alignof(std::max_align_t);

png_voidp allocate(png_structp png, png_alloc_size_t size) {
  auto* budget = static_cast<MemoryBudget*>(png_get_mem_ptr(png));
  if (size > budget->limit - budget->used) {
    budget->exceeded = true;
    return nullptr;
  }
  auto* block = static_cast<std::byte*>(std::malloc(size + block_header));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  budget->used += size;
  return block + block_header;
}

void release(png_structp png, png_voidp pointer) {
  if (pointer == nullptr) return;
  std::byte* block = static_cast<std::byte*>(pointer) - block_header;
  png_alloc_size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  static_cast<MemoryBudget*>(png_get_mem_ptr(png))->used -= size;
  std::free(block);
}

struct PngSource {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

void read_bytes(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (count > source->bytes.size() - source->offset) png_error(png, "truncated");
  std::memcpy(out, source->bytes.data() + source->offset, count);
  source->offset += count;
}

// Errors jump back to the caller's jump target without a word on standard error.
[[noreturn]] void fail_quietly(png_structp png, png_const_charp /*message*/) {
  png_longjmp(png, 1);
}
void ignore_warning(png_structp /*png*/, png_const_charp /*message*/) {}

bool read_header(png_structp png, png_infop info, const DecodeLimits* limits, ImageLayout* layout,
                 int* passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, limits->max_width, limits->max_height);
  png_set_chunk_malloc_max(png, limits->max_memory);
  // Texts, colour profiles and every other metadata chunk are skipped unread: nothing here uses
  // them, and a compressed one inflates a thousandfold. Only IHDR, PLTE, tRNS, IDAT and IEND are
  // decoded.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  png_set_expand(png);  // palette to RGB, low grey depths to 8 bits, transparency to alpha
  *passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  layout->width = png_get_image_width(png, info);
  layout->height = png_get_image_height(png, info);
  layout->channels = png_get_channels(png, info);
  layout->bit_depth = png_get_bit_depth(png, info);
  return true;
}

bool read_rows(png_structp png, png_bytepp rows, std::uint32_t height, int passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < height; ++y) png_read_row(png, rows[y], nullptr);
  }
  png_read_end(png, nullptr);
  return true;
}

std::size_t row_bytes(const ImageLayout& layout) {
  return static_cast<std::size_t>(layout.width) * layout.channels * (layout.bit_depth / 8U);
}

}  // namespace

struct PngReader::State {
  MemoryBudget budget;
  PngSource source;
  ImageLayout layout;
  int passes = 1;
  png_structp png = nullptr;
  png_infop info = nullptr;

  State(std::span<const std::uint8_t> bytes, std::size_t memory_limit)
      : budget{memory_limit}, source{bytes} {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (png != nullptr) png_destroy_read_struct(&png, &info, nullptr);
  }
};

PngReader::PngReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
PngReader::PngReader(PngReader&&) noexcept = default;
PngReader& PngReader::operator=(PngReader&&) noexcept = default;
PngReader::~PngReader() = default;

std::expected<PngReader, DecodeError> PngReader::open(std::span<const std::uint8_t> bytes,
                                                      const DecodeLimits& limits) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
    return std::unexpected(DecodeError::Header);
  auto state = std::make_unique<State>(bytes, limits.max_memory);
  // Only the budget can make these two fail.
  state->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, fail_quietly,
                                        ignore_warning, &state->budget, allocate, release);
  if (state->png == nullptr) return std::unexpected(DecodeError::OverLimit);
  state->info = png_create_info_struct(state->png);
  if (state->info == nullptr) return std::unexpected(DecodeError::OverLimit);
  png_set_read_fn(state->png, &state->source, read_bytes);
  if (!read_header(state->png, state->info, &limits, &state->layout, &state->passes)) {
    return std::unexpected(state->budget.exceeded ? DecodeError::OverLimit : DecodeError::Header);
  }
  if (state->layout.bit_depth != 8 && state->layout.bit_depth != 16)
    return std::unexpected(DecodeError::Header);
  return PngReader(std::move(state));
}

const ImageLayout& PngReader::layout() const {
  return state_->layout;
}

std::expected<void, DecodeError> PngReader::decode_rows(std::vector<std::uint8_t>& pixels,
                                                        bool keep_rows) {
  const ImageLayout& layout = state_->layout;
  const std::size_t stride = row_bytes(layout);
  const bool every_row = keep_rows || state_->passes > 1;
  // The rows held and one pointer per row, checked before either is allocated.
  const std::size_t limit = state_->budget.limit;
  const std::size_t pointers = sizeof(png_bytep);
  const bool fits = every_row ? layout.height <= limit / (stride + pointers)
                              : stride <= limit && layout.height <= (limit - stride) / pointers;
  if (!fits) return std::unexpected(DecodeError::OverLimit);
  pixels.resize(every_row ? stride * layout.height : stride);
  std::vector<png_bytep> rows(layout.height);
  for (std::uint32_t y = 0; y < layout.height; ++y)
    rows[y] = pixels.data() + (every_row ? y * stride : 0);
  if (!read_rows(state_->png, rows.data(), layout.height, state_->passes)) {
    return std::unexpected(state_->budget.exceeded ? DecodeError::OverLimit : DecodeError::Data);
  }
  return {};
}

std::expected<Image, DecodeError> PngReader::read_pixels() {
  const ImageLayout& layout = state_->layout;
  Image image{layout.width, layout.height, layout.channels, layout.bit_depth, {}};
  if (auto decoded = decode_rows(image.samples, true); !decoded)
    return std::unexpected(decoded.error());
  return image;
}

std::expected<void, DecodeError> PngReader::check_pixels() {
  std::vector<std::uint8_t> row;
  return decode_rows(row, false);
}

std::expected<Image, DecodeError> decode_png(std::span<const std::uint8_t> bytes,
                                             const DecodeLimits& limits) {
  auto reader = PngReader::open(bytes, limits);
  if (!reader) return std::unexpected(reader.error());
  return reader->read_pixels();
}

// ---- encoding ----------------------------------------------------------------------------------

namespace {

struct PngSink {
  std::vector<std::uint8_t>* out;
  bool out_of_memory = false;
};

bool append(std::vector<std::uint8_t>& out, png_bytep data, png_size_t count) noexcept {
  try {
    out.insert(out.end(), data, data + count);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// An exception must not unwind through libpng's C frames: a failed append is reported through
// libpng's own error path, which jumps back to the encoder's jump target.
void write_bytes(png_structp png, png_bytep data, png_size_t count) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (!append(*sink->out, data, count)) {
    sink->out_of_memory = true;
    png_error(png, "out of memory");
  }
}

void flush_nothing(png_structp /*png*/) {}

int png_colour_type(std::uint8_t channels) {
  switch (channels) {
    case 1:
      return PNG_COLOR_TYPE_GRAY;
    case 2:
      return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3:
      return PNG_COLOR_TYPE_RGB;
    default:
      return PNG_COLOR_TYPE_RGBA;
  }
}

bool write_image(png_structp png, png_infop info, const Image* image, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  // A fast lossless setting: the images written here are at most a few megapixels.
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, image->width, image->height, image->bit_depth,
               png_colour_type(image->channels), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, EncodeError> encode_png(const Image& image) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail_quietly, ignore_warning);
  if (png == nullptr) return std::unexpected(EncodeError::OutOfMemory);
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> out;
  // Without an info structure nothing is written, and libpng's only way to fail there is memory.
  PngSink sink{&out, info == nullptr};
  bool written = false;
  if (info != nullptr) {
    png_set_write_fn(png, &sink, write_bytes, flush_nothing);
    const std::size_t stride =
        static_cast<std::size_t>(image.width) * image.channels * (image.bit_depth / 8U);
    std::vector<png_bytep> rows(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
      rows[y] = const_cast<png_bytep>(image.samples.data() + y * stride);
    }
    written = write_image(png, info, &image, rows.data());
  }
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  if (sink.out_of_memory) return std::unexpected(EncodeError::OutOfMemory);
  if (!written) return std::unexpected(EncodeError::Layout);
  return out;
}

}  // namespace pelmoranth::images
