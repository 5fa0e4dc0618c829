/*
 * Validates what a user supplies for generating a character and brings it into a uniform shape.
 * The prompt is trimmed and measured in Unicode scalars; the optional reference image is checked,
 * decoded, scaled down to a pixel budget and encoded again as PNG. check_generation_input combines
 * the two and insists on at least one of them, and build_input_update turns its result into the
 * request.
 */
#include "character/service/reference_image.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "json/utf8.hpp"

namespace pelmoranth::character::service {
namespace {

using enum CharacterErrorKind;

constexpr std::uint8_t png_signature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t jpeg_signature[] = {0xFF, 0xD8, 0xFF};

bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> signature) {
  // The size test must come first, since taking more bytes than the span holds is undefined.
  return bytes.size() >= signature.size() &&
         std::ranges::equal(bytes.first(signature.size()), signature);
}

// Decodes one UTF-8 scalar at `at`; the input is valid UTF-8 (the JSON reader saw to that).
char32_t scalar_at(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) {
    // Going through unsigned char stops bytes from 0x80 up being sign-extended where char is
    // signed.
    return static_cast<char32_t>(static_cast<unsigned char>(text[at + i]));
  };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      // For U+3000, encoded as E3 80 80, the lead byte gives 3 << 12 = 0x3000 and the other two
      // add nothing.
      return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
             (byte(3) & 0x3F);
  }
}

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

struct Scalars {
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset and length of each scalar
};

Scalars scalars_of(std::string_view text) {
  Scalars scalars;
  for (std::size_t at = 0; at < text.size();) {
    // At least one byte is consumed each time, so a reported length of zero cannot stall the loop.
    const std::size_t length = std::max<std::size_t>(1, json::utf8_sequence_length(text, at));
    scalars.spans.emplace_back(at, length);
    at += length;
  }
  return scalars;
}

// The prompt without white space at its ends; none when nothing remains.
std::expected<std::optional<std::string>, CharacterErrorKind> check_prompt(
    const std::optional<std::string>& prompt) {
  // A missing prompt and one made of white space alone both come out as none, not as an error; the
  // caller decides whether that is acceptable.
  if (!prompt) return std::optional<std::string>{};
  const std::string_view text = *prompt;
  const Scalars scalars = scalars_of(text);
  const auto blank = [&](const auto& span) {
    return is_unicode_white_space(scalar_at(text, span.first, span.second));
  };
  const auto first = std::ranges::find_if_not(scalars.spans, blank);
  if (first == scalars.spans.end()) return std::optional<std::string>{};
  // The base of the reverse iterator points one past the last visible scalar. For " hi " the range
  // runs from index 1 to 3, so the count is 2 and the bytes kept are 1 up to 3.
  const auto last = std::ranges::find_if_not(scalars.spans.rbegin(), scalars.spans.rend(), blank);
  const auto count = static_cast<std::size_t>(std::distance(first, last.base()));
  // The limit applies to scalars after trimming, so multi-byte characters count once and blanks
  // inside the text count too.
  if (count > max_prompt_characters) return std::unexpected(InvalidPrompt);
  const std::size_t begin = first->first;
  const std::size_t end = std::prev(last.base())->first + std::prev(last.base())->second;
  return std::optional<std::string>(std::string(text.substr(begin, end - begin)));
}

std::expected<std::vector<std::uint8_t>, CharacterErrorKind> prepare_reference(
    std::span<const std::uint8_t> bytes, std::string_view content_type) {
  if (bytes.empty()) return std::unexpected(InvalidReference);
  // Cheap checks on size, declared type and leading bytes run before the decoder touches the data.
  if (bytes.size() > max_reference_bytes) return std::unexpected(ReferenceTooLarge);
  ImageFormat format{};
  if (content_type == "image/png") {
    format = ImageFormat::Png;
  } else if (content_type == "image/jpeg") {
    format = ImageFormat::Jpeg;
  } else {
    return std::unexpected(UnsupportedReferenceFormat);
  }
  const bool signed_as_declared = format == ImageFormat::Png ? starts_with(bytes, png_signature)
                                                             : starts_with(bytes, jpeg_signature);
  if (!signed_as_declared) return std::unexpected(InvalidReference);
  auto image = decode_reference_image(bytes, format);
  if (!image) return std::unexpected(InvalidReference);
  if (image->width < 1 || image->height < 1 || image->width > max_reference_side ||
      image->height > max_reference_side) {
    return std::unexpected(InvalidReferenceDimensions);
  }
  const ImageDimensions size = budgeted_dimensions(image->width, image->height);
  // Images within the budget skip resampling and keep their pixels.
  if (size != ImageDimensions{image->width, image->height})
    *image = resample_lanczos3(*image, size);
  auto png = images::encode_png(*image);
  if (!png) return std::unexpected(InvalidReference);
  // Checked again because the new PNG can be larger than the upload, for example when a JPEG came
  // in.
  if (png->size() > max_reference_bytes) return std::unexpected(ReferenceTooLarge);
  return std::move(*png);
}

}  // namespace

std::expected<CheckedGenerationInput, CharacterErrorKind> check_generation_input(
    records::CharacterGenerationInput input) {
  if (!input.rights_confirmed) return std::unexpected(Validation);
  // Checked before the image, so a bad prompt costs no decoding.
  auto prompt = check_prompt(input.prompt);
  if (!prompt) return std::unexpected(prompt.error());
  if (!input.reference_bytes) {
    // A content type without bytes is contradictory, and without an image the prompt is the only
    // input left, so it must not be empty.
    if (input.reference_content_type || !*prompt) return std::unexpected(Validation);
    return CheckedGenerationInput{std::move(*prompt), std::nullopt};
  }
  if (!input.reference_content_type) return std::unexpected(Validation);
  auto reference = prepare_reference(*input.reference_bytes, *input.reference_content_type);
  if (!reference) return std::unexpected(reference.error());
  return CheckedGenerationInput{std::move(*prompt), std::move(*reference)};
}

records::InputUpdateRequest build_input_update(const CheckedGenerationInput& checked) {
  // The constant true holds because check_generation_input refuses input whose rights are not
  // confirmed.
  return {.prompt = checked.prompt,
          .expects_reference = checked.reference.has_value(),
          .rights_confirmed = true};
}

ImageDimensions budgeted_dimensions(std::uint32_t width, std::uint32_t height) {
  // Widened before multiplying: 65536 by 65536 would wrap to zero in 32 bits and pass as within
  // budget.
  const auto pixels = static_cast<std::uint64_t>(width) * height;
  if (pixels <= reference_pixel_budget) return {width, height};
  // The square root spreads the reduction over both sides and keeps the proportions. At four times
  // the budget the scale is 0.5, so a side of 4001 becomes 2000 after rounding down.
  const double scale =
      std::sqrt(static_cast<double>(reference_pixel_budget) / static_cast<double>(pixels));
  const auto side = [scale](std::uint32_t length) {
    const double scaled = std::clamp(std::floor(length * scale), 0.0, 4294967295.0);
    // The short side of a very thin image could round down to zero, so it is held at one pixel.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(scaled));
  };
  return {side(width), side(height)};
}

}  // namespace pelmoranth::character::service
