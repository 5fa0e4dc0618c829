// The orientation tag read from Exif blocks as cameras write them, and from damaged ones.
#include "exif.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelmoranth::images {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An Exif block in big-endian byte order with IFD0 at `ifd` holding the given entries, each
// {tag, type, count, value}.
struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint16_t value;
};

// The offset in `ifd` counts from the two M bytes, so the default 8 lands right behind the
// eight-byte header. Only the number written changes with it: the entries stay where they are, so
// a large `ifd` gives an offset that points past the block.
Bytes exif(const std::vector<Entry>& entries, std::uint32_t ifd = 8) {
  Bytes block{'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
  const auto put16 = [&](std::uint16_t v) {
    block.push_back(static_cast<std::uint8_t>(v >> 8));
    block.push_back(static_cast<std::uint8_t>(v & 0xFF));
  };
  const auto put32 = [&](std::uint32_t v) {
    put16(static_cast<std::uint16_t>(v >> 16));
    put16(static_cast<std::uint16_t>(v & 0xFFFF));
  };
  put32(ifd);
  put16(static_cast<std::uint16_t>(entries.size()));
  for (const Entry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    // An entry's value field is four bytes wide and a 16-bit value fills the first two, so the
    // padding comes after it: 6 is stored as 00 06 00 00.
    put16(e.value);
    put16(0);
  }
  put32(0);
  return block;
}

TEST(ExifOrientation, ReadsTheTagOfIfd0AndFallsBackToNormalOnDamage) {
  const Entry width{0x0100, 3, 1, 640};
  const Entry turned{0x0112, 3, 1, 6};
  Bytes little{'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
               0x12, 0x01, 3,   0,   1, 0, 0,   0,   8,  0, 0, 0, 0, 0, 0, 0};
  Bytes cut = exif({width, turned});
  // Of 44 bytes 32 stay: the entry count still says two, but the second entry ends after its tag
  // and type.
  cut.resize(cut.size() - 12);
  struct Case {
    const char* name;
    Bytes payload;
    // Empty means that the payload is not Exif at all. A block that begins as Exif but gives no
    // usable tag is expected to read as Normal.
    std::optional<Orientation> expected;
  };
  const std::vector<Case> cases{
      {"big-endian, after another tag", exif({width, turned}), Orientation::Rotate90},
      {"little-endian", little, Orientation::Rotate270},
      {"XMP, not Exif", Bytes{'h', 't', 't', 'p', ':', '/', '/'}, std::nullopt},
      {"only the Exif name", Bytes{'E', 'x', 'i', 'f', 0, 0}, Orientation::Normal},
      {"no orientation tag", exif({width}), Orientation::Normal},
      {"value outside 1 to 8", exif({{0x0112, 3, 1, 9}}), Orientation::Normal},
      {"LONG instead of SHORT", exif({{0x0112, 4, 1, 6}}), Orientation::Normal},
      {"two values", exif({{0x0112, 3, 2, 6}}), Orientation::Normal},
      {"IFD0 past the end", exif({turned}, 0xFFFFFFF0), Orientation::Normal},
      {"entries cut short", cut, Orientation::Normal},
  };
  for (const Case& c : cases) EXPECT_EQ(exif_orientation(c.payload), c.expected) << c.name;
}

}  // namespace
}  // namespace pelmoranth::images
