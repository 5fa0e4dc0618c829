/*
 * Replaces a JSON store through two sibling files, so that an interrupted write can be settled
 * later. New content goes into the temporary sibling, the current file moves to the previous
 * sibling, and the temporary one then takes the target name; if that last rename fails, the old
 * file is moved back. Recovery decides by which of the three names exist. It has to run before the
 * read-or-create functions, because between the two renames the target is absent and would look
 * like a first start.
 */
#include "store_files.hpp"

#include <string>

#include "records.hpp"
#include "records/uuid.hpp"

namespace pelmoranth::character::library {
namespace {

struct StorePaths {
  std::string target;
  std::string tmp;
  std::string previous;
};

// For "library.json" the siblings are "library.json.tmp" and "library.json.previous". Writing and
// recovery both take their names from here, so that recovery finds what a write left behind.
StorePaths store_paths(std::string_view name) {
  const std::string target(name);
  return {target, target + ".tmp", target + ".previous"};
}

// The span borrows the string's buffer, so the string has to outlive it; write_store keeps its
// text alive until the replacement returns.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

CharacterLibraryError rollback_failed() {
  return CharacterLibraryError::invalid("metadata transaction rollback");
}

// Undoes the move aside after the final rename failed. If there was no earlier target, nothing was
// moved and only the temporary file is dropped.
std::expected<void, CharacterLibraryError> rollback_metadata_transaction(
    const CharacterFolder& folder, const StorePaths& paths, bool existed) {
  if (existed) {
    const auto previous = folder.inspect(paths.previous);
    const auto target_exists = folder.path_exists_no_follow(paths.target);
    // The rename replaces whatever holds the target name, so it runs only when the previous copy
    // is a regular file and the target is known to be absent; a failed lookup counts as a refusal.
    if (!previous || previous->kind != EntryKind::RegularFile || !target_exists || *target_exists ||
        !folder.rename_file_replacing(paths.previous, paths.target)) {
      return std::unexpected(rollback_failed());
    }
  }
  (void)folder.remove_path_if_present(paths.tmp);
  return {};
}

// A store file is "absent" only when the system says so; any other failure to look stays an error,
// so that a passing fault can never mint a new installation id or reset the library.
std::expected<bool, CharacterLibraryError> store_file_exists(const CharacterFolder& folder,
                                                             std::string_view name) {
  return folder.path_exists_no_follow(std::string(name));
}

// The view carries an explicit length because the bytes need no terminating NUL. Only the JSON
// reading is checked here; rules about the values are left to the caller.
template <class Record>
std::expected<Record, CharacterLibraryError> parse_store(const Bytes& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto record = json::read_json<Record>(text);
  if (!record) return std::unexpected(CharacterLibraryError::invalid("persisted JSON"));
  return std::move(*record);
}

template <class Record>
std::expected<void, CharacterLibraryError> write_store(const CharacterFolder& folder,
                                                       std::string_view name,
                                                       const Record& record) {
  // Serialising comes first, so a record that cannot be written as JSON fails before the folder is
  // touched.
  const auto text = json::write_json(record);
  if (!text) return std::unexpected(CharacterLibraryError::invalid("persisted JSON"));
  return replace_store_file(folder, name, as_bytes(*text));
}

}  // namespace

std::expected<void, CharacterLibraryError> replace_store_file(const CharacterFolder& folder,
                                                              std::string_view name,
                                                              std::span<const std::uint8_t> bytes) {
  const auto paths = store_paths(name);
  if (auto cleared = folder.clear_transaction_file(paths.tmp); !cleared) return cleared;
  if (auto cleared = folder.clear_transaction_file(paths.previous); !cleared) return cleared;
  // The new content is complete under the temporary name before the current file is moved.
  if (auto written = folder.write_new_file_synced(paths.tmp, bytes); !written) return written;
  const auto existed = folder.path_exists_no_follow(paths.target);
  if (!existed) return std::unexpected(existed.error());
  if (*existed) {
    if (auto regular = folder.require_regular_file(paths.target); !regular) return regular;
    if (auto moved = folder.rename_file_replacing(paths.target, paths.previous); !moved)
      return moved;
  }
  // This rename is the commit point: before it recovery goes back to the old content, after it the
  // new content counts.
  auto placed = folder.rename_file_replacing(paths.tmp, paths.target);
  if (placed) {
    // The result is ignored because the new file is already in place; recover_store_file removes a
    // leftover copy.
    if (*existed) (void)folder.remove_path_if_present(paths.previous);
    return {};
  }
  // After a successful rollback the caller gets the error of the failed rename; a failed rollback
  // is reported instead of it.
  if (!rollback_metadata_transaction(folder, paths, *existed))
    return std::unexpected(rollback_failed());
  return placed;
}

std::expected<void, CharacterLibraryError> save_library_store(
    const CharacterFolder& folder, const records::CharacterLibraryStore& store) {
  return write_store(folder, library_file, store);
}

std::expected<void, CharacterLibraryError> recover_store_file(const CharacterFolder& folder,
                                                              std::string_view name) {
  const auto paths = store_paths(name);
  const auto target = folder.path_exists_no_follow(paths.target);
  if (!target) return std::unexpected(target.error());
  // A target that exists wins over both siblings, whether the write finished or never got as far
  // as moving it.
  if (*target) {
    if (auto regular = folder.require_regular_file(paths.target); !regular) return regular;
    (void)folder.remove_path_if_present(paths.tmp);
    (void)folder.remove_path_if_present(paths.previous);
    return {};
  }
  const auto previous = folder.path_exists_no_follow(paths.previous);
  if (!previous) return std::unexpected(previous.error());
  // The write stopped between its two renames. The old content is restored even if the temporary
  // file holds the newer one, since that was not committed.
  if (*previous) {
    if (auto regular = folder.require_regular_file(paths.previous); !regular) return regular;
    if (auto restored = folder.rename_file_replacing(paths.previous, paths.target); !restored)
      return restored;
    (void)folder.remove_path_if_present(paths.tmp);
    return {};
  }
  const auto tmp = folder.path_exists_no_follow(paths.tmp);
  if (!tmp) return std::unexpected(tmp.error());
  // Content that only ever reached the temporary file was never committed.
  if (*tmp) return folder.remove_path_if_present(paths.tmp);
  return {};
}

std::expected<records::InstallationStore, CharacterLibraryError> read_or_create_installation_store(
    const CharacterFolder& folder) {
  const auto exists = store_file_exists(folder, installation_file);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) {
    records::InstallationStore store;
    store.schema_version = 1;
    store.installation_id = records::Uuid::random_v4().to_string();
    // The new id is returned only once it is stored; otherwise the next start would produce a
    // different one.
    if (auto written = write_store(folder, installation_file, store); !written)
      return std::unexpected(written.error());
    return store;
  }
  const auto bytes =
      folder.read_regular_file_capped(std::string(installation_file), installation_file_cap);
  if (!bytes) return std::unexpected(bytes.error());
  auto store = parse_store<records::InstallationStore>(*bytes);
  if (!store) return store;
  if (auto valid = validate_installation_store(*store); !valid)
    return std::unexpected(valid.error());
  return store;
}

std::expected<records::CharacterLibraryStore, CharacterLibraryError> read_or_create_library_store(
    const CharacterFolder& folder) {
  const auto exists = store_file_exists(folder, library_file);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) {
    auto store = default_library_store();
    if (auto written = save_library_store(folder, store); !written)
      return std::unexpected(written.error());
    return store;
  }
  if (auto regular = folder.require_regular_file(std::string(library_file)); !regular) {
    return std::unexpected(regular.error());
  }
  const auto bytes = folder.read_regular_file(std::string(library_file));
  if (!bytes) {
    // Io errors keep their own kind, so a failed read is not mistaken for damaged content; other
    // read errors are reported as invalid JSON.
    if (bytes.error().kind() == CharacterLibraryError::Kind::Io)
      return std::unexpected(bytes.error());
    return std::unexpected(CharacterLibraryError::invalid("persisted JSON"));
  }
  return parse_store<records::CharacterLibraryStore>(*bytes);
}

}  // namespace pelmoranth::character::library
