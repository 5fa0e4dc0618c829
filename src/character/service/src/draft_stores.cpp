/*
 * Keeps the pending draft and import completion stores as JSON files that survive an interrupted
 * save. A save validates the store, settles leftovers of an earlier save, writes a ".next"
 * sibling, moves the old file to ".backup" and renames the new one into place. A load reads those
 * three names in a fixed order, so it may rename or delete files as well as read. The same
 * validation guards both directions, and both stores share the templates, with the public
 * functions only choosing the type.
 */
#include "character/service/draft_stores.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <string>

#include "json/json.hpp"
#include "json/utf8.hpp"
#include "records/time_text.hpp"
#include "records/uuid.hpp"

namespace pelmoranth::character::service {
namespace {

namespace fs = std::filesystem;
using enum CharacterErrorKind;

// The texts are compared exactly, including case. A stored entry whose status is not in this list
// makes its whole store invalid, so a new status must be added here before it is saved.
constexpr std::array public_statuses = {std::string_view("draft"),
                                        std::string_view("generatingBase"),
                                        std::string_view("awaitingSelection"),
                                        std::string_view("generatingAnimations"),
                                        std::string_view("packaging"),
                                        std::string_view("ready"),
                                        std::string_view("actionRequired"),
                                        std::string_view("underReview"),
                                        std::string_view("failed")};

// The general template has no body. Each store type needs a specialisation, through which the load
// and save templates reach the right validator.
template <class Store>
std::expected<void, CharacterErrorKind> validate(const Store& store);

template <>
std::expected<void, CharacterErrorKind> validate(const records::PendingDraftStore& store) {
  return validate_pending_draft_store(store);
}

template <>
std::expected<void, CharacterErrorKind> validate(const records::ImportCompletionStore& store) {
  return validate_import_completion_store(store);
}

// Missing means that the path could not be inspected, Invalid that something is there but is too
// large, unreadable, malformed or against the store's rules. load_store depends on this difference
// when it decides whether an empty store may be returned.
template <class Store>
std::expected<Store, StoreFileProblem> read_store_file(const CharacterFolder& folder,
                                                       const fs::path& path) {
  if (!folder.inspect(path)) return std::unexpected(StoreFileProblem::Missing);
  const auto bytes = folder.read_regular_file_capped(path, records::max_draft_store_bytes);
  if (!bytes) return std::unexpected(StoreFileProblem::Invalid);
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto store = json::read_json<Store>(text);
  if (!store || !validate(*store)) return std::unexpected(StoreFileProblem::Invalid);
  return std::move(*store);
}

// Settles what an interrupted replacement left behind: the first valid of the file, its ".next"
// and its ".backup" sibling becomes the file, and the other two go.
template <class Store>
std::expected<Store, CharacterErrorKind> load_store(const CharacterFolder& folder,
                                                    const fs::path& path) {
  const auto next = sibling_path(path, "next");
  const auto backup = sibling_path(path, "backup");
  if (!next || !backup) return std::unexpected(Character);
  // A valid current file wins even over a valid ".next". A save that stopped before its first
  // rename is thus dropped as if it had not begun, and one that stopped after its last rename only
  // has its ".backup" cleared.
  if (auto current = read_store_file<Store>(folder, path)) {
    if (!remove_file_if_present(folder, *next) || !remove_file_if_present(folder, *backup)) {
      return std::unexpected(Character);
    }
    return std::move(*current);
  } else {
    // Without a valid current file, ".next" is preferred because it holds the newer content. This
    // finishes a save that stopped between its two renames, when the old content is in ".backup"
    // and nothing bears the real name.
    auto from_next = read_store_file<Store>(folder, *next);
    auto from_backup = read_store_file<Store>(folder, *backup);
    const fs::path* source = nullptr;
    const fs::path* other = nullptr;
    Store* chosen = nullptr;
    if (from_next) {
      source = &*next, other = &*backup, chosen = &*from_next;
    } else if (from_backup) {
      source = &*backup, other = &*next, chosen = &*from_backup;
    }
    if (chosen != nullptr) {
      // The order keeps one good copy at every moment. The chosen sibling stays under its own name
      // until the rename, and the other goes only afterwards, so a stop anywhere in between leaves
      // a state that the next load settles the same way.
      if (!remove_file_if_present(folder, path) || !folder.rename_file_replacing(*source, path) ||
          !remove_file_if_present(folder, *other)) {
        return std::unexpected(Character);
      }
      return std::move(*chosen);
    }
    // Something was saved here once but can no longer be read. An error is returned and the files
    // stay in place, because an empty store would let the next save replace them.
    if (from_backup.error() == StoreFileProblem::Invalid ||
        current.error() == StoreFileProblem::Invalid) {
      return std::unexpected(Character);
    }
    // Neither the file nor a backup of it exists, so no replacement ever completed: a ".next"
    // that cannot be read is the first save cut short, and the store is still empty. Refusing
    // it would stop every later start.
    if (from_next.error() == StoreFileProblem::Invalid && !remove_file_if_present(folder, *next)) {
      return std::unexpected(Character);
    }
    return Store{};
  }
}

// Refuses an invalid store before touching the disk, and applies the same size cap as
// read_store_file, so that what is written can be loaded again.
template <class Store>
std::expected<void, CharacterErrorKind> save_store(const CharacterFolder& folder,
                                                   const fs::path& path, const Store& store) {
  if (!validate(store)) return std::unexpected(Character);
  const auto bytes = json::write_json(store);
  if (!bytes || bytes->size() > records::max_draft_store_bytes) return std::unexpected(Character);
  // The loaded content is discarded; the call is made for its clean-up. After it succeeds neither
  // sibling exists, which is the state write_json_atomically starts from. If the old files cannot
  // be settled, nothing is written over them.
  if (auto settled = load_store<Store>(folder, path); !settled)
    return std::unexpected(settled.error());
  return write_json_atomically(folder, path, *bytes);
}

}  // namespace

bool is_public_draft_status(std::string_view text) {
  return std::ranges::find(public_statuses, text) != public_statuses.end();
}

bool is_uuid_text(std::string_view text) {
  return records::Uuid::parse(text).has_value();
}

// The length is tested first, so the parser is not given a text of more than 64 bytes.
bool is_store_time(std::string_view text) {
  return text.size() <= 64 && records::parse_rfc3339(text).has_value();
}

// Appends the suffix to the whole file name, so "a.json" with "next" becomes "a.json.next". The
// sibling lies in the same directory, which keeps the later renames within it. A path that ends in
// a separator has no file name and is refused.
std::expected<fs::path, CharacterErrorKind> sibling_path(const fs::path& path,
                                                         std::string_view suffix) {
  if (!path.has_filename()) return std::unexpected(Character);
  const std::string name = path.filename().string();
  if (!json::is_valid_utf8(name)) return std::unexpected(Character);
  return path.parent_path() / (name + "." + std::string(suffix));
}

// An absent file counts as success, but only when the error says so: another inspection error is
// passed on as Character. A directory under the name is refused, not removed.
std::expected<void, CharacterErrorKind> remove_file_if_present(const CharacterFolder& folder,
                                                               const fs::path& path) {
  const auto info = folder.inspect(path);
  if (!info) {
    if (info.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(Character);
  }
  if (info->kind == library::EntryKind::Directory) return std::unexpected(Character);
  if (!folder.remove_path_if_present(path)) return std::unexpected(Character);
  return {};
}

// Callers settle the siblings first, as save_store does. The steps must keep this order, since
// load_store infers from the names it finds how far a save got.
std::expected<void, CharacterErrorKind> write_json_atomically(const CharacterFolder& folder,
                                                              const fs::path& path,
                                                              std::string_view bytes) {
  const auto next = sibling_path(path, "next");
  const auto backup = sibling_path(path, "backup");
  if (!next || !backup) return std::unexpected(Character);
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size());
  // The complete new content is synced under ".next" before the current file is moved, so a failed
  // write leaves the current file as it was.
  if (!folder.write_new_file_synced(*next, data)) return std::unexpected(Character);
  const bool existed = folder.inspect(path).has_value();
  // From here until the next rename no file bears the real name, and a load in that state takes
  // ".next". On a first save there is nothing to move and no backup is made.
  if (existed && !folder.rename_file_replacing(path, *backup)) return std::unexpected(Character);
  if (!folder.rename_file_replacing(*next, path)) return std::unexpected(Character);
  if (existed && !folder.remove_path_if_present(*backup)) return std::unexpected(Character);
  return {};
}

// Reads this one file and reports its problem without looking at the siblings or changing anything
// on disk, unlike load_pending_draft_store.
std::expected<records::PendingDraftStore, StoreFileProblem> read_pending_draft_store_file(
    const CharacterFolder& folder, const fs::path& path) {
  return read_store_file<records::PendingDraftStore>(folder, path);
}

std::expected<records::ImportCompletionStore, StoreFileProblem> read_import_completion_store_file(
    const CharacterFolder& folder, const fs::path& path) {
  return read_store_file<records::ImportCompletionStore>(folder, path);
}

std::expected<void, CharacterErrorKind> validate_pending_draft_store(
    const records::PendingDraftStore& store) {
  if (store.schema_version != 1) return std::unexpected(Character);
  // Holds views into the entries' own strings, which the constant store keeps alive and unmoved
  // during the loop.
  std::set<std::string_view> seen;
  for (const auto& entry : store.pending) {
    // The conditions run from left to right, so an id enters the set only once it is known to be a
    // UUID. A repeated id makes the insertion report false and the store invalid. A draft that has
    // not been checked yet has no last_checked_at, and that is allowed.
    const bool valid = is_uuid_text(entry.character_id) && seen.insert(entry.character_id).second &&
                       is_store_time(entry.created_at) &&
                       is_public_draft_status(entry.last_public_status) &&
                       (!entry.last_checked_at || is_store_time(*entry.last_checked_at));
    if (!valid) return std::unexpected(Character);
  }
  return {};
}

std::expected<void, CharacterErrorKind> validate_import_completion_store(
    const records::ImportCompletionStore& store) {
  if (store.schema_version != 1) return std::unexpected(Character);
  std::set<std::string_view> seen;
  for (const auto& entry : store.pending) {
    // Only the character id has to be unique; several entries may share an installation id.
    if (!is_uuid_text(entry.character_id) || !is_uuid_text(entry.installation_id) ||
        !seen.insert(entry.character_id).second) {
      return std::unexpected(Character);
    }
  }
  return {};
}

std::expected<records::PendingDraftStore, CharacterErrorKind> load_pending_draft_store(
    const CharacterFolder& folder, const fs::path& path) {
  return load_store<records::PendingDraftStore>(folder, path);
}

std::expected<records::ImportCompletionStore, CharacterErrorKind> load_import_completion_store(
    const CharacterFolder& folder, const fs::path& path) {
  return load_store<records::ImportCompletionStore>(folder, path);
}

std::expected<void, CharacterErrorKind> save_pending_draft_store(
    const CharacterFolder& folder, const fs::path& path, const records::PendingDraftStore& store) {
  return save_store(folder, path, store);
}

std::expected<void, CharacterErrorKind> save_import_completion_store(
    const CharacterFolder& folder, const fs::path& path,
    const records::ImportCompletionStore& store) {
  return save_store(folder, path, store);
}

}  // namespace pelmoranth::character::service
