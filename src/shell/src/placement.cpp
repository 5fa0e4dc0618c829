/*
 * Places the reminder panel in the bottom right corner of the work area, turning logical sizes
 * into physical pixels and keeping results within 32 bits.
 */
#include "shell/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelmoranth::shell {
namespace {

std::int32_t saturate(double value) {
  // Clamping would let NaN through, and converting it to an integer is undefined.
  if (std::isnan(value)) return 0;
  constexpr auto low = static_cast<double>(std::numeric_limits<std::int32_t>::min());
  constexpr auto high = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(std::clamp(value, low, high));
}

std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::int32_t to_physical_pixels(double logical, double scale) {
  // Halves round away from zero: 333 at scale 1.5 is 499.5 and gives 500.
  return saturate(std::round(logical * scale));
}

PanelPlacement place_reminder_panel(double scale, std::int32_t work_area_x,
                                    std::int32_t work_area_y, std::int32_t work_area_width,
                                    std::int32_t work_area_height, int logical_height) {
  // Held in 64 bits so that the sums below cannot overflow before they are saturated. A work area
  // from 0 to 1920 with a width of 400 and a margin of 20 puts x at 1500.
  const std::int64_t width = to_physical_pixels(reminder_panel_width, scale);
  const std::int64_t height = to_physical_pixels(logical_height, scale);
  const std::int64_t margin = to_physical_pixels(reminder_panel_margin, scale);
  return PanelPlacement{
      .logical_width = reminder_panel_width,
      .logical_height = logical_height,
      .x = saturate(std::int64_t{work_area_x} + work_area_width - width - margin),
      .y = saturate(std::int64_t{work_area_y} + work_area_height - height - margin),
  };
}

}  // namespace pelmoranth::shell
