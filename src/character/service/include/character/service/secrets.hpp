// Where draft capabilities live: the secret store (an in-memory map guarded by one plain mutex,
// held only inside one operation) and the capability record with its strict parser. The store
// never hands out its own buffers, and every buffer it or a caller discards is zeroed first.
// A capability must never be logged, written to disk or put into an error.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "character/service/error_kind.hpp"
#include "crypto/secure_bytes.hpp"
#include "runtime/clock.hpp"

namespace pelmoranth::character::service {

using crypto::SecureBytes;

enum class SecretStoreError { NotFound, Unavailable, InvalidRequest };

// Draft capabilities are stored under the draft's characterId with this kind.
inline constexpr std::uint8_t draft_capability_kind = 1;
inline constexpr std::size_t max_secret_name_bytes = 128;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  [[nodiscard]] virtual bool is_persistent() const = 0;
  [[nodiscard]] virtual std::expected<void, SecretStoreError> probe_secret_store() = 0;
  [[nodiscard]] virtual std::expected<void, SecretStoreError> store_secret(
      std::string_view name, std::uint8_t kind, std::string_view value) = 0;
  [[nodiscard]] virtual std::expected<SecureBytes, SecretStoreError> load_secret(
      std::string_view name, std::uint8_t kind) = 0;
  [[nodiscard]] virtual std::expected<void, SecretStoreError> delete_secret(std::string_view name,
                                                                            std::uint8_t kind) = 0;
};

// 1 to 128 bytes; a lower-case ASCII letter or digit first, then letters, digits, "_" or "-".
[[nodiscard]] bool is_valid_secret_name(std::string_view name);

// Lives in memory only, so nothing survives the end of the program.
class MemorySecretStore final : public SecretStore {
 public:
  [[nodiscard]] bool is_persistent() const override { return false; }
  [[nodiscard]] std::expected<void, SecretStoreError> probe_secret_store() override;
  [[nodiscard]] std::expected<void, SecretStoreError> store_secret(std::string_view name,
                                                                   std::uint8_t kind,
                                                                   std::string_view value) override;
  [[nodiscard]] std::expected<SecureBytes, SecretStoreError> load_secret(
      std::string_view name, std::uint8_t kind) override;
  [[nodiscard]] std::expected<void, SecretStoreError> delete_secret(std::string_view name,
                                                                    std::uint8_t kind) override;

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::uint8_t>, SecureBytes> secrets_;
};

// ---- draft capability records -----------------------------------------------------------------
// Layout: the 31-byte label line, expiresAt (RFC 3339, 1 to 64 bytes), a line feed, and the
// 48-byte token (the prefix, then 43 characters of the URL-safe Base64 alphabet).

inline constexpr std::string_view capability_label_line = "Pelmoranth draft capability v1\n";
inline constexpr std::string_view capability_label_stem = capability_label_line.substr(0, 28);
inline constexpr std::string_view draft_token_prefix = "pmdc_";
inline constexpr std::size_t draft_token_bytes = 48;
inline constexpr std::size_t max_expires_at_bytes = 64;

struct CapabilityUnlabelled {};
struct CapabilityValid {
  SecureBytes token;
};
struct CapabilityExpired {};
using DraftCapabilityParse = std::variant<CapabilityUnlabelled, CapabilityValid, CapabilityExpired>;

// Fails with Character for a record that begins with the label stem but is otherwise malformed.
[[nodiscard]] std::expected<DraftCapabilityParse, CharacterErrorKind> parse_draft_capability(
    std::string_view record, runtime::Instant now);

// The record for a token and its expiry, as the draft ticket hands them over.
[[nodiscard]] SecureBytes build_draft_capability(std::string_view expires_at,
                                                 std::string_view token);

}  // namespace pelmoranth::character::service
