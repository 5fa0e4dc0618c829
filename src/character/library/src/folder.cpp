/*
 * Carries out the folder operations on Linux descriptors. locate() splits a relative path into an
 * open parent folder and a leaf name, and the operations then act on that leaf with the *at calls,
 * so renaming a folder on the way cannot redirect a step already under way. inspect() classifies
 * an entry, and the checks, reads and removals build on its answer. A change locates its path
 * first, then asks the hook, then makes the system call. Nothing is cached between calls: each one
 * walks from the root again.
 */
#include "character/library/folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "files/descriptor.hpp"
#include "files/folder_tree.hpp"

namespace pelmoranth::character::library {
namespace {

namespace fs = std::filesystem;

// Call this straight after the failed system call, before anything else can overwrite errno. The
// generic category lets the result compare equal to the std::errc values tested below.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

using files::UniqueFd;

// O_NOFOLLOW guards only the last component of a path, which is why locate() opens folders one
// name at a time. O_DIRECTORY makes a plain file fail with ENOTDIR.
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A link answers ELOOP whatever the kernel said (a link to a folder gives ENOTDIR here).
std::expected<UniqueFd, std::error_code> open_directory_at(int parent, const char* name) {
  UniqueFd fd(::openat(parent, name, directory_flags));
  if (fd.valid()) return fd;
  // Saved before fstatat, which may overwrite errno. This first error is what the caller gets when
  // the name turns out not to be a link.
  const auto error = last_error();
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  }
  return std::unexpected(error);
}

// An absolute path yields "/" as its first part and a trailing slash yields an empty last part, so
// "/a" and "a/" are both refused, as is "v1/../x". An empty path gives an empty list, not an
// error.
std::expected<std::vector<std::string>, std::error_code> relative_components(const fs::path& rel) {
  std::vector<std::string> parts;
  for (const auto& part : rel) {
    const auto text = part.string();
    if (text.empty() || text == "/")
      return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (text == "." || text == "..")
      return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    parts.push_back(text);
  }
  return parts;
}

// The parent folder of a relative path, opened from the root one component at a time; a link on
// the way answers ELOOP (O_NOFOLLOW), a file on the way ENOTDIR.
struct Located {
  UniqueFd parent;
  std::string leaf;
};

std::expected<Located, std::error_code> locate(const fs::path& root, const fs::path& rel) {
  auto parts = relative_components(rel);
  if (!parts) return std::unexpected(parts.error());
  auto dir = open_directory_at(AT_FDCWD, root.c_str());
  if (!dir) return std::unexpected(dir.error());
  // An empty path means the root itself; the leaf "." lets open_directory() reopen it like any
  // other name.
  if (parts->empty()) return Located{std::move(*dir), "."};
  // Stops one short of the end: for "a/b/c" it opens a, then b inside a, and returns b with the
  // leaf "c". The leaf is not looked at, since a caller may be about to create it.
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    auto next = open_directory_at(dir->get(), (*parts)[i].c_str());
    if (!next) return std::unexpected(next.error());
    dir = std::move(next);
  }
  return Located{std::move(*dir), parts->back()};
}

std::expected<UniqueFd, std::error_code> open_directory(const fs::path& root, const fs::path& rel) {
  auto located = locate(root, rel);
  if (!located) return std::unexpected(located.error());
  return open_directory_at(located->parent.get(), located->leaf.c_str());
}

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::RegularFile;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

CharacterLibraryError io(std::error_code error) {
  return CharacterLibraryError::io(error);
}

}  // namespace

CharacterFolder::CharacterFolder(fs::path root, std::shared_ptr<MutationHook> hook)
    : root_(std::move(root)), hook_(std::move(hook)) {}

std::error_code CharacterFolder::mutate(Mutation mutation) const {
  // Without a hook the answer is an empty code, which tests as false, so the change goes ahead.
  return hook_ ? hook_->before(mutation) : std::error_code{};
}

std::expected<EntryInfo, std::error_code> CharacterFolder::inspect(const fs::path& rel) const {
  struct stat st {};
  // lstat rather than stat, so a root that is itself a link is reported as a Link and not as its
  // target.
  if (rel.empty()) {
    if (::lstat(root_.c_str(), &st) != 0) return std::unexpected(last_error());
    return EntryInfo{kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
  }
  auto located = locate(root_, rel);
  if (!located) {
    // A link on the way is an answer, not a failure, so the require checks report it as Invalid
    // instead of an I/O error. Its size is given as 0 because the entry beyond it was not
    // examined.
    if (located.error() == std::errc::too_many_symbolic_link_levels)
      return EntryInfo{EntryKind::Link, 0};
    return std::unexpected(located.error());
  }
  if (::fstatat(located->parent.get(), located->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(last_error());
  }
  return EntryInfo{kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

std::expected<bool, CharacterLibraryError> CharacterFolder::path_exists_no_follow(
    const fs::path& rel) const {
  auto info = inspect(rel);
  // A link counts as existing even when its target is gone. A missing parent folder, by contrast,
  // gives ENOENT and so counts as absent.
  if (info) return true;
  if (info.error() == std::errc::no_such_file_or_directory) return false;
  return std::unexpected(io(info.error()));
}

std::expected<void, CharacterLibraryError> CharacterFolder::require_regular_file(
    const fs::path& rel) const {
  auto info = inspect(rel);
  if (!info) return std::unexpected(io(info.error()));
  if (info->kind != EntryKind::RegularFile)
    return std::unexpected(CharacterLibraryError::invalid("unsafe file"));
  return {};
}

std::expected<void, CharacterLibraryError> CharacterFolder::require_real_directory(
    const fs::path& rel) const {
  auto info = inspect(rel);
  if (!info) return std::unexpected(io(info.error()));
  if (info->kind != EntryKind::Directory) {
    return std::unexpected(CharacterLibraryError::invalid("unsafe directory"));
  }
  return {};
}

std::expected<void, CharacterLibraryError> CharacterFolder::require_child_directory(
    const fs::path& parent_rel, const fs::path& child_rel) const {
  if (auto parent = require_real_directory(parent_rel); !parent) return parent;
  if (auto child = require_real_directory(child_rel); !child) return child;
  std::error_code error;
  // Both sides are resolved, so links above the root affect them alike and cancel out. With parent
  // "a", the child "a/b" passes, but "a/b/c" resolves to a parent of "a/b" and is refused.
  const auto parent = fs::canonical(root_ / parent_rel, error);
  if (error) return std::unexpected(io(error));
  const auto child = fs::canonical(root_ / child_rel, error);
  if (error) return std::unexpected(io(error));
  if (!child.has_parent_path() || child.parent_path() != parent) {
    return std::unexpected(CharacterLibraryError::invalid("character path"));
  }
  return {};
}

std::expected<Bytes, CharacterLibraryError> CharacterFolder::read_regular(
    const fs::path& rel, std::optional<std::uint64_t> cap) const {
  // Looking first turns a link into Invalid "unsafe file" rather than a bare ELOOP. O_NONBLOCK
  // below keeps the open from hanging should a FIFO take the file's place in between.
  if (auto regular = require_regular_file(rel); !regular) return std::unexpected(regular.error());
  auto located = locate(root_, rel);
  if (!located) return std::unexpected(io(located.error()));
  UniqueFd fd(::openat(located->parent.get(), located->leaf.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(io(last_error()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(io(last_error()));
  // Swapped for something else between the look and the open.
  if (!S_ISREG(st.st_mode)) return std::unexpected(CharacterLibraryError::invalid("unsafe file"));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Checked before the buffer is allocated, so a capped read never asks for more than cap + 1
  // bytes.
  if (cap && size > *cap) return std::unexpected(CharacterLibraryError::invalid("file size"));
  // One byte beyond the expected size tells a file that grew while being read.
  Bytes bytes(static_cast<std::size_t>(size) + 1);
  std::size_t filled = 0;
  for (;;) {
    const auto got = files::read_up_to(fd.get(), std::span(bytes).subspan(filled));
    if (!got) return std::unexpected(io(got.error()));
    filled += *got;
    // A capped read ends after one pass: a 64-byte file gets a 65-byte buffer, and anything but 64
    // bytes filled is refused below. An uncapped read goes on while the buffer comes back full, so
    // a 10-byte file that has grown moves from 11 bytes to 22 and reads on.
    if (filled < bytes.size() || cap) break;
    bytes.resize(bytes.size() * 2);
  }
  if (cap && filled != size) return std::unexpected(CharacterLibraryError::invalid("file size"));
  bytes.resize(filled);
  return bytes;
}

std::expected<Bytes, CharacterLibraryError> CharacterFolder::read_regular_file_capped(
    const fs::path& rel, std::uint64_t cap) const {
  return read_regular(rel, cap);
}

std::expected<Bytes, CharacterLibraryError> CharacterFolder::read_regular_file(
    const fs::path& rel) const {
  return read_regular(rel, std::nullopt);
}

std::expected<std::vector<std::string>, CharacterLibraryError> CharacterFolder::list(
    const fs::path& rel) const {
  auto dir = rel.empty() ? open_directory_at(AT_FDCWD, root_.c_str()) : open_directory(root_, rel);
  if (!dir) return std::unexpected(io(dir.error()));
  auto names = files::folder_names(dir->get());
  if (!names) return std::unexpected(io(names.error()));
  return std::move(*names);
}

std::expected<void, CharacterLibraryError> CharacterFolder::write_new_file_synced(
    const fs::path& rel, std::span<const std::uint8_t> bytes) const {
  auto located = locate(root_, rel);
  if (!located) return std::unexpected(io(located.error()));
  if (auto error = mutate(Mutation::CreateFile)) return std::unexpected(io(error));
  // O_EXCL refuses any existing entry, links included. A failure after this point leaves the new
  // file in place, perhaps partly written, so the caller has to clear it before using the name
  // again.
  UniqueFd fd(::openat(located->parent.get(), located->leaf.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return std::unexpected(io(last_error()));
  if (auto error = mutate(Mutation::WriteFile)) return std::unexpected(io(error));
  if (auto written = files::write_all(fd.get(), bytes); !written)
    return std::unexpected(io(written.error()));
  if (auto error = mutate(Mutation::SyncFile)) return std::unexpected(io(error));
  // The contents must reach the disk before the file is renamed over another, or a crash could
  // leave the final name on incomplete data.
  if (::fsync(fd.get()) != 0) return std::unexpected(io(last_error()));
  return {};
}

std::expected<void, CharacterLibraryError> CharacterFolder::create_directory(
    const fs::path& rel) const {
  auto located = locate(root_, rel);
  if (!located) return std::unexpected(io(located.error()));
  if (auto error = mutate(Mutation::CreateDirectory)) return std::unexpected(io(error));
  // Creates one level only: the parent must exist already, and anything present at the name gives
  // EEXIST.
  if (::mkdirat(located->parent.get(), located->leaf.c_str(), 0755) != 0)
    return std::unexpected(io(last_error()));
  return {};
}

std::expected<void, CharacterLibraryError> CharacterFolder::remove_path_if_present(
    const fs::path& rel) const {
  auto info = inspect(rel);
  if (!info) {
    if (info.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(io(info.error()));
  }
  // A link as the last component is removed itself, leaving its target alone. A link further up
  // also inspects as Link, but this walk then fails with ELOOP, so nothing behind it is removed.
  auto located = locate(root_, rel);
  if (!located) return std::unexpected(io(located.error()));
  if (info->kind == EntryKind::Directory) {
    const auto removed = files::remove_folder_tree(located->parent.get(), located->leaf,
                                                   [this] { return mutate(Mutation::Remove); });
    if (!removed) return std::unexpected(io(removed.error()));
    return {};
  }
  if (auto error = mutate(Mutation::Remove)) return std::unexpected(io(error));
  // Without AT_REMOVEDIR a folder that has taken the entry's place makes the call fail instead of
  // being removed.
  if (::unlinkat(located->parent.get(), located->leaf.c_str(), 0) != 0)
    return std::unexpected(io(last_error()));
  return {};
}

std::expected<void, CharacterLibraryError> CharacterFolder::clear_transaction_file(
    const fs::path& rel) const {
  auto info = inspect(rel);
  if (!info) {
    if (info.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(io(info.error()));
  }
  // Stricter than remove_path_if_present(): a folder or link under a transaction file's name is
  // reported and left where it is.
  if (info->kind != EntryKind::RegularFile) {
    return std::unexpected(CharacterLibraryError::invalid("transaction file"));
  }
  return remove_path_if_present(rel);
}

std::expected<void, CharacterLibraryError> CharacterFolder::rename(const fs::path& from,
                                                                   const fs::path& to,
                                                                   unsigned flags) const {
  auto source = locate(root_, from);
  if (!source) return std::unexpected(io(source.error()));
  auto target = locate(root_, to);
  if (!target) return std::unexpected(io(target.error()));
  // Both ends are located before the hook is asked, so a path that cannot be walked fails without
  // counting as a change.
  if (auto error = mutate(Mutation::Rename)) return std::unexpected(io(error));
  if (::renameat2(source->parent.get(), source->leaf.c_str(), target->parent.get(),
                  target->leaf.c_str(), flags) != 0) {
    return std::unexpected(io(last_error()));
  }
  // Flushing the folder makes the new name durable; the rename itself has happened either way, so
  // a flush failure must not be reported as a failed rename (a caller would undo a done move).
  (void)::fsync(target->parent.get());
  return {};
}

std::expected<void, CharacterLibraryError> CharacterFolder::rename_file_replacing(
    const fs::path& from, const fs::path& to) const {
  return rename(from, to, 0);
}

std::expected<void, CharacterLibraryError> CharacterFolder::rename_no_replace(
    const fs::path& from, const fs::path& to) const {
  // The kernel tests and moves in one step, leaving no gap for something to appear at the
  // destination. A plain rename would silently replace an empty folder there.
  return rename(from, to, RENAME_NOREPLACE);
}

}  // namespace pelmoranth::character::library
