// libpng and libjpeg report errors by longjmp: every function that calls into them with a jump
// target set holds only plain values, and every buffer lives in its caller, so a jump skips no
// destructor.
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <numbers>

#include <jpeglib.h>

#include "character/service/reference_image.hpp"

namespace pelmoranth::character::service {
namespace {

std::size_t buffer_bytes(const DecodedImage& image) {
  return static_cast<std::size_t>(image.width) * image.height * image.channels *
         (image.bit_depth / 8U);
}

bool within_decoder_memory(std::uint32_t width, std::uint32_t height, std::size_t bytes_per_pixel) {
  return static_cast<std::uint64_t>(width) * height * bytes_per_pixel <= max_decoder_memory;
}

// ---- PNG
// -----------------------------------------------------------------------------------------

struct PngSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
};

void read_png_bytes(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (count > source->size - source->offset) png_error(png, "truncated");
  std::copy_n(source->data + source->offset, count, out);
  source->offset += count;
}

// Errors jump back to the caller's jump target without a word on standard error.
[[noreturn]] void png_fail(png_structp png, png_const_charp /*message*/) {
  png_longjmp(png, 1);
}
void png_quiet(png_structp /*png*/, png_const_charp /*message*/) {}

struct PngHeader {
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t channels;
  std::uint8_t bit_depth;
};

bool read_png_header(png_structp png, png_infop info, PngHeader* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, max_reference_side, max_reference_side);
  png_set_chunk_malloc_max(png, max_decoder_memory);
  png_read_info(png, info);
  png_set_expand(png);  // palette to RGB, low grey depths to 8 bits, transparency to alpha
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->channels = png_get_channels(png, info);
  header->bit_depth = png_get_bit_depth(png, info);
  return true;
}

bool read_png_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

std::optional<DecodedImage> decode_png(std::span<const std::uint8_t> bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  PngSource source{bytes.data(), bytes.size(), 0};
  std::optional<DecodedImage> result;
  PngHeader header{};
  if (info != nullptr) {
    png_set_read_fn(png, &source, read_png_bytes);
    if (read_png_header(png, info, &header) && (header.bit_depth == 8 || header.bit_depth == 16) &&
        within_decoder_memory(header.width, header.height,
                              std::size_t{header.channels} * (header.bit_depth / 8U))) {
      DecodedImage image{header.width, header.height, header.channels, header.bit_depth, {}};
      image.samples.resize(buffer_bytes(image));
      std::vector<png_bytep> rows(header.height);
      const std::size_t stride =
          static_cast<std::size_t>(header.width) * header.channels * (header.bit_depth / 8U);
      for (std::uint32_t y = 0; y < header.height; ++y) rows[y] = image.samples.data() + y * stride;
      if (read_png_rows(png, rows.data())) result = std::move(image);
    }
  }
  png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  return result;
}

struct PngSink {
  std::vector<std::uint8_t>* out;
};

void write_png_bytes(png_structp png, png_bytep data, png_size_t count) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + count);
}

void flush_png(png_structp /*png*/) {}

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

bool write_png_image(png_structp png, png_infop info, const DecodedImage* image, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  // A fast lossless setting: the prepared image is at most 1.5 megapixels.
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, image->width, image->height, image->bit_depth,
               png_colour_type(image->channels), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

// ---- JPEG
// ----------------------------------------------------------------------------------------

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr common) {
  std::longjmp(reinterpret_cast<JpegErrors*>(common->err)->jump, 1);
}

// A damaged file is refused, not patched up: warnings (such as a premature end) fail as well.
void jpeg_message(j_common_ptr common, int level) {
  if (level < 0) jpeg_fail(common);
}

struct JpegHeader {
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t channels;
};

bool read_jpeg_header(jpeg_decompress_struct* jpeg, JpegErrors* errors, const std::uint8_t* data,
                      std::size_t size, JpegHeader* header) {
  if (setjmp(errors->jump)) return false;
  jpeg_create_decompress(jpeg);
  jpeg->mem->max_memory_to_use = static_cast<long>(max_decoder_memory);
  jpeg_mem_src(jpeg, data, static_cast<unsigned long>(size));
  jpeg_read_header(jpeg, TRUE);
  jpeg->out_color_space = jpeg->num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  header->width = jpeg->image_width;
  header->height = jpeg->image_height;
  header->channels = jpeg->num_components == 1 ? 1 : 3;
  return true;
}

bool read_jpeg_rows(jpeg_decompress_struct* jpeg, JpegErrors* errors, std::uint8_t* out,
                    std::size_t stride) {
  if (setjmp(errors->jump)) return false;
  jpeg_start_decompress(jpeg);
  if (jpeg->output_width * static_cast<std::size_t>(jpeg->output_components) != stride)
    return false;
  while (jpeg->output_scanline < jpeg->output_height) {
    JSAMPROW row = out + jpeg->output_scanline * stride;
    jpeg_read_scanlines(jpeg, &row, 1);
  }
  jpeg_finish_decompress(jpeg);
  return true;
}

std::optional<DecodedImage> decode_jpeg(std::span<const std::uint8_t> bytes) {
  jpeg_decompress_struct jpeg{};
  JpegErrors errors{};
  jpeg.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  errors.manager.emit_message = jpeg_message;
  std::optional<DecodedImage> result;
  JpegHeader header{};
  if (read_jpeg_header(&jpeg, &errors, bytes.data(), bytes.size(), &header) &&
      header.width <= max_reference_side && header.height <= max_reference_side &&
      within_decoder_memory(header.width, header.height, header.channels)) {
    DecodedImage image{header.width, header.height, header.channels, 8, {}};
    image.samples.resize(buffer_bytes(image));
    if (read_jpeg_rows(&jpeg, &errors, image.samples.data(),
                       static_cast<std::size_t>(header.width) * header.channels)) {
      result = std::move(image);
    }
  }
  jpeg_destroy_decompress(&jpeg);
  return result;
}

// ---- Lanczos3
// ------------------------------------------------------------------------------------

constexpr double lanczos_support = 3.0;

double lanczos3(double x) {
  x = std::abs(x);
  if (x < 1e-12) return 1.0;
  if (x >= lanczos_support) return 0.0;
  const double pi_x = std::numbers::pi * x;
  return lanczos_support * std::sin(pi_x) * std::sin(pi_x / lanczos_support) / (pi_x * pi_x);
}

// For each output position, the first input position and the normalised weights of its window.
struct FilterTaps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // count[i] weights per output position, packed
  std::vector<std::size_t> offset;
};

FilterTaps filter_taps(std::uint32_t in_length, std::uint32_t out_length) {
  FilterTaps taps;
  const double ratio = static_cast<double>(in_length) / out_length;
  const double scale = std::max(ratio, 1.0);
  const double support = lanczos_support * scale;
  for (std::uint32_t out = 0; out < out_length; ++out) {
    const double centre = (out + 0.5) * ratio;
    const auto left = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
    const auto right =
        static_cast<std::int64_t>(std::min<double>(in_length, std::ceil(centre + support)));
    taps.first.push_back(static_cast<std::uint32_t>(left));
    taps.offset.push_back(taps.weights.size());
    double total = 0.0;
    const std::size_t start = taps.weights.size();
    for (std::int64_t i = left; i < right; ++i) {
      const double weight = lanczos3((static_cast<double>(i) + 0.5 - centre) / scale);
      taps.weights.push_back(static_cast<float>(weight));
      total += weight;
    }
    if (total != 0.0) {
      for (std::size_t i = start; i < taps.weights.size(); ++i) {
        taps.weights[i] = static_cast<float>(static_cast<double>(taps.weights[i]) / total);
      }
    }
    taps.count.push_back(static_cast<std::uint32_t>(right - left));
  }
  return taps;
}

float sample_at(const DecodedImage& image, std::size_t index) {
  if (image.bit_depth == 8) return image.samples[index];
  return static_cast<float>((image.samples[2 * index] << 8) | image.samples[2 * index + 1]);
}

void store_sample(DecodedImage& image, std::size_t index, float value) {
  const float top = image.bit_depth == 8 ? 255.0F : 65535.0F;
  const auto rounded = static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0F, top)));
  if (image.bit_depth == 8) {
    image.samples[index] = static_cast<std::uint8_t>(rounded);
  } else {
    image.samples[2 * index] = static_cast<std::uint8_t>(rounded >> 8);
    image.samples[2 * index + 1] = static_cast<std::uint8_t>(rounded & 0xFF);
  }
}

// One row of column sums to the output width; the sums of one pixel stay in registers.
template <std::size_t Channels>
void resample_row(const std::vector<float>& row, const FilterTaps& horizontal, DecodedImage& result,
                  std::uint32_t y) {
  const std::size_t out_row = static_cast<std::size_t>(y) * result.width * Channels;
  for (std::uint32_t x = 0; x < result.width; ++x) {
    const float* weights = horizontal.weights.data() + horizontal.offset[x];
    const float* in = row.data() + static_cast<std::size_t>(horizontal.first[x]) * Channels;
    std::array<float, Channels> sums{};
    for (std::uint32_t t = 0; t < horizontal.count[x]; ++t) {
      for (std::size_t c = 0; c < Channels; ++c) sums[c] += weights[t] * in[t * Channels + c];
    }
    for (std::size_t c = 0; c < Channels; ++c)
      store_sample(result, out_row + x * Channels + c, sums[c]);
  }
}

}  // namespace

std::optional<DecodedImage> decode_reference_image(std::span<const std::uint8_t> bytes,
                                                   ImageFormat format) {
  return format == ImageFormat::Png ? decode_png(bytes) : decode_jpeg(bytes);
}

DecodedImage resample_lanczos3(const DecodedImage& image, ImageDimensions size) {
  const std::size_t channels = image.channels;
  const FilterTaps horizontal = filter_taps(image.width, size.width);
  const FilterTaps vertical = filter_taps(image.height, size.height);
  // The source rows an output row needs, as floats, in a ring: the windows only move down, so
  // each source row is converted once and the large image is never held as floats.
  const std::uint32_t window =
      std::max<std::uint32_t>(1, *std::ranges::max_element(vertical.count));
  const std::size_t row_length = static_cast<std::size_t>(image.width) * channels;
  std::vector<float> ring(static_cast<std::size_t>(window) * row_length);
  std::vector<float> column_sums(row_length);
  std::uint32_t converted = 0;
  DecodedImage result{size.width, size.height, image.channels, image.bit_depth, {}};
  result.samples.resize(buffer_bytes(result));
  for (std::uint32_t y = 0; y < size.height; ++y) {
    const std::uint32_t first = vertical.first[y];
    const std::uint32_t count = vertical.count[y];
    for (; converted < first + count; ++converted) {
      float* slot = ring.data() + static_cast<std::size_t>(converted % window) * row_length;
      const std::size_t in_row = static_cast<std::size_t>(converted) * row_length;
      if (image.bit_depth == 8) {
        for (std::size_t i = 0; i < row_length; ++i) slot[i] = image.samples[in_row + i];
      } else {
        for (std::size_t i = 0; i < row_length; ++i) slot[i] = sample_at(image, in_row + i);
      }
    }
    std::ranges::fill(column_sums, 0.0F);
    const float* weights = vertical.weights.data() + vertical.offset[y];
    for (std::uint32_t t = 0; t < count; ++t) {
      const float* source =
          ring.data() + static_cast<std::size_t>((first + t) % window) * row_length;
      const float weight = weights[t];
      float* target = column_sums.data();
      for (std::size_t i = 0; i < row_length; ++i) target[i] += weight * source[i];
    }
    switch (channels) {
      case 1:
        resample_row<1>(column_sums, horizontal, result, y);
        break;
      case 2:
        resample_row<2>(column_sums, horizontal, result, y);
        break;
      case 3:
        resample_row<3>(column_sums, horizontal, result, y);
        break;
      default:
        resample_row<4>(column_sums, horizontal, result, y);
        break;
    }
  }
  return result;
}

std::optional<std::vector<std::uint8_t>> encode_png(const DecodedImage& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> out;
  PngSink sink{&out};
  bool written = false;
  if (info != nullptr) {
    png_set_write_fn(png, &sink, write_png_bytes, flush_png);
    const std::size_t stride =
        static_cast<std::size_t>(image.width) * image.channels * (image.bit_depth / 8U);
    std::vector<png_bytep> rows(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
      rows[y] = const_cast<png_bytep>(image.samples.data() + y * stride);
    }
    written = write_png_image(png, info, &image, rows.data());
  }
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  if (!written) return std::nullopt;
  return out;
}

}  // namespace pelmoranth::character::service
