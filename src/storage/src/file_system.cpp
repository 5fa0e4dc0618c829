/*
 * Implements the FileSystem interface with POSIX calls and turns each failure into a readable
 * string. Both writing methods go through write_all, which returns success only after the bytes
 * are flushed and the descriptor is closed. A durable replacement needs three calls in order:
 * write_synced on a neighbouring file, rename_replacing over the target, then sync_directory on
 * the parent.
 */
#include "storage/file_system.hpp"

#include <array>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmoranth::storage {
namespace {

// Takes the error number by value, so the allocations made while building the text cannot change
// it.
std::string failure(std::string_view action, const std::filesystem::path& path, int error) {
  return "cannot " + std::string(action) + " " + path.string() + ": " +
         std::system_category().message(error);
}

// Closes on every path out; the result of an explicit close() is checked by the writer.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int close() {
    const int result = ::close(fd_);
    // Cleared even when the close fails, so the destructor cannot close a number that another open
    // may have reused by then.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// On success the descriptor is already closed, so the caller must not use it again. Empty input
// still gets the flush and the close.
std::expected<void, std::string> write_all(FileDescriptor& file, const std::filesystem::path& path,
                                           std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure("write", path, errno));
    }
    // A write may take only part of the bytes: if 4 of 10 are written, the next pass sends the
    // remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(file.get()) != 0) return std::unexpected(failure("flush", path, errno));
  if (file.close() != 0) return std::unexpected(failure("close", path, errno));
  return {};
}

class PosixFileSystem final : public FileSystem {
 public:
  // Creates one level at a time: "a/b/c" tries "a", "a/b", then "a/b/c". New levels are open to
  // the owner only; existing ones keep their mode.
  std::expected<void, std::string> create_directories(const std::filesystem::path& directory) override {
    std::filesystem::path partial;
    for (const auto& component : directory) {
      partial /= component;
      if (::mkdir(partial.c_str(), 0700) == 0) continue;
      // Saved at once, because the stat call in is_directory may overwrite errno.
      const int error = errno;
      // A link to a directory counts too, since stat follows it. Anything else in the way is
      // reported as ENOTDIR, which says more than "exists".
      if (error == EEXIST && is_directory(partial)) continue;
      return std::unexpected(
          failure("create the directory", partial, error == EEXIST ? ENOTDIR : error));
    }
    return {};
  }

  std::expected<std::optional<std::string>, std::string> read_file(
      const std::filesystem::path& file) override {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the type
    // checks below could reject it.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
      // A missing file is an empty optional, not an error; an existing empty file gives an empty
      // string.
      if (errno == ENOENT) return std::optional<std::string>{};
      return std::unexpected(failure("read", file, errno));
    }
    struct stat status{};
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(failure("read", file, errno));
    if (S_ISDIR(status.st_mode)) return std::unexpected(failure("read", file, EISDIR));
    if (!S_ISREG(status.st_mode)) return std::unexpected(failure("read", file, EINVAL));
    std::string bytes;
    // The size only saves reallocations. The loop reads until end of file, so a file that changes
    // length meanwhile is still read to its end.
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    std::array<char, 65536> chunk{};
    for (;;) {
      const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(failure("read", file, errno));
      }
      if (got == 0) break;
      bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return std::optional<std::string>{std::move(bytes)};
  }

  std::expected<void, std::string> write_synced(const std::filesystem::path& file,
                                                std::string_view bytes) override {
    // O_TRUNC drops the old content before the new bytes are written, so a failure midway loses
    // both.
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return std::unexpected(failure("open", file, errno));
    return write_all(fd, file, bytes);
  }

  std::expected<bool, std::string> create_synced(const std::filesystem::path& file,
                                                 std::string_view bytes) override {
    // O_EXCL makes the existence check and the creation one step; false means the name was taken
    // and that file is untouched.
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      if (errno == EEXIST) return false;
      return std::unexpected(failure("create", file, errno));
    }
    auto written = write_all(fd, file, bytes);
    if (!written) return std::unexpected(std::move(written.error()));
    return true;
  }

  std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return std::unexpected(failure("replace", to, errno));
    }
    return {};
  }

  // A rename changes the directory, not the file's data, so without this flush a power loss could
  // undo it.
  std::expected<void, std::string> sync_directory(const std::filesystem::path& directory) override {
    FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(failure("open the directory", directory, errno));
    if (::fsync(fd.get()) != 0) return std::unexpected(failure("flush the directory", directory, errno));
    return {};
  }

 private:
  static bool is_directory(const std::filesystem::path& path) {
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }
};

}  // namespace

std::shared_ptr<FileSystem> posix_file_system() {
  // The class has no fields, so one instance can serve all callers without a lock.
  static const auto instance = std::make_shared<PosixFileSystem>();
  return instance;
}

}  // namespace pelmoranth::storage
