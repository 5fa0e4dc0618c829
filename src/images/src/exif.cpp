/*
 * Finds the orientation in an Exif payload by checking the identifier, then the TIFF header, then
 * scanning the first directory of tags. The header check sets the byte order for every later
 * number, so it must come first.
 */
#include "exif.hpp"

#include <algorithm>
#include <array>

namespace pelmoranth::images {
namespace {

constexpr std::array<std::uint8_t, 6> exif_id{'E', 'x', 'i', 'f', 0, 0};
constexpr std::uint16_t orientation_tag = 0x0112;
constexpr std::uint16_t short_type = 3;
constexpr std::size_t ifd_entry_size = 12;

// The TIFF structure inside the block; every read is checked against its end.
class Tiff {
 public:
  explicit Tiff(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Reads the byte order mark and the magic number 42.
  bool read_header() {
    // Eight bytes also cover the directory offset at 4, which is later read without a check of its
    // own.
    if (bytes_.size() < 8) return false;
    if (bytes_[0] == 'I' && bytes_[1] == 'I') {
      little_endian_ = true;
    } else if (bytes_[0] != 'M' || bytes_[1] != 'M') {
      return false;
    }
    return u16(2) == 42;
  }

  // Subtracts instead of adding, so a huge offset cannot wrap around. Of 20 bytes, 12 at offset 14
  // are refused because only 6 remain.
  [[nodiscard]] bool holds(std::uint64_t at, std::uint64_t length) const {
    return at <= bytes_.size() && length <= bytes_.size() - at;
  }
  // Does no bounds check, so callers check the range first. Bytes 01 12 give 0x0112 big-endian and
  // 0x1201 little-endian.
  [[nodiscard]] std::uint16_t u16(std::uint64_t at) const {
    const auto first = static_cast<std::uint16_t>(bytes_[at]);
    const auto second = static_cast<std::uint16_t>(bytes_[at + 1]);
    return little_endian_ ? static_cast<std::uint16_t>(first | (second << 8))
                          : static_cast<std::uint16_t>((first << 8) | second);
  }
  [[nodiscard]] std::uint32_t u32(std::uint64_t at) const {
    const std::uint32_t first = u16(at);
    const std::uint32_t second = u16(at + 2);
    return little_endian_ ? first | (second << 16) : (first << 16) | second;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  bool little_endian_ = false;
};

std::optional<Orientation> orientation_in_first_ifd(const Tiff& tiff) {
  const std::uint64_t ifd = tiff.u32(4);
  if (!tiff.holds(ifd, 2)) return std::nullopt;
  const std::uint16_t entries = tiff.u16(ifd);
  for (std::uint64_t i = 0; i < entries; ++i) {
    // The entries follow a two-byte count: with the directory at 8, entry 2 starts at 8 + 2 + 24 =
    // 34.
    const std::uint64_t entry = ifd + 2 + i * ifd_entry_size;
    if (!tiff.holds(entry, ifd_entry_size)) return std::nullopt;
    if (tiff.u16(entry) != orientation_tag) continue;
    // A single short fills the first two bytes of the value field in either byte order, hence the
    // u16 read at entry + 8.
    if (tiff.u16(entry + 2) != short_type || tiff.u32(entry + 4) != 1) return std::nullopt;
    const std::uint16_t value = tiff.u16(entry + 8);
    if (value < 1 || value > 8) return std::nullopt;
    return static_cast<Orientation>(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Orientation> exif_orientation(std::span<const std::uint8_t> payload) {
  if (payload.size() < exif_id.size() ||
      !std::ranges::equal(payload.first(exif_id.size()), exif_id))
    return std::nullopt;
  // TIFF offsets count from the byte order mark, so the identifier is cut off first.
  Tiff tiff(payload.subspan(exif_id.size()));
  if (!tiff.read_header()) return Orientation::Normal;
  return orientation_in_first_ifd(tiff).value_or(Orientation::Normal);
}

}  // namespace pelmoranth::images
