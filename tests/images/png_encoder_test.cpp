// The PNG encoder when its output cannot grow: the failure comes back as a value, never as an
// exception unwinding through libpng's C code.
#include <gtest/gtest.h>

#include <new>

#include "images/codec.hpp"
#include "refused_allocations.hpp"

namespace pelmoranth::images {
namespace {

// Samples that deflate hardly at all, so the output grows past the refused size.
Image noise(std::uint32_t side) {
  Image image{side, side, 3, 8, {}};
  image.samples.resize(std::size_t{side} * side * 3);
  std::uint32_t state = 2463534242U;
  for (auto& sample : image.samples) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    sample = static_cast<std::uint8_t>(state);
  }
  return image;
}

TEST(PngEncoder, ReportsAnOutputThatCannotGrowAsAValue) {
  const Image image = noise(256);
  ASSERT_TRUE(encode_png(image));
  test_support::images::refuse_allocations_from(std::size_t{64} * 1024);
  bool threw = false;
  bool encoded = true;
  try {
    encoded = encode_png(image).has_value();
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  test_support::images::refuse_allocations_from(0);
  EXPECT_FALSE(threw);
  EXPECT_FALSE(encoded);
  // Nothing of the failed run is left behind: the next encoding is whole.
  const auto again = encode_png(image);
  ASSERT_TRUE(again);
  EXPECT_TRUE(decode_png(*again, {256, 256, std::size_t{1} << 20}));
}

}  // namespace
}  // namespace pelmoranth::images
