/*
 * Unpacks a release archive into a folder of its own and makes it the current version by switching
 * a launcher link. The archive goes into a staging folder beside the installed versions, is synced
 * and checked, and is renamed to its version name; only then does the link change, so a failure
 * before that leaves the old version current. prepare_install must come first, and its returned
 * lock has to be held through install_release_archive, because both delete files in the shared
 * versions folder. Older versions are removed last.
 */
#include "updates/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ranges>
#include <system_error>
#include <utility>
#include <vector>

#include "crypto/sodium.hpp"
#include "files/folder_tree.hpp"
#include "json/utf8.hpp"
#include "net/network_file.hpp"

namespace pelmoranth::updates {
namespace {

namespace fs = std::filesystem;

// Lets a unique_ptr free the reader on every early return; archive_read_free also closes an
// archive that is still open.
struct ArchiveCloser {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveCloser>;

// The leading dot keeps staging folders apart from versions, since is_version_name refuses names
// that start with one. remove_leftovers finds abandoned folders by this prefix.
constexpr std::string_view staging_prefix = ".incoming-";
constexpr std::string_view staged_link_prefix = ".pelmoranth-";

// Reads errno, so it has to run before any clean-up call that could overwrite it.
std::string system_reason() {
  return std::strerror(errno);
}

// At most `cap` characters of `text` for an error sentence, with anything but printable UTF-8
// shown as U+FFFD: archive names and libarchive's texts come from the archive.
std::string readable(std::string_view text, std::size_t cap) {
  std::string shown;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++characters) {
    // The cut is marked with an ellipsis on top of the cap: with a cap of 3, "abcdef" becomes
    // "abc" and the ellipsis.
    if (characters == cap) {
      shown += "\u2026";
      break;
    }
    const std::size_t length = json::utf8_sequence_length(text, at);
    // A length of 0 stands for bytes that are not valid UTF-8. Those, control characters such as a
    // newline, and DEL are replaced; longer sequences are kept as they are.
    const bool printable = length > 1 || (length == 1 && text[at] >= ' ' && text[at] != '\x7F');
    shown += printable ? text.substr(at, length) : "\uFFFD";
    // Moves on by at least one byte, so invalid input cannot stall the loop.
    at += std::max<std::size_t>(length, 1);
  }
  return shown;
}

std::string in_quotes(std::string_view name) {
  return "\"" + readable(name, 64) + "\"";
}

// libarchive's reason for the last failure, which it does not always give.
std::string damaged(archive* reader) {
  const char* reason = archive_error_string(reader);
  if (reason == nullptr || *reason == '\0') return "the update archive is damaged";
  return "the update archive is damaged: " + readable(reason, 120);
}

// The entry's name as folder components; "." and empty components are dropped.
std::expected<std::vector<std::string>, std::string> components_of(const char* name,
                                                                   const UnpackCaps& caps) {
  if (name == nullptr || *name == '\0')
    return std::unexpected(std::string("the update archive holds an entry without a name"));
  const std::string_view text(name);
  // An absolute name is refused rather than made relative to the folder.
  if (text.front() == '/')
    return std::unexpected("the update archive holds the absolute name " + in_quotes(text));
  std::vector<std::string> components;
  for (const auto part : text | std::views::split('/')) {
    const std::string_view component(part.begin(), part.end());
    // The name "./a//b/" gives the components a and b, and "./" gives none, which stands for the
    // root folder itself.
    if (component.empty() || component == ".") continue;
    // Refused wherever it appears, even in a name like "a/../b" that would stay inside the folder.
    if (component == "..")
      return std::unexpected("the update archive holds the unsafe name " + in_quotes(text));
    // Checked before adding, so exactly caps.depth components are allowed: with a depth of 2,
    // "a/b" passes and "a/b/c" does not. Dropped components do not count.
    if (components.size() == caps.depth) {
      return std::unexpected("the update archive nests names more than " +
                             std::to_string(caps.depth) + " levels deep");
    }
    components.emplace_back(component);
  }
  return components;
}

// Opens (creating where missing) the folders `components` below `root`, never
// through a link.
std::expected<files::UniqueFd, std::string> open_folder(int root,
                                                        std::span<const std::string> components,
                                                        std::string_view name) {
  // A duplicate is used so that replacing or closing current leaves the caller's root descriptor
  // open. With no components, the result is simply another descriptor for the root.
  files::UniqueFd current(::dup(root));
  for (const auto& component : components) {
    // An existing name is fine here; the open that follows decides whether it really is a folder.
    if (::mkdirat(current.get(), component.c_str(), 0755) != 0 && errno != EEXIST) {
      return std::unexpected("the update folder " + in_quotes(name) +
                             " could not be created: " + system_reason());
    }
    // Folders are opened one component at a time because O_NOFOLLOW guards only the last part of a
    // path. A link or plain file in the way makes this open fail.
    files::UniqueFd next(::openat(current.get(), component.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid())
      return std::unexpected("the update archive holds " + in_quotes(name) +
                             " both as a file and a folder");
    current = std::move(next);
  }
  return current;
}

std::string too_large(const UnpackCaps& caps) {
  return "the update unpacks to more than " + std::to_string(caps.bytes) + " bytes";
}

// Copies the entry's data into a new file; `budget` is what the size cap still
// allows.
std::expected<void, std::string> unpack_file(archive* reader, archive_entry* entry, int root,
                                             const std::vector<std::string>& components,
                                             const UnpackCaps& caps, std::uint64_t& budget) {
  const char* name = archive_entry_pathname(entry);
  // An entry such as "./" has no components left, and taking the last one below would be invalid.
  if (components.empty()) return std::unexpected("the update archive holds a file without a name");
  // A declared size that is too big is refused before the file is created. The loop still counts
  // the real bytes, as an entry may declare no size.
  if (archive_entry_size_is_set(entry) != 0 &&
      static_cast<std::uint64_t>(archive_entry_size(entry)) > budget) {
    return std::unexpected(too_large(caps));
  }
  // Creates the parent folders too, so the archive need not list a folder before the files in it.
  auto parent = open_folder(root, std::span(components).first(components.size() - 1), name);
  if (!parent) return std::unexpected(parent.error());
  // Only the owner's execute bit is taken from the archive: 0700 becomes 0755 and 0600 becomes
  // 0644, before the umask applies. Set-user-ID and similar bits are dropped.
  const mode_t mode = (archive_entry_perm(entry) & S_IXUSR) != 0 ? 0755 : 0644;
  // O_EXCL makes a second entry of the same name fail instead of overwriting the first.
  files::UniqueFd file(::openat(parent->get(), components.back().c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file.valid()) {
    if (errno == EEXIST)
      return std::unexpected("the update archive holds " + in_quotes(name) + " twice");
    return std::unexpected("the update file " + in_quotes(name) +
                           " could not be created: " + system_reason());
  }
  std::vector<char> buffer(std::size_t{256} * 1024);
  for (;;) {
    const la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(damaged(reader));
    if (got == 0) break;
    // Checked before subtracting, so the unsigned budget cannot wrap. It is shared by all entries:
    // with a cap of 100, a 60-byte file leaves 40, and a following 50-byte file is refused.
    if (static_cast<std::uint64_t>(got) > budget) return std::unexpected(too_large(caps));
    budget -= static_cast<std::uint64_t>(got);
    if (!files::write_all(file.get(),
                          std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
      return std::unexpected("the update file " + in_quotes(name) +
                             " could not be written: " + system_reason());
    }
  }
  // Reports a write that fails late, while the install can still be abandoned.
  if (::fsync(file.get()) != 0)
    return std::unexpected("the update file " + in_quotes(name) +
                           " could not be synced: " + system_reason());
  return {};
}

std::expected<void, std::string> unpack_entry(archive* reader, archive_entry* entry, int root,
                                              const UnpackCaps& caps, std::uint64_t& budget) {
  const char* name = archive_entry_pathname(entry);
  auto components = components_of(name, caps);
  if (!components) return std::unexpected(components.error());
  // Hard links are tested separately because such an entry can carry the type of a regular file.
  // Refusing both kinds keeps unpacked names from referring to anything outside the folder.
  if (archive_entry_hardlink(entry) != nullptr || archive_entry_filetype(entry) == AE_IFLNK) {
    return std::unexpected("the update archive holds the link " + in_quotes(name));
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFDIR: {
      // The folder is created with a fixed mode; the one in the archive is ignored, and an
      // existing folder is accepted.
      auto folder = open_folder(root, *components, name);
      if (!folder) return std::unexpected(folder.error());
      return {};
    }
    case AE_IFREG:
      return unpack_file(reader, entry, root, *components, caps, budget);
    default:
      return std::unexpected("the update archive holds " + in_quotes(name) +
                             ", which is neither a file nor a folder");
  }
}

std::expected<void, std::string> unpack_into(int descriptor, int root, const UnpackCaps& caps) {
  // The descriptor was just written and read for the signature, so its offset has to go back to
  // the start.
  if (::lseek(descriptor, 0, SEEK_SET) != 0)
    return std::unexpected(std::string("the downloaded update could not be read"));
  ArchiveReader reader(archive_read_new());
  if (!reader || archive_read_support_filter_gzip(reader.get()) != ARCHIVE_OK ||
      archive_read_support_format_tar(reader.get()) != ARCHIVE_OK) {
    return std::unexpected(std::string("the update archive could not be opened"));
  }
  if (archive_read_open_fd(reader.get(), descriptor, std::size_t{64} * 1024) != ARCHIVE_OK)
    return std::unexpected(damaged(reader.get()));
  // One budget serves the whole archive; unpack_file lowers it through the reference.
  std::uint64_t budget = caps.bytes;
  for (std::uint64_t entries = 0;; ++entries) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // A warning still delivers a usable entry, so only the remaining statuses end the unpacking.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
      return std::unexpected(damaged(reader.get()));
    // Tested after the end-of-archive check, so an archive with exactly caps.entries entries
    // passes. The count includes folders and so also bounds archives full of empty entries, which
    // use no byte budget.
    if (entries == caps.entries) {
      return std::unexpected("the update archive holds more than " + std::to_string(caps.entries) +
                             " entries");
    }
    auto unpacked = unpack_entry(reader.get(), entry, root, caps, budget);
    if (!unpacked) return unpacked;
  }
  // gzip and tar both end in checks of their own; reading to the end is what
  // runs them.
  return {};
}

// Eight characters out of 36 give about 2.8 trillion names. A clash does no harm, as both mkdir
// and symlink fail on an existing name.
std::string random_suffix() {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 8; ++i)
    suffix += alphabet[crypto::random_below(static_cast<std::uint32_t>(alphabet.size()))];
  return suffix;
}

// Refuses dot names, which include ".", ".." and the staging folders.
bool is_version_name(std::string_view name) {
  return !name.empty() && name.front() != '.';
}

// The version folder the launcher points at now, if any.
std::optional<std::string> current_version(const InstallLayout& layout) {
  std::error_code error;
  // Reads the link's text without following it, so this works even if the version folder is gone.
  // The folder that holds the executable in the target is the version: ".../pelmoranth/1.4.0/"
  // gives "1.4.0".
  const fs::path target = fs::read_symlink(layout.launcher(), error);
  if (error) return std::nullopt;
  const fs::path folder = target.parent_path();
  return folder.filename().string();
}

// The names in `folder` that `wanted` picks; none when the folder cannot be read.
std::vector<std::string> names_in(const fs::path& folder,
                                  const std::function<bool(int folder, const char* name)>& wanted) {
  // The predicate receives this descriptor so that it can inspect an entry relative to the folder,
  // as is_link does. The names are collected before the caller deletes anything.
  const files::UniqueFd listed(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed.valid()) return {};
  auto names = files::folder_names(listed.get());
  if (!names) return {};
  std::erase_if(*names,
                [&](const std::string& name) { return !wanted(listed.get(), name.c_str()); });
  return std::move(*names);
}

// Clean-up is best effort: what stays behind is swept at the start of the next install.
void remove_quietly(const fs::path& path) {
  (void)files::remove_tree(path);
}

// Keeps the new version and the one before it; removes older ones and leftovers
// of failed runs.
void remove_old_versions(const InstallLayout& layout, std::string_view installed,
                         const std::optional<std::string>& previous) {
  // With 1.3.0 and 1.4.0 present, 1.4.0 current and 1.5.0 just installed, only 1.3.0 goes.
  // Everything else in the folder goes too, so this must run under the install lock.
  const auto doomed = names_in(layout.versions_folder(), [&](int, const char* name) {
    return name != installed && !(previous && name == *previous);
  });
  for (const auto& name : doomed) remove_quietly(layout.versions_folder() / name);
}

// Looks at the entry itself rather than at what it points to; an entry that cannot be examined
// counts as no link.
bool is_link(int folder, const char* name) {
  struct stat status {};
  return ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

// Needs the install lock: without it, a staging folder or download seen here could belong to an
// install that is still running.
void remove_leftovers(const InstallLayout& layout) {
  const fs::path versions = layout.versions_folder();
  for (const auto& name : names_in(versions, [](int, const char* name) {
         const std::string_view text(name);
         return text.starts_with(staging_prefix) || net::is_network_file_name(text);
       })) {
    remove_quietly(versions / name);
  }
  // bin is shared with other programs: only links of the staged launcher's name go.
  const fs::path bin = layout.launcher().parent_path();
  for (const auto& name : names_in(bin, [](int folder, const char* name) {
         return std::string_view(name).starts_with(staged_link_prefix) && is_link(folder, name);
       })) {
    ::unlink((bin / name).c_str());
  }
}

// Makes the new link under a temporary name in the same folder and renames it over the launcher,
// so the launcher never goes missing in between. An error means the launcher has not moved, which
// the caller relies on when it deletes the version folder.
std::expected<void, std::string> switch_launcher(const InstallLayout& layout,
                                                 std::string_view version,
                                                 files::FileSystem& files) {
  const fs::path bin = layout.launcher().parent_path();
  const fs::path staged = bin / (std::string(staged_link_prefix) + random_suffix());
  // The target is relative to bin, so the link stays valid if the whole prefix is moved.
  const fs::path target =
      fs::path("..") / "lib" / "pelmoranth" / std::string(version) / std::string(executable_name);
  if (::symlink(target.c_str(), staged.c_str()) != 0) {
    return std::unexpected("the launcher link could not be created: " + system_reason());
  }
  auto renamed = files.rename_replacing(staged, layout.launcher());
  if (!renamed) {
    ::unlink(staged.c_str());
    return renamed;
  }
  // The launcher points at the new version now: a failed flush must not undo that (the caller
  // would remove the folder the link names).
  (void)files.sync_directory(bin);
  return {};
}

}  // namespace

// Works purely from the path's shape, PREFIX/lib/pelmoranth/VERSION/ followed by the executable,
// and climbs one folder at a time to find the prefix.
std::optional<InstallLayout> install_layout_of(const fs::path& executable) {
  const fs::path version_folder = executable.parent_path();
  const fs::path versions = version_folder.parent_path();
  const fs::path lib = versions.parent_path();
  if (executable.filename() != executable_name || versions.filename() != "pelmoranth" ||
      lib.filename() != "lib") {
    return std::nullopt;
  }
  InstallLayout layout{.prefix = lib.parent_path()};
  std::error_code error;
  // The matching folders are not enough: the launcher has to be a link, since installing replaces
  // it with one. A missing launcher, or an error reading it, also gives no layout.
  if (!fs::is_symlink(fs::symlink_status(layout.launcher(), error))) return std::nullopt;
  return layout;
}

std::optional<InstallLayout> running_install_layout() {
  std::error_code error;
  // Linux gives the real file here, so a program started through the launcher link still sees its
  // version folder. If that file has been deleted, the text ends in " (deleted)" and the name no
  // longer matches.
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return install_layout_of(executable);
}

// Locks the versions folder itself, so no lock file is needed. The lock lasts as long as the
// returned descriptor is open, and the kernel drops it if the process dies.
std::expected<files::UniqueFd, std::string> prepare_install(const InstallLayout& layout) {
  files::UniqueFd lock(
      ::open(layout.versions_folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock.valid())
    return std::unexpected("the installed versions could not be opened: " + system_reason());
  // LOCK_NB turns a held lock into an immediate error instead of a wait; a call interrupted by a
  // signal is tried again.
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK)
      return std::unexpected(std::string("another copy of Pelmoranth is installing an update"));
    return std::unexpected("the installed versions could not be locked: " + system_reason());
  }
  remove_leftovers(layout);
  return lock;
}

std::expected<void, std::string> unpack_release_archive(int descriptor, const fs::path& destination,
                                                        UnpackCaps caps) {
  // The destination must not exist yet. This early return skips the clean-up below, so a folder
  // that was already there is left alone.
  if (::mkdir(destination.c_str(), 0755) != 0)
    return std::unexpected("the update folder could not be created: " + system_reason());
  files::UniqueFd root(
      ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  auto unpacked =
      root.valid() ? unpack_into(descriptor, root.get(), caps)
                   : std::unexpected("the update folder could not be opened: " + system_reason());
  // Closes the folder before it is synced or removed by path.
  root = files::UniqueFd();
  if (unpacked) {
    if (auto synced = files::sync_tree(destination); !synced)
      unpacked = std::unexpected("the update could not be flushed to the disk: " +
                                 synced.error().message());
  }
  // Covers failures of opening, unpacking and syncing alike, so on error no partial folder is
  // meant to remain.
  if (!unpacked) remove_quietly(destination);
  return unpacked;
}

std::expected<void, std::string> install_release_archive(int descriptor,
                                                         const InstallLayout& layout,
                                                         std::string_view version,
                                                         files::FileSystem& files) {
  // The version becomes a folder name and part of the link target, so it must be one plain
  // component: "1.5.0" passes, while "a/b", ".x" and an empty text do not.
  if (!is_version_name(version) || version.find('/') != std::string_view::npos || version == "..") {
    return std::unexpected("the update version " + in_quotes(version) + " cannot name a folder");
  }
  const auto previous = current_version(layout);
  // Reinstalling the current version has to stop here, because the steps below delete the folder
  // of the version being installed, which is the one the launcher points at.
  if (previous == version)
    return std::unexpected("the version " + std::string(version) + " is already installed");
  // Staging sits next to its final place, so the later rename stays within one folder and moves
  // the finished tree in a single step.
  const fs::path staging =
      layout.versions_folder() / (std::string(staging_prefix) + random_suffix());
  if (auto unpacked = unpack_release_archive(descriptor, staging); !unpacked) return unpacked;

  const fs::path executable = staging / std::string(executable_name);
  struct stat status {};
  // Checked before the old version is affected: a release without a runnable file at its top would
  // leave the launcher pointing at nothing usable.
  if (::lstat(executable.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      (status.st_mode & S_IXUSR) == 0) {
    remove_quietly(staging);
    return std::unexpected(
        std::string("the update archive holds no executable \"pelmoranth\" at its top"));
  }
  // A folder of this version left by an earlier attempt that never became
  // current.
  const fs::path final_folder = layout.versions_folder() / std::string(version);
  remove_quietly(final_folder);
  // The removal above ignores errors, so the folder may still exist; RENAME_NOREPLACE then makes
  // this fail instead of replacing it.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, final_folder.c_str(), RENAME_NOREPLACE) !=
      0) {
    // Saved first, because removing the staging folder can change errno.
    const std::string reason = system_reason();
    remove_quietly(staging);
    return std::unexpected("the update folder could not be put in place: " + reason);
  }
  // Makes the folder's new name durable before a link refers to it, so a power loss should not
  // leave the launcher naming a folder that was never recorded.
  auto switched = files.sync_directory(layout.versions_folder());
  if (switched) switched = switch_launcher(layout, version, files);
  if (!switched) {
    // The launcher still points at the old version on this path, so the new folder can go.
    remove_quietly(final_folder);
    return switched;
  }
  // Runs only after the switch has succeeded, so a failed install does not cost the user an older
  // version.
  remove_old_versions(layout, version, previous);
  return {};
}

}  // namespace pelmoranth::updates
