/*
 * Parses, creates and prints UUIDs, and reads them from JSON. Parsing picks the accepted form by
 * text length alone, strips any wrapper and hands the remaining 32 or 36 characters to one shared
 * body parser. Errors carry 1-based positions in the whole text, which is why an offset travels
 * with the body. The JSON reader uses the same parser and attaches its message to the place of the
 * string in the input.
 */
#include "records/uuid.hpp"

#include "crypto/sodium.hpp"

namespace pelmoranth::records {
namespace {

// Every log and reminder carries a UUID, so a file of many logs parses thousands of them.
constexpr std::array<std::int8_t, 256> hex_values = [] {
  std::array<std::int8_t, 256> table{};
  // -1 marks every character that is not a hexadecimal digit, so one sign test on the looked-up
  // value is enough.
  table.fill(-1);
  for (std::size_t i = 0; i < 10; ++i) table['0' + i] = static_cast<std::int8_t>(i);
  for (std::size_t i = 0; i < 6; ++i) {
    table['a' + i] = static_cast<std::int8_t>(10 + i);
    table['A' + i] = static_cast<std::int8_t>(10 + i);
  }
  return table;
}();

int hex_value(char c) {
  // Plain char may be signed; without the cast a byte above 127 could become a negative index.
  return hex_values[static_cast<unsigned char>(c)];
}

std::string invalid_character(char c, std::size_t index) {
  return "invalid character: expected a hexadecimal digit or `-`, found `" + std::string(1, c) +
         "` at " + std::to_string(index + 1);
}

// Reads the digits of the 32- or 36-character body; `hyphenated` says whether the 8-4-4-4-12
// separators must stand at their places. `offset` places reported positions in the whole text.
std::expected<Uuid, std::string> parse_body(std::string_view body, bool hyphenated,
                                            std::size_t offset) {
  // Must start as zeros, because each digit is merged in with OR.
  std::array<std::uint8_t, 16> bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Elsewhere a hyphen goes through the digit table and is rejected like any other wrong
    // character.
    const bool separator_place = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    if (separator_place) {
      if (body[i] != '-') {
        return std::unexpected("invalid group separator: expected `-`, found `" +
                               std::string(1, body[i]) + "` at " + std::to_string(offset + i + 1));
      }
      continue;
    }
    const int value = hex_value(body[i]);
    if (value < 0) return std::unexpected(invalid_character(body[i], offset + i));
    // Two digits fill one byte, high half first: `a7` stores 0xA0 and then 0xA7.
    bytes[digit / 2] =
        static_cast<std::uint8_t>(bytes[digit / 2] | (value << (digit % 2 == 0 ? 4 : 0)));
    ++digit;
  }
  // No digit count is needed: 32 characters, or 36 less four separators, always give the 32 digits
  // that fill 16 bytes.
  return Uuid(bytes);
}

}  // namespace

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  switch (text.size()) {
    case 32:
      return parse_body(text, false, 0);
    case 36:
      return parse_body(text, true, 0);
    case 38:
      if (text.front() != '{' || text.back() != '}') {
        return std::unexpected(
            std::string("invalid format: expected the hyphenated form in braces"));
      }
      // Skips the opening brace; offset 1 keeps reported positions counted from that brace.
      return parse_body(text.substr(1, 36), true, 1);
    case 45:
      if (!text.starts_with("urn:uuid:")) {
        return std::unexpected(std::string("invalid format: expected the prefix `urn:uuid:`"));
      }
      // The prefix is 9 characters long, which leaves the 36 of the hyphenated form.
      return parse_body(text.substr(9), true, 9);
    default:
      return std::unexpected("invalid length: expected 32, 36, 38 or 45 characters, found " +
                             std::to_string(text.size()));
  }
}

Uuid Uuid::random_v4() {
  std::array<std::uint8_t, 16> bytes{};
  crypto::fill_random(bytes);
  // Sets the version: the high half of byte 6 becomes 4 and the low half stays random, so 0xFF
  // turns into 0x4F.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Sets the variant: the top two bits of byte 8 become 10, so 0xFF turns into 0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::array<char, 36> Uuid::to_chars() const {
  static constexpr char digits[] = "0123456789abcdef";
  // Exactly 32 digits and 4 hyphens with no terminating null, so users must take the length from
  // the array.
  std::array<char, 36> text{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
    text[at++] = digits[bytes_[i] >> 4];
    text[at++] = digits[bytes_[i] & 0x0F];
  }
  return text;
}

std::string Uuid::to_string() const {
  const std::array<char, 36> text = to_chars();
  return std::string(text.data(), text.size());
}

}  // namespace pelmoranth::records

namespace pelmoranth::json {

std::expected<void, JsonError> JsonValue<records::Uuid>::read(JsonReader& reader,
                                                              records::Uuid& out) {
  const JsonEvent& event = reader.take();
  if (event.token != JsonToken::String) {
    return std::unexpected(reader.invalid_type(event, "a formatted UUID string"));
  }
  auto parsed = records::Uuid::parse(reader.text(event));
  if (!parsed)
    return std::unexpected(reader.error_at(event, "UUID parsing failed: " + parsed.error()));
  // Reached only after a successful parse; on any error `out` keeps its earlier value.
  out = *parsed;
  return {};
}

}  // namespace pelmoranth::json
