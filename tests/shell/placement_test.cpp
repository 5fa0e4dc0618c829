/*
 * Tests where the reminder panel goes: into the bottom right corner of the work area, with a
 * margin. Each position is the area's far edge less the scaled panel size and the scaled margin,
 * as in 1920 - 288 - 24 = 1608. The table covers scales, origins and extreme numbers, and a last
 * test checks the conversion to physical pixels by itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/placement.hpp"

namespace pelmoranth::shell {
namespace {

struct PlacementCase {
  const char* name;
  double scale;
  std::int32_t x0, y0, width, height;
  int logical_height;
  std::int32_t x, y;
};

class ReminderPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(ReminderPlacement, BottomRightCornerOfTheWorkArea) {
  const auto& c = GetParam();
  const auto place = place_reminder_panel(c.scale, c.x0, c.y0, c.width, c.height, c.logical_height);
  EXPECT_EQ(place.x, c.x);
  EXPECT_EQ(place.y, c.y);
  EXPECT_EQ(place.logical_width, 288);
  EXPECT_EQ(place.logical_height, c.logical_height);
}

constexpr auto int_max = std::numeric_limits<std::int32_t>::max();
constexpr auto int_min = std::numeric_limits<std::int32_t>::min();

// Size and margin are rounded separately: at 1.0625 the height is 1000 - 196 - 26 = 778, where
// rounding 208 x 1.0625 = 221 at once would give 779. For saturates_high, clamping the sum of
// origin and width before the subtraction would give int_max - 312 instead of int_max.
INSTANTIATE_TEST_SUITE_P(
    Table, ReminderPlacement,
    ::testing::Values(
        PlacementCase{"small_at_1x", 1.0, 0, 0, 1920, 1040, 184, 1608, 832},
        PlacementCase{"big_at_1x", 1.0, 0, 0, 1920, 1040, 312, 1608, 704},
        // 288 x 1.5 = 432, 184 x 1.5 = 276, 24 x 1.5 = 36.
        PlacementCase{"small_at_1_5x", 1.5, 0, 0, 2880, 1560, 184, 2412, 1248},
        PlacementCase{"big_at_2x", 2.0, 0, 0, 3840, 2080, 312, 3216, 1408},
        // A taskbar on the right shrinks the work area's width.
        PlacementCase{"taskbar_on_the_right", 1.0, 0, 0, 1872, 1080, 184, 1560, 872},
        // A primary monitor left of and above the origin.
        PlacementCase{"negative_origin", 1.0, -1920, -200, 1920, 1040, 184, -312, 632},
        // 288 x 1.25 = 360, 184 x 1.25 = 230, 24 x 1.25 = 30.
        PlacementCase{"quarter_scale", 1.25, 0, 0, 2400, 1300, 184, 2010, 1040},
        // 24 x 1.0625 = 25.5 rounds away from zero to 26; 288 x 1.0625 = 306; 184 x 1.0625 = 195.5
        // -> 196.
        PlacementCase{"half_rounds_away_from_zero", 1.0625, 0, 0, 1000, 1000, 184, 668, 778},
        PlacementCase{"not_a_number_scale", std::nan(""), 10, 20, 1000, 800, 184, 1010, 820},
        PlacementCase{"saturates_high", 1.0, int_max, int_max, int_max, int_max, 184, int_max,
                      int_max},
        PlacementCase{"saturates_low", 1e12, 0, 0, 0, 0, 184, int_min, int_min}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Rounding half to even would turn 2.5 into 2. Converting a double outside the range of int32 is
// undefined in C++, so huge, infinite and NaN products need an answer before the cast.
TEST(PhysicalPixels, RoundHalfAwayFromZeroAndSaturate) {
  EXPECT_EQ(to_physical_pixels(24, 1.5), 36);
  EXPECT_EQ(to_physical_pixels(1, 2.5), 3);
  EXPECT_EQ(to_physical_pixels(-1, 2.5), -3);
  EXPECT_EQ(to_physical_pixels(288, 1e300), int_max);
  EXPECT_EQ(to_physical_pixels(288, -1e300), int_min);
  EXPECT_EQ(to_physical_pixels(288, std::nan("")), 0);
  EXPECT_EQ(to_physical_pixels(288, std::numeric_limits<double>::infinity()), int_max);
}

}  // namespace
}  // namespace pelmoranth::shell
