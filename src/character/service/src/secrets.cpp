/*
 * Keeps secrets in memory and defines the text record that stores a draft's capability token. The
 * store files each value under its name and kind, with one mutex guarding the map. A capability
 * record is a label, an expiry time, a line break and the token; build_draft_capability joins
 * these parts without checking them, and parse_draft_capability does the checking when the record
 * is read back.
 */
#include "character/service/secrets.hpp"

#include <algorithm>

#include "records/time_text.hpp"

namespace pelmoranth::character::service {
namespace {

bool is_lower_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_token_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool is_valid_secret_value(std::uint8_t kind, std::string_view value) {
  // The size limit grows with the kind: 4096 bytes for kind 0, 8192 for kind 1.
  return !value.empty() && value.size() <= (static_cast<std::size_t>(kind) + 1) * 4096;
}

// The fraction digits past the microseconds that the time parser drops, as nanoseconds.
std::chrono::nanoseconds sub_microsecond_part(std::string_view text) {
  // Date, separator and time to the second fill 19 characters, so a fraction can start only at
  // index 19.
  if (text.size() < 20 || text[19] != '.') return {};
  std::int64_t nanos = 0;
  std::size_t digits = 0;
  for (std::size_t i = 20; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    // Digits seven to nine are the nanoseconds; later ones are read past and dropped.
    if (digits >= 6 && digits < 9) nanos = nanos * 10 + (text[i] - '0');
  }
  if (digits <= 6) return {};
  // Pads a short fraction: ".1234567" leaves 7, which two rounds turn into 700 ns, while
  // ".123456789" gives 789 as it is.
  for (std::size_t scale = std::min<std::size_t>(digits, 9); scale < 9; ++scale) nanos *= 10;
  return std::chrono::nanoseconds(nanos);
}

std::expected<runtime::Instant, CharacterErrorKind> parse_expiry(std::string_view text) {
  if (text.empty() || text.size() > max_expires_at_bytes)
    return std::unexpected(CharacterErrorKind::Character);
  std::string normalised(text);
  // A blank may separate date and time as well.
  if (normalised.size() > 10 && normalised[10] == ' ') normalised[10] = 'T';
  const auto parsed = records::parse_rfc3339(normalised);
  if (!parsed) return std::unexpected(CharacterErrorKind::Character);
  // Adding the dropped digits back lets the expiry be compared at nanosecond precision.
  return runtime::Instant(*parsed) + sub_microsecond_part(normalised);
}

}  // namespace

bool is_valid_secret_name(std::string_view name) {
  // The first character follows a stricter rule than the rest: "a_1" is accepted, "_a" is not.
  if (name.empty() || name.size() > max_secret_name_bytes || !is_lower_or_digit(name.front()))
    return false;
  return std::ranges::all_of(name.substr(1),
                             [](char c) { return is_lower_or_digit(c) || c == '_' || c == '-'; });
}

std::expected<void, SecretStoreError> MemorySecretStore::probe_secret_store() {
  const std::lock_guard lock(mutex_);
  return {};
}

std::expected<void, SecretStoreError> MemorySecretStore::store_secret(std::string_view name,
                                                                      std::uint8_t kind,
                                                                      std::string_view value) {
  if (!is_valid_secret_name(name) || !is_valid_secret_value(kind, value)) {
    return std::unexpected(SecretStoreError::InvalidRequest);
  }
  // Copied before the lock is taken, so other callers do not wait for the allocation.
  SecureBytes copy = crypto::secure_copy(value);
  const std::lock_guard lock(mutex_);
  // The replaced buffer is zeroed by its allocator when it is released.
  secrets_.insert_or_assign({std::string(name), kind}, std::move(copy));
  return {};
}

std::expected<SecureBytes, SecretStoreError> MemorySecretStore::load_secret(std::string_view name,
                                                                            std::uint8_t kind) {
  if (!is_valid_secret_name(name)) return std::unexpected(SecretStoreError::InvalidRequest);
  const std::lock_guard lock(mutex_);
  const auto found = secrets_.find({std::string(name), kind});
  if (found == secrets_.end()) return std::unexpected(SecretStoreError::NotFound);
  // Hands out a copy made under the lock, so a later replace or delete does not affect the
  // caller's bytes.
  return found->second;
}

std::expected<void, SecretStoreError> MemorySecretStore::delete_secret(std::string_view name,
                                                                       std::uint8_t kind) {
  if (!is_valid_secret_name(name)) return std::unexpected(SecretStoreError::InvalidRequest);
  const std::lock_guard lock(mutex_);
  // Deleting an absent secret is reported as NotFound, so callers that only want it gone must
  // accept that error.
  if (secrets_.erase({std::string(name), kind}) == 0)
    return std::unexpected(SecretStoreError::NotFound);
  return {};
}

std::expected<DraftCapabilityParse, CharacterErrorKind> parse_draft_capability(
    std::string_view record, runtime::Instant now) {
  // A record without the label stem is a separate outcome and not an error. One that has the stem
  // but not the exact label is refused.
  if (!record.starts_with(capability_label_stem)) return CapabilityUnlabelled{};
  if (!record.starts_with(capability_label_line))
    return std::unexpected(CharacterErrorKind::Character);
  const std::string_view rest = record.substr(capability_label_line.size());
  const auto line_end = rest.find('\n');
  if (line_end == std::string_view::npos) return std::unexpected(CharacterErrorKind::Character);
  const std::string_view expires_at = rest.substr(0, line_end);
  const std::string_view token = rest.substr(line_end + 1);
  // The required length includes the prefix, so a trailing line break or any other extra byte
  // fails the record.
  if (token.size() != draft_token_bytes || !token.starts_with(draft_token_prefix) ||
      !std::ranges::all_of(token.substr(draft_token_prefix.size()), is_token_character)) {
    return std::unexpected(CharacterErrorKind::Character);
  }
  const auto expiry = parse_expiry(expires_at);
  if (!expiry) return std::unexpected(expiry.error());
  // The token was checked first, so a malformed record is an error even when it is out of date. An
  // expiry equal to now already counts as expired.
  if (*expiry <= now) return CapabilityExpired{};
  return CapabilityValid{crypto::secure_copy(token)};
}

SecureBytes build_draft_capability(std::string_view expires_at, std::string_view token) {
  SecureBytes record;
  // Reserving the exact total, with one byte for the line break, lets the token be written without
  // the buffer being moved.
  record.reserve(capability_label_line.size() + expires_at.size() + 1 + token.size());
  record.insert(record.end(), capability_label_line.begin(), capability_label_line.end());
  record.insert(record.end(), expires_at.begin(), expires_at.end());
  record.push_back('\n');
  record.insert(record.end(), token.begin(), token.end());
  return record;
}

}  // namespace pelmoranth::character::service
