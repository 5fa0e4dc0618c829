/*
 * Opens the bytes as a PNG under fixed decoder limits, checks the layout and then the pixels, and
 * turns every failure into the same error kind.
 */
#include "character/client/rules.hpp"
#include "images/codec.hpp"

namespace pelmoranth::character::client {
namespace {

constexpr images::DecodeLimits candidate_limits{
    .max_width = 256, .max_height = 256, .max_memory = std::size_t{4} * 1024 * 1024};

bool accepted_layout(const images::ImageLayout& layout) {
  const bool size_ok =
      (layout.width == 256 && layout.height == 256) || (layout.width == 64 && layout.height == 64);
  return size_ok && layout.channels == 4 && layout.bit_depth == 8;
}

}  // namespace

std::expected<void, CharacterApiErrorKind> check_candidate_png(std::string_view bytes) {
  auto reader = images::PngReader::open(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, candidate_limits);
  // The order matters: the reader may be used only after a successful open, and pixels are checked
  // only for an accepted layout.
  if (!reader || !accepted_layout(reader->layout()) || !reader->check_pixels())
    return std::unexpected(CharacterApiErrorKind::InvalidResponse);
  return {};
}

}  // namespace pelmoranth::character::client
