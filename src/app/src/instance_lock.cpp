#include "app/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/descriptor.hpp"
#include "files/file_system.hpp"
#include "runtime/diagnostics.hpp"

namespace pelmoranth::app {

namespace {

// The folder holds the user's logs and installed characters: nobody else may list or read it. A
// folder that an earlier version made wider is narrowed, unless it is a link or not the user's
// own (then it is where the user chose to keep the data, and how open it is is the user's call).
std::expected<void, std::string> make_data_directory_private(
    const std::filesystem::path& data_directory) {
  const files::UniqueFd folder(
      ::open(data_directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return {};
  struct stat status {};
  const bool narrowed = ::fstat(folder.get(), &status) == 0 &&
                        (status.st_uid != ::geteuid() || (status.st_mode & 077) == 0 ||
                         ::fchmod(folder.get(), status.st_mode & 0700) == 0);
  if (!narrowed) {
    return std::unexpected("the data folder " + data_directory.string() +
                           " cannot be made private: " + std::strerror(errno));
  }
  return {};
}

}  // namespace

std::expected<InstanceLock, std::string> lock_data_directory(
    const std::filesystem::path& data_directory) {
  if (auto created = files::posix_file_system()->create_directories(data_directory); !created) {
    return std::unexpected("the data folder " + data_directory.string() +
                           " cannot be created: " + created.error());
  }
  // A file system without modes cannot narrow it; the program runs from there as it always did.
  if (auto narrowed = make_data_directory_private(data_directory); !narrowed)
    runtime::write_error_line(narrowed.error());
  const auto path = data_directory / instance_lock_file_name;
  files::UniqueFd descriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!descriptor.valid()) {
    return std::unexpected("the lock file " + path.string() +
                           " cannot be opened: " + std::strerror(errno));
  }
  while (::flock(descriptor.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      return std::unexpected(std::string(
          "Pelmoranth is already running for this user in another session; close it there first."));
    }
    return std::unexpected("the lock file " + path.string() +
                           " cannot be locked: " + std::strerror(errno));
  }
  return InstanceLock(std::move(descriptor));
}

}  // namespace pelmoranth::app
