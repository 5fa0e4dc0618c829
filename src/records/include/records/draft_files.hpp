// The character service's two stores: pending-drafts.json (drafts not yet installed) and
// import-completions.json (owed import confirmations). Records and strict JSON forms only: no
// locks, no files; loading, judging and replacing the stores is the character service's work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace pelmoranth::records {

// Neither store is read from, nor written as, a longer text.
inline constexpr std::size_t max_draft_store_bytes = 1'048'576;

struct PendingDraftSummary {
  std::string character_id;  // UUID text
  std::string created_at;    // RFC 3339, at most 64 characters
  std::string last_public_status;
  std::optional<std::string> last_checked_at;  // written as null until the first status read
  friend bool operator==(const PendingDraftSummary&, const PendingDraftSummary&) = default;
};

struct PendingDraftStore {
  std::uint32_t schema_version = 1;
  std::vector<PendingDraftSummary> pending;
  friend bool operator==(const PendingDraftStore&, const PendingDraftStore&) = default;
};

struct ImportCompletion {
  std::string character_id;
  std::string installation_id;
  friend bool operator==(const ImportCompletion&, const ImportCompletion&) = default;
};

struct ImportCompletionStore {
  std::uint32_t schema_version = 1;
  std::vector<ImportCompletion> pending;
  friend bool operator==(const ImportCompletionStore&, const ImportCompletionStore&) = default;
};

}  // namespace pelmoranth::records

namespace pelmoranth::json {

template <>
struct JsonRecord<records::PendingDraftSummary> {
  static constexpr std::string_view name = "PendingDraftSummary";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("characterId", &records::PendingDraftSummary::character_id),
                      field("createdAt", &records::PendingDraftSummary::created_at),
                      field("lastPublicStatus", &records::PendingDraftSummary::last_public_status),
                      field("lastCheckedAt", &records::PendingDraftSummary::last_checked_at));
};

template <>
struct JsonRecord<records::PendingDraftStore> {
  static constexpr std::string_view name = "PendingDraftStore";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("schemaVersion", &records::PendingDraftStore::schema_version),
                      field("pending", &records::PendingDraftStore::pending));
};

template <>
struct JsonRecord<records::ImportCompletion> {
  static constexpr std::string_view name = "ImportCompletion";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("characterId", &records::ImportCompletion::character_id),
                      field("installationId", &records::ImportCompletion::installation_id));
};

template <>
struct JsonRecord<records::ImportCompletionStore> {
  static constexpr std::string_view name = "ImportCompletionStore";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("schemaVersion", &records::ImportCompletionStore::schema_version),
                      field("pending", &records::ImportCompletionStore::pending));
};

}  // namespace pelmoranth::json
