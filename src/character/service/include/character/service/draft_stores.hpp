// The service's two small stores in the characters folder, pending-drafts.json and
// import-completions.json: their rules, their load (which settles the ".next" and ".backup"
// leftovers of an interrupted replacement) and their replacing save. Every path is relative to
// the characters folder and goes through its no-follow layer. No locks: the draft ledger serialises
// all loads and saves of one store under that store's own lock. Every failure is Character.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "character/library/folder.hpp"
#include "character/service/error_kind.hpp"
#include "records/draft_files.hpp"

namespace pelmoranth::character::service {

using library::CharacterFolder;

inline constexpr std::string_view pending_drafts_file = "pending-drafts.json";
inline constexpr std::string_view import_completions_file = "import-completions.json";

// The public draft statuses a pending entry may carry.
[[nodiscard]] bool is_public_draft_status(std::string_view text);
// One of the four UUID text forms.
[[nodiscard]] bool is_uuid_text(std::string_view text);
// At most 64 bytes of RFC 3339 date-time.
[[nodiscard]] bool is_store_time(std::string_view text);

[[nodiscard]] std::expected<std::filesystem::path, CharacterErrorKind> sibling_path(
    const std::filesystem::path& path, std::string_view suffix);
[[nodiscard]] std::expected<void, CharacterErrorKind> remove_file_if_present(
    const CharacterFolder& folder, const std::filesystem::path& path);
[[nodiscard]] std::expected<void, CharacterErrorKind> write_json_atomically(
    const CharacterFolder& folder, const std::filesystem::path& path, std::string_view bytes);

enum class StoreFileProblem { Missing, Invalid };

[[nodiscard]] std::expected<records::PendingDraftStore, StoreFileProblem>
read_pending_draft_store_file(const CharacterFolder& folder, const std::filesystem::path& path);
[[nodiscard]] std::expected<records::ImportCompletionStore, StoreFileProblem>
read_import_completion_store_file(const CharacterFolder& folder, const std::filesystem::path& path);

[[nodiscard]] std::expected<void, CharacterErrorKind> validate_pending_draft_store(
    const records::PendingDraftStore& store);
[[nodiscard]] std::expected<void, CharacterErrorKind> validate_import_completion_store(
    const records::ImportCompletionStore& store);

[[nodiscard]] std::expected<records::PendingDraftStore, CharacterErrorKind>
load_pending_draft_store(const CharacterFolder& folder, const std::filesystem::path& path);
[[nodiscard]] std::expected<records::ImportCompletionStore, CharacterErrorKind>
load_import_completion_store(const CharacterFolder& folder, const std::filesystem::path& path);

[[nodiscard]] std::expected<void, CharacterErrorKind> save_pending_draft_store(
    const CharacterFolder& folder, const std::filesystem::path& path,
    const records::PendingDraftStore& store);
[[nodiscard]] std::expected<void, CharacterErrorKind> save_import_completion_store(
    const CharacterFolder& folder, const std::filesystem::path& path,
    const records::ImportCompletionStore& store);

}  // namespace pelmoranth::character::service
