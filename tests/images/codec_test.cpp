// The shared decoders' limits and turns: every Exif orientation, the JPEG scan cap, libjpeg's and
// libpng's memory counted against the limit.
#include "images/codec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "support/packages/jpeg_writer.hpp"
#include "support/packages/png_writer.hpp"

namespace pelmoranth::images {
namespace {

namespace packages = pelmoranth::test_support::packages;
using packages::JpegColour;

constexpr DecodeLimits roomy{4096, 4096, std::size_t{80} << 20};

// Where the pixel (x, y) of a stored width x height image is seen under each Exif orientation.
std::pair<std::uint32_t, std::uint32_t> seen_at(int orientation, std::uint32_t x, std::uint32_t y,
                                                std::uint32_t width, std::uint32_t height) {
  switch (orientation) {
    case 1:
      return {x, y};
    case 2:
      return {width - 1 - x, y};
    case 3:
      return {width - 1 - x, height - 1 - y};
    case 4:
      return {x, height - 1 - y};
    case 5:
      return {y, x};
    case 6:
      return {height - 1 - y, x};
    case 7:
      return {height - 1 - y, width - 1 - x};
    default:
      return {y, width - 1 - x};
  }
}

bool same_pixel(const Image& a, std::uint32_t ax, std::uint32_t ay, const Image& b,
                std::uint32_t bx, std::uint32_t by) {
  const auto* first = a.samples.data() + (std::size_t{ay} * a.width + ax) * a.channels;
  const auto* second = b.samples.data() + (std::size_t{by} * b.width + bx) * b.channels;
  return std::equal(first, first + a.channels, second);
}

TEST(JpegDecoder, TurnsTheImageAsEveryExifOrientationSays) {
  constexpr std::uint32_t width = 24;
  constexpr std::uint32_t height = 10;
  for (const JpegColour colour : {JpegColour::Grey, JpegColour::Rgb, JpegColour::Cmyk}) {
    const auto stored = decode_jpeg(
        packages::write_jpeg({.width = width, .height = height, .colour = colour}), roomy);
    ASSERT_TRUE(stored);
    for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
      for (const bool little_endian : {false, true}) {
        const auto turned = decode_jpeg(packages::write_jpeg({.width = width,
                                                              .height = height,
                                                              .colour = colour,
                                                              .orientation = orientation,
                                                              .exif_little_endian = little_endian}),
                                        roomy);
        ASSERT_TRUE(turned) << orientation;
        const bool sideways = orientation >= 5;
        ASSERT_EQ(turned->width, sideways ? height : width) << orientation;
        ASSERT_EQ(turned->height, sideways ? width : height) << orientation;
        ASSERT_EQ(turned->channels, stored->channels);
        for (std::uint32_t y = 0; y < height; ++y) {
          for (std::uint32_t x = 0; x < width; ++x) {
            const auto [tx, ty] = seen_at(orientation, x, y, width, height);
            ASSERT_TRUE(same_pixel(*stored, x, y, *turned, tx, ty))
                << "orientation " << orientation << " pixel " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(JpegDecoder, DecodesUpToTheScanCapAndRefusesOneScanMore) {
  // One DC scan and one AC scan, then the AC scan again until the count is reached.
  const auto with_scans = [](int scans) {
    return packages::write_jpeg({.width = 64,
                                 .height = 64,
                                 .colour = JpegColour::Grey,
                                 .progressive = true,
                                 .repeated_scans = static_cast<std::uint32_t>(scans - 2)});
  };
  EXPECT_TRUE(decode_jpeg(with_scans(max_jpeg_scans), roomy));
  const auto refused = decode_jpeg(with_scans(max_jpeg_scans + 1), roomy);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), DecodeError::Data);
}

TEST(JpegDecoder, CountsProgressiveCoefficientsAgainstTheMemoryLimit) {
  // 512 x 512 grey: 256 KiB of pixels, and 512 KiB of coefficients held over the scans of a
  // progressive file.
  constexpr DecodeLimits tight{4096, 4096, std::size_t{300} * 1024};
  const packages::JpegSpec baseline{.width = 512, .height = 512, .colour = JpegColour::Grey};
  auto progressive = baseline;
  progressive.progressive = true;
  EXPECT_TRUE(decode_jpeg(packages::write_jpeg(baseline), tight));
  const auto refused = decode_jpeg(packages::write_jpeg(progressive), tight);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), DecodeError::OverLimit);
  EXPECT_TRUE(decode_jpeg(packages::write_jpeg(progressive), roomy));
}

// Where the last scan starts: inside image data every 0xFF byte is followed by 0x00 or a restart
// marker, so the last FF DA is the last scan's start-of-scan marker.
std::size_t last_scan_start(const packages::Bytes& jpeg) {
  std::size_t at = jpeg.size() - 2;
  while (at > 0 && !(jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA)) --at;
  return at;
}

TEST(JpegDecoder, AcceptsAFileMissingOnlyItsEndMarkerAndRefusesCutData) {
  // A Huffman-coded file shows where its data runs out; an arithmetic-coded one does not, so it
  // must keep its end marker.
  struct Case {
    packages::JpegSpec spec;
    bool accepted_without_end;
  };
  const Case cases[] = {
      {{.width = 61, .height = 45, .colour = JpegColour::Rgb}, true},
      {{.width = 64, .height = 64, .colour = JpegColour::Grey}, true},
      {{.width = 61, .height = 45, .colour = JpegColour::Rgb, .progressive = true}, true},
      {{.width = 64, .height = 33, .colour = JpegColour::Cmyk, .progressive = true}, true},
      {{.width = 160, .height = 120, .colour = JpegColour::Rgb, .arithmetic = true}, false},
      {{.width = 128, .height = 128, .colour = JpegColour::Grey, .arithmetic = true}, false},
      {{.width = 160,
        .height = 120,
        .colour = JpegColour::Rgb,
        .progressive = true,
        .arithmetic = true},
       false},
  };
  for (const auto& [spec, accepted_without_end] : cases) {
    const auto name = std::to_string(spec.width) + (spec.progressive ? " progressive" : "") +
                      (spec.arithmetic ? " arithmetic" : "");
    const packages::Bytes whole = packages::write_jpeg(spec);
    const auto expected = decode_jpeg(whole, roomy);
    ASSERT_TRUE(expected) << name;
    const packages::Bytes without_end(whole.begin(), whole.end() - 2);
    const auto decoded = decode_jpeg(without_end, roomy);
    EXPECT_EQ(decoded.has_value(), accepted_without_end) << name;
    if (decoded && accepted_without_end) {
      EXPECT_EQ(decoded->samples, expected->samples) << name;
    }

    // Cut inside the last scan's data, before the last scan, and as a photo whose copy stopped
    // early: all lose pixels.
    for (const std::size_t size : {whole.size() - 40, last_scan_start(whole), whole.size() * 9 / 10,
                                   whole.size() * 6 / 10}) {
      EXPECT_FALSE(decode_jpeg(std::span(whole).first(size), roomy))
          << name << " cut at " << size << " of " << whole.size();
    }
  }
}

TEST(JpegDecoder, DecodesTheCostliestLayoutAtEverySizeWithinTheMemoryLimitForThatSize) {
  // A progressive CMYK file keeps every coefficient of its four full-resolution components; the
  // limit covers them and libjpeg's own buffers, from the smallest image to wide and tall ones.
  // (The largest, 4096 x 4096, is decoded by the reference check's tests.)
  struct Size {
    std::uint32_t width;
    std::uint32_t height;
  };
  for (const Size size :
       {Size{1, 1}, Size{64, 64}, Size{61, 45}, Size{4096, 24}, Size{24, 4096}, Size{1000, 1500}}) {
    const DecodeLimits limits{size.width, size.height, decoder_memory_for(size.width, size.height)};
    const auto jpeg = packages::write_jpeg({.width = size.width,
                                            .height = size.height,
                                            .colour = JpegColour::Cmyk,
                                            .flat = {{200, 120, 40, 255}},
                                            .progressive = true});
    EXPECT_TRUE(decode_jpeg(jpeg, limits)) << size.width << " x " << size.height;
  }
}

TEST(PngDecoder, CountsEveryAllocationOfLibpngAgainstTheMemoryLimit) {
  // 4096 x 1 in 16-bit RGBA: 32 KiB of pixels, within the tight limit; libpng's two row buffers
  // and its inflate window together need more.
  const auto png = packages::write_png(
      {.width = 4096, .height = 1, .colour = packages::PngColour::Rgba, .bit_depth = 16});
  constexpr DecodeLimits tight{4096, 4096, std::size_t{40} * 1024};
  EXPECT_TRUE(decode_png(png, roomy));
  const auto refused = decode_png(png, tight);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), DecodeError::OverLimit);
}

}  // namespace
}  // namespace pelmoranth::images
