#include "app/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace pelmoranth::app {

InstanceLock::~InstanceLock() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::expected<InstanceLock, std::string> lock_data_directory(
    const std::filesystem::path& data_directory) {
  std::error_code created;
  std::filesystem::create_directories(data_directory, created);
  if (created) {
    return std::unexpected("the data folder " + data_directory.string() +
                           " cannot be created: " + created.message());
  }
  const auto path = data_directory / instance_lock_file_name;
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    return std::unexpected("the lock file " + path.string() +
                           " cannot be opened: " + std::strerror(errno));
  }
  InstanceLock lock(descriptor);
  while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      return std::unexpected(std::string(
          "Pelmoranth is already running for this user in another session; close it there first."));
    }
    return std::unexpected("the lock file " + path.string() +
                           " cannot be locked: " + std::strerror(errno));
  }
  return lock;
}

}  // namespace pelmoranth::app
