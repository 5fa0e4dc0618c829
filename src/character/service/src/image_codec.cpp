// The reference image's decoding under its limits and its Lanczos3 resampler.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "character/service/reference_image.hpp"

namespace pelmoranth::character::service {
namespace {

// The width is widened first, so the whole product is computed in std::size_t. A depth of 8 counts
// one byte per sample and 16 counts two: 100 by 50 pixels with 4 channels at 16 bits take 40000
// bytes.
std::size_t buffer_bytes(const DecodedImage& image) {
  return static_cast<std::size_t>(image.width) * image.height * image.channels *
         (image.bit_depth / 8U);
}

constexpr double lanczos_support = 3.0;

// This is sinc(x) times sinc(x / 3), multiplied out. At zero the fraction would be 0 / 0, so its
// limit 1 is returned. Between 1 and 2 the value is negative, about -0.135 at 1.5, which is why
// resampled values can leave the sample range.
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
  // Where each output position's weights begin in the packed array, needed because windows at the
  // borders are shorter than the others.
  std::vector<std::size_t> offset;
};

// Both lengths must be at least 1. From 100 to 50 pixels the ratio is 2 and the support 6: output
// 10 has its centre at 21 and reads inputs 15 to 26, twelve weights, while output 0 has its centre
// at 1 and is cut at the border to inputs 0 to 6.
FilterTaps filter_taps(std::uint32_t in_length, std::uint32_t out_length) {
  FilterTaps taps;
  const double ratio = static_cast<double>(in_length) / out_length;
  // Shrinking widens the filter so that every input pixel contributes, which prevents aliasing.
  // Enlarging keeps it at three input pixels on each side.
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
    // Scales the weights to a sum of 1, so an evenly coloured area keeps its value even where the
    // border cuts the window.
    if (total != 0.0) {
      for (std::size_t i = start; i < taps.weights.size(); ++i) {
        taps.weights[i] = static_cast<float>(static_cast<double>(taps.weights[i]) / total);
      }
    }
    taps.count.push_back(static_cast<std::uint32_t>(right - left));
  }
  return taps;
}

// The index counts samples, not bytes. Samples of 16 bits are stored high byte first, so 0x12 and
// 0x34 give 0x1234, or 4660.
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
    // The first position counts pixels, so it is multiplied by the channel count to reach that
    // pixel's first sample.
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

// A format other than Png is decoded as JPEG. The side limit applies to width and height alike,
// and the decoder's reason for a failure is dropped.
std::optional<DecodedImage> decode_reference_image(std::span<const std::uint8_t> bytes,
                                                   ImageFormat format) {
  const images::DecodeLimits limits{max_reference_side, max_reference_side, max_decoder_memory};
  auto image = format == ImageFormat::Png ? images::decode_png(bytes, limits)
                                          : images::decode_jpeg(bytes, limits);
  if (!image) return std::nullopt;
  return std::move(*image);
}

// Filters down the columns first, giving one row of float sums at the input width, and then along
// that row to the output width. Neither side of the size may be zero, since the window below is
// taken from the largest vertical count.
DecodedImage resample_lanczos3(const DecodedImage& image, ImageDimensions size) {
  const std::size_t channels = image.channels;
  const FilterTaps horizontal = filter_taps(image.width, size.width);
  const FilterTaps vertical = filter_taps(image.height, size.height);
  // The source rows an output row needs, as floats, in a ring: the windows only move down, so
  // each source row is converted once and the large image is never held as floats.
  const std::uint32_t window =
      std::max<std::uint32_t>(1, *std::ranges::max_element(vertical.count));
  const std::size_t row_length = static_cast<std::size_t>(image.width) * channels;
  // Source row r lives in slot r % window. With a window of 12, output row 10 reads rows 15 to 26
  // and the next one 17 to 28, so rows 27 and 28 overwrite rows 15 and 16, which are no longer
  // needed.
  std::vector<float> ring(static_cast<std::size_t>(window) * row_length);
  std::vector<float> column_sums(row_length);
  std::uint32_t converted = 0;
  DecodedImage result{size.width, size.height, image.channels, image.bit_depth, {}};
  // The buffer gets its full size here, because store_sample writes by index and does not grow it.
  result.samples.resize(buffer_bytes(result));
  for (std::uint32_t y = 0; y < size.height; ++y) {
    const std::uint32_t first = vertical.first[y];
    const std::uint32_t count = vertical.count[y];
    // The counter carries over between output rows, so only rows that have just entered the window
    // are converted.
    for (; converted < first + count; ++converted) {
      float* slot = ring.data() + static_cast<std::size_t>(converted % window) * row_length;
      const std::size_t in_row = static_cast<std::size_t>(converted) * row_length;
      // Gives the same values as sample_at, but tests the depth once per row and not once per
      // sample.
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
    // The channel count becomes a template argument, so the innermost loops have a fixed length.
    // Whatever is not 1, 2 or 3 is handled as 4, so images must have one to four channels.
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

}  // namespace pelmoranth::character::service
