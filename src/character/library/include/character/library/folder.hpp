// The only way the library touches the characters folder: every path is walked from the folder
// component by component with openat and O_NOFOLLOW, so a link anywhere is seen, never followed.
// Takes no lock; callers serialise (the library lock). Never follows a link, never opens a FIFO
// or device in blocking mode, never replaces a folder by a rename.
// Every mutating call first asks the optional MutationHook, the seam through which tests fail or
// "crash" the Nth change.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "character/library/errors.hpp"

namespace pelmoranth::character::library {

enum class Mutation { CreateDirectory, CreateFile, WriteFile, SyncFile, Rename, Remove };

class MutationHook {
 public:
  virtual ~MutationHook() = default;
  // Called before each mutating system call; a non-zero answer makes the call fail with it
  // without touching the disk.
  virtual std::error_code before(Mutation mutation) = 0;
};

enum class EntryKind { RegularFile, Directory, Link, Other };

struct EntryInfo {
  EntryKind kind;
  std::uint64_t size;
};

class CharacterFolder {
 public:
  explicit CharacterFolder(std::filesystem::path root, std::shared_ptr<MutationHook> hook = {});

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

  // Relative paths below: inside the folder, no "." or ".." components. A link at any component
  // makes the entry a Link; only ENOENT means "absent".
  [[nodiscard]] std::expected<EntryInfo, std::error_code> inspect(
      const std::filesystem::path& rel) const;
  [[nodiscard]] std::expected<bool, CharacterLibraryError> path_exists_no_follow(
      const std::filesystem::path& rel) const;
  [[nodiscard]] std::expected<void, CharacterLibraryError> require_regular_file(
      const std::filesystem::path& rel) const;
  [[nodiscard]] std::expected<void, CharacterLibraryError> require_real_directory(
      const std::filesystem::path& rel) const;
  // The parent must be a real directory; the child must be one too and lie directly inside it
  // once every link of the folder's own location is resolved.
  [[nodiscard]] std::expected<void, CharacterLibraryError> require_child_directory(
      const std::filesystem::path& parent_rel, const std::filesystem::path& child_rel) const;
  [[nodiscard]] std::expected<Bytes, CharacterLibraryError> read_regular_file_capped(
      const std::filesystem::path& rel, std::uint64_t cap) const;
  [[nodiscard]] std::expected<Bytes, CharacterLibraryError> read_regular_file(
      const std::filesystem::path& rel) const;
  [[nodiscard]] std::expected<std::vector<std::string>, CharacterLibraryError> list(
      const std::filesystem::path& rel) const;

  [[nodiscard]] std::expected<void, CharacterLibraryError> write_new_file_synced(
      const std::filesystem::path& rel, std::span<const std::uint8_t> bytes) const;
  [[nodiscard]] std::expected<void, CharacterLibraryError> create_directory(
      const std::filesystem::path& rel) const;
  [[nodiscard]] std::expected<void, CharacterLibraryError> remove_path_if_present(
      const std::filesystem::path& rel) const;
  [[nodiscard]] std::expected<void, CharacterLibraryError> clear_transaction_file(
      const std::filesystem::path& rel) const;
  // Store files: the destination file is replaced atomically.
  [[nodiscard]] std::expected<void, CharacterLibraryError> rename_file_replacing(
      const std::filesystem::path& from, const std::filesystem::path& to) const;
  // Folders: fails when anything exists at the destination.
  [[nodiscard]] std::expected<void, CharacterLibraryError> rename_no_replace(
      const std::filesystem::path& from, const std::filesystem::path& to) const;

 private:
  [[nodiscard]] std::error_code mutate(Mutation mutation) const;
  [[nodiscard]] std::expected<Bytes, CharacterLibraryError> read_regular(
      const std::filesystem::path& rel, std::optional<std::uint64_t> cap) const;
  [[nodiscard]] std::expected<void, CharacterLibraryError> rename(const std::filesystem::path& from,
                                                                  const std::filesystem::path& to,
                                                                  unsigned flags) const;

  std::filesystem::path root_;
  std::shared_ptr<MutationHook> hook_;
};

}  // namespace pelmoranth::character::library
