// Standard Base64 (RFC 4648 alphabet with "=" padding) over libsodium. Takes no locks; decoding
// refuses anything but the one canonical encoding of some bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmoranth::crypto {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Fails with a sentence when `text` holds a character outside the alphabet, wrong padding or
// non-zero padding bits.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace pelmoranth::crypto
