#include "updates/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ranges>
#include <system_error>
#include <utility>
#include <vector>

#include "crypto/sodium.hpp"
#include "files/descriptor.hpp"
#include "files/file_system.hpp"

namespace pelmoranth::updates {
namespace {

namespace fs = std::filesystem;

struct ArchiveCloser {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveCloser>;

std::string system_reason() {
  return std::strerror(errno);
}

std::string in_quotes(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

// The entry's name as folder components; "." and empty components are dropped.
std::expected<std::vector<std::string>, std::string> components_of(const char* name) {
  if (name == nullptr || *name == '\0')
    return std::unexpected(std::string("the update archive holds an entry without a name"));
  const std::string_view text(name);
  if (text.front() == '/')
    return std::unexpected("the update archive holds the absolute name " + in_quotes(text));
  std::vector<std::string> components;
  for (const auto part : text | std::views::split('/')) {
    const std::string_view component(part.begin(), part.end());
    if (component.empty() || component == ".") continue;
    if (component == "..")
      return std::unexpected("the update archive holds the unsafe name " + in_quotes(text));
    components.emplace_back(component);
  }
  return components;
}

// Opens (creating where missing) the folders `components` below `root`, never
// through a link.
std::expected<files::UniqueFd, std::string> open_folder(int root,
                                                        std::span<const std::string> components,
                                                        std::string_view name) {
  files::UniqueFd current(::dup(root));
  for (const auto& component : components) {
    if (::mkdirat(current.get(), component.c_str(), 0755) != 0 && errno != EEXIST) {
      return std::unexpected("the update folder " + in_quotes(name) +
                             " could not be created: " + system_reason());
    }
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
  if (components.empty()) return std::unexpected("the update archive holds a file without a name");
  if (archive_entry_size_is_set(entry) != 0 &&
      static_cast<std::uint64_t>(archive_entry_size(entry)) > budget) {
    return std::unexpected(too_large(caps));
  }
  auto parent = open_folder(root, std::span(components).first(components.size() - 1), name);
  if (!parent) return std::unexpected(parent.error());
  const mode_t mode = (archive_entry_perm(entry) & S_IXUSR) != 0 ? 0755 : 0644;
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
    if (got < 0)
      return std::unexpected("the update archive is damaged: " +
                             std::string(archive_error_string(reader)));
    if (got == 0) break;
    if (static_cast<std::uint64_t>(got) > budget) return std::unexpected(too_large(caps));
    budget -= static_cast<std::uint64_t>(got);
    if (!files::write_all(file.get(),
                          std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
      return std::unexpected("the update file " + in_quotes(name) +
                             " could not be written: " + system_reason());
    }
  }
  if (::fsync(file.get()) != 0)
    return std::unexpected("the update file " + in_quotes(name) +
                           " could not be synced: " + system_reason());
  return {};
}

std::expected<void, std::string> unpack_entry(archive* reader, archive_entry* entry, int root,
                                              const UnpackCaps& caps, std::uint64_t& budget) {
  const char* name = archive_entry_pathname(entry);
  auto components = components_of(name);
  if (!components) return std::unexpected(components.error());
  if (archive_entry_hardlink(entry) != nullptr || archive_entry_filetype(entry) == AE_IFLNK) {
    return std::unexpected("the update archive holds the link " + in_quotes(name));
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFDIR: {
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
  if (::lseek(descriptor, 0, SEEK_SET) != 0)
    return std::unexpected(std::string("the downloaded update could not be read"));
  ArchiveReader reader(archive_read_new());
  if (!reader || archive_read_support_filter_gzip(reader.get()) != ARCHIVE_OK ||
      archive_read_support_format_tar(reader.get()) != ARCHIVE_OK) {
    return std::unexpected(std::string("the update archive could not be opened"));
  }
  if (archive_read_open_fd(reader.get(), descriptor, std::size_t{64} * 1024) != ARCHIVE_OK) {
    return std::unexpected("the update archive is damaged: " +
                           std::string(archive_error_string(reader.get())));
  }
  std::uint64_t budget = caps.bytes;
  for (std::uint64_t entries = 0;; ++entries) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      return std::unexpected("the update archive is damaged: " +
                             std::string(archive_error_string(reader.get())));
    }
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

std::expected<void, std::string> sync_folders(const fs::path& root) {
  auto files = files::posix_file_system();
  std::error_code error;
  for (fs::recursive_directory_iterator walk(root, error), end; !error && walk != end;
       walk.increment(error)) {
    if (walk->is_directory(error) && !walk->is_symlink(error)) {
      if (auto synced = files->sync_directory(walk->path()); !synced) return synced;
    }
  }
  if (error) return std::unexpected("the update folder could not be synced: " + error.message());
  return files->sync_directory(root);
}

std::string random_suffix() {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 8; ++i)
    suffix += alphabet[crypto::random_below(static_cast<std::uint32_t>(alphabet.size()))];
  return suffix;
}

bool is_version_name(std::string_view name) {
  return !name.empty() && name.front() != '.';
}

// The version folder the launcher points at now, if any.
std::optional<std::string> current_version(const InstallLayout& layout) {
  std::error_code error;
  const fs::path target = fs::read_symlink(layout.launcher(), error);
  if (error) return std::nullopt;
  const fs::path folder = target.parent_path();
  return folder.filename().string();
}

// Keeps the new version and the one before it; removes older ones and leftovers
// of failed runs.
void remove_old_versions(const InstallLayout& layout, std::string_view installed,
                         const std::optional<std::string>& previous) {
  std::error_code error;
  std::vector<fs::path> doomed;
  for (const auto& entry : fs::directory_iterator(layout.versions_folder(), error)) {
    const std::string name = entry.path().filename().string();
    if (name == installed || (previous && name == *previous)) continue;
    doomed.push_back(entry.path());
  }
  for (const auto& path : doomed) fs::remove_all(path, error);
}

std::expected<void, std::string> switch_launcher(const InstallLayout& layout,
                                                 std::string_view version) {
  const fs::path bin = layout.launcher().parent_path();
  const fs::path staged = bin / (".pelmoranth-" + random_suffix());
  const fs::path target =
      fs::path("..") / "lib" / "pelmoranth" / std::string(version) / std::string(executable_name);
  if (::symlink(target.c_str(), staged.c_str()) != 0) {
    return std::unexpected("the launcher link could not be created: " + system_reason());
  }
  auto files = files::posix_file_system();
  auto renamed = files->rename_replacing(staged, layout.launcher());
  if (!renamed) {
    ::unlink(staged.c_str());
    return renamed;
  }
  return files->sync_directory(bin);
}

}  // namespace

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
  if (!fs::is_symlink(fs::symlink_status(layout.launcher(), error))) return std::nullopt;
  return layout;
}

std::optional<InstallLayout> running_install_layout() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return install_layout_of(executable);
}

std::expected<void, std::string> unpack_release_archive(int descriptor, const fs::path& destination,
                                                        UnpackCaps caps) {
  if (::mkdir(destination.c_str(), 0755) != 0) {
    return std::unexpected("the update folder " + in_quotes(destination.string()) +
                           " could not be created: " + system_reason());
  }
  files::UniqueFd root(
      ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  auto unpacked =
      root.valid() ? unpack_into(descriptor, root.get(), caps)
                   : std::unexpected("the update folder could not be opened: " + system_reason());
  if (unpacked) unpacked = sync_folders(destination);
  if (!unpacked) {
    std::error_code ignored;
    fs::remove_all(destination, ignored);
  }
  return unpacked;
}

std::expected<void, std::string> install_release_archive(int descriptor,
                                                         const InstallLayout& layout,
                                                         std::string_view version) {
  if (!is_version_name(version) || version.find('/') != std::string_view::npos || version == "..") {
    return std::unexpected("the update version " + in_quotes(version) + " cannot name a folder");
  }
  const auto previous = current_version(layout);
  if (previous == version)
    return std::unexpected("the version " + std::string(version) + " is already installed");
  const fs::path staging = layout.versions_folder() / (".incoming-" + random_suffix());
  if (auto unpacked = unpack_release_archive(descriptor, staging); !unpacked) return unpacked;

  std::error_code error;
  const auto cleanup = [&] { fs::remove_all(staging, error); };
  const fs::path executable = staging / std::string(executable_name);
  struct stat status {};
  if (::lstat(executable.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      (status.st_mode & S_IXUSR) == 0) {
    cleanup();
    return std::unexpected(
        std::string("the update archive holds no executable \"pelmoranth\" at its top"));
  }
  // A folder of this version left by an earlier attempt that never became
  // current.
  const fs::path final_folder = layout.versions_folder() / std::string(version);
  fs::remove_all(final_folder, error);
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, final_folder.c_str(), RENAME_NOREPLACE) !=
      0) {
    const std::string reason = system_reason();
    cleanup();
    return std::unexpected("the update folder could not be put in place: " + reason);
  }
  if (auto synced = files::posix_file_system()->sync_directory(layout.versions_folder()); !synced)
    return synced;
  if (auto switched = switch_launcher(layout, version); !switched) {
    fs::remove_all(final_folder, error);
    return switched;
  }
  remove_old_versions(layout, version, previous);
  return {};
}

}  // namespace pelmoranth::updates
