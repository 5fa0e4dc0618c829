/*
 * Flushes or deletes a folder tree through open folder descriptors and single names instead of
 * full paths. Both jobs share one loop, which takes a callback for entries that are not folders
 * and another for folders already finished. The loop keeps its own stack of levels, so a deep tree
 * costs heap memory and not call stack. The first error ends the work and is returned, and
 * whatever was done before it stays done.
 */
#include "files/folder_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "files/descriptor.hpp"

namespace pelmoranth::files {
namespace {

namespace fs = std::filesystem;
using Result = std::expected<void, std::error_code>;

// With O_NOFOLLOW the open fails on a symbolic link, so a folder swapped for a link after it was
// listed cannot lead the walk out of the tree.
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Reads errno, so it must come straight after the failed call, before another call can overwrite
// it.
std::unexpected<std::error_code> last_error() {
  return std::unexpected(std::error_code(errno, std::generic_category()));
}

// Inode numbers repeat across file systems, so only the pair tells two folders apart.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

std::expected<Identity, std::error_code> identity_of(int folder) {
  struct stat status {};
  if (::fstat(folder, &status) != 0) return last_error();
  return Identity{.device = status.st_dev, .inode = status.st_ino};
}

struct Entries {
  std::vector<std::string> folders;
  std::vector<std::string> others;
};

// A link to a folder is not a folder here. A failed fstatat also answers false, so an entry that
// has vanished is handed to the callback for the others.
bool is_folder(int folder, const std::string& name) {
  struct stat status {};
  return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(status.st_mode);
}

// The folder's entries, read whole before anything in it changes.
std::expected<Entries, std::error_code> entries_of(int folder) {
  auto names = folder_names(folder);
  if (!names) return std::unexpected(names.error());
  Entries entries;
  for (auto& name : *names)
    (is_folder(folder, name) ? entries.folders : entries.others).push_back(std::move(name));
  return entries;
}

using VisitOther = std::function<Result(int folder, const std::string& name)>;
using LeaveFolder = std::function<Result(int parent, const std::string& name, int folder)>;

// A folder on the way down: its name in its parent, who it is, and the subfolders still to visit.
struct Level {
  std::string name;
  Identity identity;
  std::vector<std::string> folders;
};

// Visits the tree of the folder `name` in `parent` deepest first: `other` for every entry that is
// not a folder, `leave` for every folder once everything below it has been visited. Holds the
// folder it is in and, for a moment, the next one.
Result walk(int parent, const std::string& name, const VisitOther& other,
            const LeaveFolder& leave) {
  UniqueFd current(::openat(parent, name.c_str(), folder_flags));
  if (!current.valid()) return last_error();
  std::vector<Level> levels;
  const auto enter = [&](std::string entered) -> Result {
    const auto identity = identity_of(current.get());
    if (!identity) return std::unexpected(identity.error());
    auto entries = entries_of(current.get());
    if (!entries) return std::unexpected(entries.error());
    for (const auto& entry : entries->others) {
      if (auto visited = other(current.get(), entry); !visited) return visited;
    }
    levels.push_back({.name = std::move(entered),
                      .identity = *identity,
                      .folders = std::move(entries->folders)});
    return {};
  };
  if (auto entered = enter(name); !entered) return entered;
  while (!levels.empty()) {
    if (!levels.back().folders.empty()) {
      // The name leaves the list before the descent, so coming back up finds the next sibling.
      // With folders {b, c} the walk finishes c, then b, and then leaves their parent.
      std::string child = std::move(levels.back().folders.back());
      levels.back().folders.pop_back();
      UniqueFd next(::openat(current.get(), child.c_str(), folder_flags));
      if (!next.valid()) return last_error();
      current = std::move(next);
      if (auto entered = enter(std::move(child)); !entered) return entered;
      continue;
    }
    const bool at_top = levels.size() == 1;
    // The top folder's parent is the caller's descriptor, duplicated so that the caller keeps its
    // own; further down, only ".." leads back, as no ancestor stays open.
    UniqueFd up(at_top ? ::dup(parent) : ::openat(current.get(), "..", folder_flags));
    if (!up.valid()) return last_error();
    if (!at_top) {
      // A folder moved away meanwhile would lead ".." somewhere else.
      const auto identity = identity_of(up.get());
      if (!identity) return std::unexpected(identity.error());
      // The last level is the folder being left, so its parent is one before it: with three
      // levels, index 1.
      if (*identity != levels[levels.size() - 2].identity)
        return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    // Must run before the pop and the move below, since it needs the level's name and the finished
    // folder's descriptor.
    if (auto left = leave(up.get(), levels.back().name, current.get()); !left) return left;
    levels.pop_back();
    current = std::move(up);
  }
  return {};
}

Result succeeded_if(bool done) {
  if (!done) return last_error();
  return {};
}

std::expected<UniqueFd, std::error_code> open_parent(const fs::path& path) {
  // A bare name such as "a" has no parent path, so it is looked up in the working directory.
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return last_error();
  return folder;
}

}  // namespace

// Only folders are flushed, each after its subfolders; for other entries the callback does
// nothing.
std::expected<void, std::error_code> sync_tree(const fs::path& root) {
  const auto parent = open_parent(root);
  if (!parent) return std::unexpected(parent.error());
  return walk(
      parent->get(), root.filename().string(), [](int, const std::string&) { return Result{}; },
      [](int, const std::string&, int folder) { return succeeded_if(::fsync(folder) == 0); });
}

std::expected<void, std::error_code> remove_folder_tree(int parent, const std::string& name,
                                                        const BeforeRemoval& before_removal) {
  const auto removed = [&](int folder, const std::string& entry, int flags) -> Result {
    // Asked before each single unlink; a nonzero code stops the walk and becomes its result.
    if (const auto refused = before_removal()) return std::unexpected(refused);
    return succeeded_if(::unlinkat(folder, entry.c_str(), flags) == 0);
  };
  return walk(
      parent, name, [&](int folder, const std::string& entry) { return removed(folder, entry, 0); },
      [&](int above, const std::string& folder, int) {
        // AT_REMOVEDIR takes only empty folders, which the deepest-first order provides; an entry
        // added meanwhile makes this fail.
        return removed(above, folder, AT_REMOVEDIR);
      });
}

std::expected<void, std::error_code> remove_tree(const fs::path& path) {
  const auto parent = open_parent(path);
  if (!parent) return std::unexpected(parent.error());
  const std::string name = path.filename().string();
  struct stat status {};
  // A path that is already gone counts as removed.
  if (::fstatat(parent->get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Result{} : last_error();
  if (!S_ISDIR(status.st_mode))
    return succeeded_if(::unlinkat(parent->get(), name.c_str(), 0) == 0);
  return remove_folder_tree(parent->get(), name, [] { return std::error_code{}; });
}

}  // namespace pelmoranth::files
