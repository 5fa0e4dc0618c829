// Decoding check of a character image with libpng and explicit limits: the header's size is
// compared with what is expected and with the memory cap before any pixel buffer is allocated.
// Pure function: no locks, no files; the decoded pixels are dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

namespace pelmoranth::character::library {

inline constexpr std::uint64_t png_memory_limit = 536870912;  // 512 MiB

enum class PngFailure {
  Header,    // not a PNG whose header can be read, or too large for the memory limit
  Geometry,  // the header's size is not the expected one
  Decode,    // the image data cannot be decoded
  Format,    // not 8-bit RGBA (palette and transparency expanded), as the header shows
};

// Decodes the whole image after checking its header against the expected size and layout.
[[nodiscard]] std::expected<void, PngFailure> decode_rgba8_png(std::span<const std::uint8_t> bytes,
                                                               std::uint32_t width,
                                                               std::uint32_t height);

}  // namespace pelmoranth::character::library
