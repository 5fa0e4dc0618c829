/*
 * Checks or computes one value per function from its arguments alone, so the calls depend on no
 * order. Bad input comes back as an error kind or as false, not as an exception of their own.
 */
#include "character/client/rules.hpp"

#include "records/uuid.hpp"

namespace pelmoranth::character::client {

std::expected<crypto::SecureBytes, CharacterApiErrorKind> build_authorization_value(
    std::string_view scheme, std::string_view secret) {
  if (secret.empty() || secret.size() > max_secret_bytes)
    return std::unexpected(CharacterApiErrorKind::Rejected);
  crypto::SecureBytes value;
  value.reserve(scheme.size() + 1 + secret.size());
  value.insert(value.end(), scheme.begin(), scheme.end());
  value.push_back(' ');
  value.insert(value.end(), secret.begin(), secret.end());
  // Covers the scheme as well as the secret. A line feed or DEL is refused, while bytes from 0x80
  // up pass.
  for (const char character : value) {
    const auto byte = static_cast<unsigned char>(character);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
      return std::unexpected(CharacterApiErrorKind::Rejected);
  }
  return value;
}

std::expected<void, CharacterApiErrorKind> check_content_length(
    std::optional<std::string_view> declared, std::uint64_t cap, bool zero_allowed) {
  if (!declared) return {};
  std::string_view text = *declared;
  const auto invalid = std::unexpected(CharacterApiErrorKind::InvalidResponse);
  if (text.empty()) return invalid;
  for (const char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return invalid;
  }
  // One leading plus is dropped: +12 reads as 12, a lone plus is refused.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return invalid;
  std::uint64_t value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return invalid;
    const auto next = static_cast<std::uint64_t>(digit - '0');
    // Tested before multiplying so the value cannot wrap: after 1844674407370955161 a digit 5
    // still fits and a 6 is refused.
    if (value > (UINT64_MAX - next) / 10) return invalid;
    value = value * 10 + next;
  }
  if (value > cap || (value == 0 && !zero_allowed)) return invalid;
  return {};
}

std::chrono::milliseconds retry_wait(unsigned attempt, std::uint64_t subsecond_nanoseconds) {
  constexpr std::uint64_t golden = 2'654'435'769U;
  const std::uint64_t base = attempt == 0 ? 80 : 160;
  // Adds between 0 and half the base, giving 80 to 120 ms or 160 to 240 ms. For attempt 0 at 0 ns
  // the remainder by 41 is 34, so the wait is 114 ms.
  const std::uint64_t jitter = (attempt * golden + subsecond_nanoseconds + golden) % (base / 2 + 1);
  return std::chrono::milliseconds(base + jitter);
}

bool is_uuid_text(std::string_view text) {
  return records::Uuid::parse(text).has_value();
}

}  // namespace pelmoranth::character::client
