// UUIDs as the program writes and reads them: parsed from the four standard text forms, always
// written as 36 characters of lower-case hyphenated hexadecimal, generated as random version 4
// from libsodium's generator. Takes no locks; never accepts a text outside those four forms.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace pelmoranth::records {

class Uuid {
 public:
  constexpr Uuid() = default;
  explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // 32 hexadecimal digits, the hyphenated 8-4-4-4-12 form, that form in braces, or behind the
  // lower-case prefix "urn:uuid:"; digits in either case. The error is the parser's reason.
  static std::expected<Uuid, std::string> parse(std::string_view text);
  static Uuid random_v4();

  std::string to_string() const;
  std::array<char, 36> to_chars() const;
  // The high four bits of the seventh byte.
  int version() const { return bytes_[6] >> 4; }
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

// In JSON a UUID is a string; other JSON types expect "a formatted UUID string" and a string in
// no accepted form is refused with "UUID parsing failed: " and the reason.
}  // namespace pelmoranth::records

namespace pelmoranth::json {

template <>
struct JsonValue<records::Uuid> {
  static std::expected<void, JsonError> read(JsonReader& reader, records::Uuid& out);
  static void write(JsonWriter& writer, const records::Uuid& value) {
    const std::array<char, 36> text = value.to_chars();
    writer.string(std::string_view(text.data(), text.size()));
  }
};

}  // namespace pelmoranth::json
