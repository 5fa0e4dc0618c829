/*
 * Wraps libsodium's Base64 functions, sizing their buffers and turning a decoding failure into an
 * error value.
 */
#include "crypto/base64.hpp"

#include <sodium.h>

#include "crypto/sodium.hpp"

namespace pelmoranth::crypto {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  ensure_sodium();
  constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
  // The encoded length includes libsodium's terminating NUL.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
  // Drops the terminating NUL, which would otherwise count as part of the string.
  text.pop_back();
  return text;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  ensure_sodium();
  // Rounded up to be large enough for any input: 8 characters give 9 bytes of room for at most 6
  // decoded ones.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  const int failed = sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(),
                                       nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
  // Because `end` is passed, libsodium can report success after stopping early; comparing it with
  // the text's end catches trailing characters.
  if (failed != 0 || end != text.data() + text.size()) {
    return std::unexpected(std::string("the text is not valid Base64"));
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace pelmoranth::crypto
