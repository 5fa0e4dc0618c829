// The check of a new character's details before anything is locked or sent: the description's
// length and the reference image, which is decoded under fixed limits (read from its header before
// any pixel buffer exists), scaled down to the pixel budget with a Lanczos3 filter and always
// re-encoded as PNG, so the web service only ever receives a fresh PNG made from decoded pixels.
// Pure functions on the calling task: no locks, no files, no network.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "character/service/error_kind.hpp"
#include "images/codec.hpp"
#include "records/character_views.hpp"
#include "records/wire.hpp"

namespace pelmoranth::character::service {

inline constexpr std::size_t max_prompt_characters = 600;
inline constexpr std::size_t max_reference_bytes = 8'388'608;
inline constexpr std::uint32_t max_reference_side = 4096;
// Sized from the largest reference and its costliest layout: a progressive 4096 x 4096 JPEG
// without subsampling needs 96 MiB for its coefficients, a CMYK one 128 MiB.
inline constexpr std::size_t max_decoder_memory =
    images::decoder_memory_for(max_reference_side, max_reference_side);
inline constexpr std::uint64_t reference_pixel_budget = 1'500'000;

struct CheckedGenerationInput {
  std::optional<std::string> prompt;
  std::optional<std::vector<std::uint8_t>> reference;  // a PNG file
};

[[nodiscard]] std::expected<CheckedGenerationInput, CharacterErrorKind> check_generation_input(
    records::CharacterGenerationInput input);
[[nodiscard]] records::InputUpdateRequest build_input_update(const CheckedGenerationInput& checked);

// ---- the image steps, shared with the tests and the benchmark ---------------------------------

using DecodedImage = images::Image;

enum class ImageFormat { Png, Jpeg };

// Fails (with no detail) on any damage and on an image wider or taller than 4096 pixels or
// needing more than 80 MiB of decoder memory. A JPEG comes turned as its Exif orientation says.
[[nodiscard]] std::optional<DecodedImage> decode_reference_image(
    std::span<const std::uint8_t> bytes, ImageFormat format);
// The size that keeps width x height within the pixel budget, or the image's own size.
struct ImageDimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageDimensions&, const ImageDimensions&) = default;
};
[[nodiscard]] ImageDimensions budgeted_dimensions(std::uint32_t width, std::uint32_t height);
// Resamples to exactly the given size with a Lanczos3 filter, keeping channels and bit depth.
[[nodiscard]] DecodedImage resample_lanczos3(const DecodedImage& image, ImageDimensions size);

}  // namespace pelmoranth::character::service
