// Where the reminder panel goes: the bottom-right corner of a work area, with a margin, in
// physical pixels. Pure arithmetic with no state, no lock and no window system, so that every
// scale and arrangement can be checked in a table.
// Must never overflow: every result saturates to the 32-bit range.
#pragma once

#include <cstdint>

namespace pelmoranth::shell {

inline constexpr int reminder_panel_width = 288;
inline constexpr int reminder_panel_margin = 24;

struct PanelPlacement {
  // The inner size to give the window, in logical pixels.
  int logical_width = 0;
  int logical_height = 0;
  // The outer top-left corner, in physical pixels.
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Rounds half away from zero and converts to a 32-bit integer, saturating; not a number gives 0.
[[nodiscard]] std::int32_t to_physical_pixels(double logical, double scale);

// `work_area_*` in physical pixels; `logical_height` is the panel's height for the character size.
[[nodiscard]] PanelPlacement place_reminder_panel(double scale, std::int32_t work_area_x,
                                                  std::int32_t work_area_y,
                                                  std::int32_t work_area_width,
                                                  std::int32_t work_area_height,
                                                  int logical_height);

}  // namespace pelmoranth::shell
