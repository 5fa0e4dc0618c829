/*
 * Carries out the FileSystem operations with POSIX calls and turns their failures into sentences
 * through failure(). Both synced writers differ only in how they open the file, then share
 * write_synced_and_close. They flush the file but not its directory entry, so making a replacement
 * durable takes three calls in order: write_synced under another name, rename_replacing, then
 * sync_directory. The object holds no state, and posix_file_system() hands out one shared
 * instance.
 */
#include "files/file_system.hpp"

#include "files/descriptor.hpp"

#include <cerrno>
#include <cstdint>
#include <span>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmoranth::files {
namespace {

std::string failure(std::string_view action, const std::filesystem::path& path, int error) {
  return "cannot " + std::string(action) + " " + path.string() + ": " +
         std::system_category().message(error);
}

// Writes every byte, flushes them to the disk and closes, checking each step.
std::expected<void, std::string> write_synced_and_close(UniqueFd& file,
                                                        const std::filesystem::path& path,
                                                        std::string_view bytes) {
  // On an early return the file is still open, and the caller's UniqueFd closes it. The flush has
  // to follow the last write, and the close is checked because it can still report an error.
  if (auto written = write_all(file.get(), bytes); !written) {
    return std::unexpected(failure("write", path, written.error().value()));
  }
  if (::fsync(file.get()) != 0) return std::unexpected(failure("flush", path, errno));
  if (auto closed = file.close(); !closed) {
    return std::unexpected(failure("close", path, closed.error().value()));
  }
  return {};
}

class PosixFileSystem final : public FileSystem {
 public:
  // Builds the path up one component at a time: "/a/b" tries "/", "/a" and "/a/b". A directory
  // that already exists is passed over with its mode unchanged, and those created before a failure
  // remain.
  std::expected<void, std::string> create_directories(
      const std::filesystem::path& directory) override {
    std::filesystem::path partial;
    for (const auto& component : directory) {
      partial /= component;
      if (::mkdir(partial.c_str(), 0700) == 0) continue;
      // Saved at once, because the stat inside is_directory can overwrite errno.
      const int error = errno;
      if (error == EEXIST && is_directory(partial)) continue;
      // If something other than a directory has the name, "not a directory" is reported instead of
      // "exists".
      return std::unexpected(
          failure("create the directory", partial, error == EEXIST ? ENOTDIR : error));
    }
    return {};
  }

  std::expected<std::optional<std::string>, std::string> read_file(
      const std::filesystem::path& file) override {
    // Without O_NONBLOCK, opening a pipe that has no writer would block here before its type could
    // be checked.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
      if (errno == ENOENT) return std::optional<std::string>{};
      return std::unexpected(failure("read", file, errno));
    }
    struct stat status {};
    // Asking the open descriptor, not the path, ties the type and size to the very file that is
    // read.
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(failure("read", file, errno));
    if (S_ISDIR(status.st_mode)) return std::unexpected(failure("read", file, EISDIR));
    if (!S_ISREG(status.st_mode)) return std::unexpected(failure("read", file, EINVAL));
    // One byte beyond the size seen tells whether the file grew meanwhile; it is read to its end.
    std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
      const std::span<std::uint8_t> rest(reinterpret_cast<std::uint8_t*>(bytes.data()) + filled,
                                         bytes.size() - filled);
      const auto got = read_up_to(fd.get(), rest);
      if (!got) return std::unexpected(failure("read", file, got.error().value()));
      filled += *got;
      // read_up_to fills the buffer unless the file ends, so spare room means the end. A 10-byte
      // file gets 11 bytes of buffer and stops at 10; if it grew and filled all 11, the buffer
      // doubles to 22 and reading goes on.
      if (filled < bytes.size()) break;
      bytes.resize(bytes.size() * 2);
    }
    bytes.resize(filled);
    return std::optional<std::string>{std::move(bytes)};
  }

  std::expected<void, std::string> write_synced(const std::filesystem::path& file,
                                                std::string_view bytes) override {
    // O_TRUNC discards the old contents before the new bytes arrive, so a failure further on
    // leaves the file empty or partial. The mode applies only when the file is created.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return std::unexpected(failure("open", file, errno));
    return write_synced_and_close(fd, file, bytes);
  }

  std::expected<bool, std::string> create_synced(const std::filesystem::path& file,
                                                 std::string_view bytes) override {
    // O_EXCL makes the existence check and the creation one step, so of two callers racing for a
    // name only one gets true. If writing fails afterwards the file stays, and a retry then
    // returns false.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      if (errno == EEXIST) return false;
      return std::unexpected(failure("create", file, errno));
    }
    auto written = write_synced_and_close(fd, file, bytes);
    if (!written) return std::unexpected(std::move(written.error()));
    return true;
  }

  std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) override {
    // Both paths must be on the same file system, or rename fails. The error sentence names only
    // the target.
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return std::unexpected(failure("replace", to, errno));
    }
    return {};
  }

  std::expected<void, std::string> sync_directory(const std::filesystem::path& directory) override {
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(failure("open the directory", directory, errno));
    if (::fsync(fd.get()) != 0)
      return std::unexpected(failure("flush the directory", directory, errno));
    return {};
  }

 private:
  // stat follows links, so a link to a directory counts as one in create_directories.
  static bool is_directory(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }
};

}  // namespace

std::shared_ptr<FileSystem> posix_file_system() {
  static const auto instance = std::make_shared<PosixFileSystem>();
  return instance;
}

}  // namespace pelmoranth::files
