// The fixed rules every request and answer of the character web service goes through, as pure
// functions: the Authorization value, the declared body length, candidate images and the waits
// between attempts (error codes and status sentences are the records' own). No state, no locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "character/client/client.hpp"
#include "crypto/secure_bytes.hpp"

namespace pelmoranth::character::client {

inline constexpr std::size_t max_secret_bytes = 4096;

// scheme, one space, secret: 1 to 4,096 bytes of secret, no control byte but tab. Rejected
// otherwise.
[[nodiscard]] std::expected<crypto::SecureBytes, CharacterApiErrorKind> build_authorization_value(
    std::string_view scheme, std::string_view secret);

// The first Content-Length value of an answer (none when it has none) against a cap.
[[nodiscard]] std::expected<void, CharacterApiErrorKind> check_content_length(
    std::optional<std::string_view> declared, std::uint64_t cap, bool zero_allowed);

// A candidate image is an 8-bit RGBA PNG of 256 by 256 or 64 by 64 pixels; decoding is limited to
// 256 by 256 pixels and 4 MiB of decoder memory. InvalidResponse otherwise.
[[nodiscard]] std::expected<void, CharacterApiErrorKind> check_candidate_png(
    std::string_view bytes);

// The wait after attempt 0 or 1 of a retried request; `subsecond_nanoseconds` is the nanosecond
// part of the wall-clock time (0 before the epoch).
[[nodiscard]] std::chrono::milliseconds retry_wait(unsigned attempt,
                                                   std::uint64_t subsecond_nanoseconds);

// UUID text in one of its four accepted forms.
[[nodiscard]] bool is_uuid_text(std::string_view text);

}  // namespace pelmoranth::character::client
