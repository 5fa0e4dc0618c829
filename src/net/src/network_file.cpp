/*
 * Creates files with random names in a given folder and ties each to an object that deletes it.
 * create_network_file opens the file and passes descriptor and path to a NetworkFile, whose
 * release unlinks and closes it. Ownership moves with the object.
 */
#include "net/network_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "crypto/sodium.hpp"

namespace pelmoranth::net {
namespace {

std::string random_network_name() {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name(network_file_prefix);
  // Six characters out of 62 give about 56.8 billion names, so collisions are rare.
  for (int i = 0; i < 6; ++i)
    name += alphabet[crypto::random_below(static_cast<std::uint32_t>(alphabet.size()))];
  return name;
}

}  // namespace

NetworkFile::NetworkFile(int descriptor, std::filesystem::path path) noexcept
    : descriptor_(descriptor), path_(std::move(path)) {}

NetworkFile::NetworkFile(NetworkFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)) {}

NetworkFile& NetworkFile::operator=(NetworkFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is removed first; otherwise its descriptor would be lost and its name
    // left on disk.
    release();
    descriptor_ = std::exchange(other.descriptor_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

NetworkFile::~NetworkFile() {
  release();
}

void NetworkFile::release() noexcept {
  // A descriptor of -1 marks a moved-from or released object, so a second release does nothing.
  if (descriptor_ < 0) return;
  ::unlink(path_.c_str());
  ::close(descriptor_);
  descriptor_ = -1;
}

std::expected<NetworkFile, std::error_code> create_network_file(
    const std::filesystem::path& folder) {
  for (;;) {
    std::filesystem::path path = folder / random_network_name();
    const int descriptor =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor >= 0) return NetworkFile(descriptor, std::move(path));
    // O_EXCL reports a taken name as EEXIST, and only that is tried again; other errors would
    // repeat for ever.
    if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
}

bool is_network_file_name(std::string_view name) {
  return name.starts_with(network_file_prefix);
}

}  // namespace pelmoranth::net
