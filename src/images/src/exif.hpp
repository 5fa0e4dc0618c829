// The orientation tag of an Exif block: how a camera held sideways or upside down says which way
// its stored pixels must be turned to be seen as taken. Pure function on bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace pelmoranth::images {

// The values of the Exif orientation tag, named for what undoes them.
enum class Orientation : std::uint8_t {
  Normal = 1,
  MirrorHorizontal = 2,
  Rotate180 = 3,
  MirrorVertical = 4,
  Transpose = 5,
  Rotate90 = 6,  // clockwise
  Transverse = 7,
  Rotate270 = 8,
};

// For the payload of an APP1 segment: none when it is not an Exif block (XMP, for one); Normal
// when it is one without a readable orientation tag.
[[nodiscard]] std::optional<Orientation> exif_orientation(std::span<const std::uint8_t> payload);

}  // namespace pelmoranth::images
