/*
 * Creates a randomly named file and ties it to an owning object. A descriptor of -1 means there is
 * nothing to release; moving hands the file on, and destroying its owner deletes it.
 */
#include "character/client/temporary_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include "crypto/sodium.hpp"

namespace pelmoranth::character::client {
namespace {

std::string random_network_name() {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name(network_file_prefix);
  for (int i = 0; i < 6; ++i)
    name += alphabet[crypto::random_below(static_cast<std::uint32_t>(alphabet.size()))];
  return name;
}

}  // namespace

DownloadedPackage::DownloadedPackage(int descriptor, std::filesystem::path path) noexcept
    : descriptor_(descriptor), path_(std::move(path)) {}

// Leaving -1 behind keeps the moved-from object from deleting the file its successor now owns.
DownloadedPackage::DownloadedPackage(DownloadedPackage&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)) {}

DownloadedPackage& DownloadedPackage::operator=(DownloadedPackage&& other) noexcept {
  if (this != &other) {
    // The file held so far goes first, or its descriptor would leak and its name stay in the
    // folder.
    release();
    descriptor_ = std::exchange(other.descriptor_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

DownloadedPackage::~DownloadedPackage() {
  release();
}

void DownloadedPackage::release() noexcept {
  if (descriptor_ < 0) return;
  ::unlink(path_.c_str());
  ::close(descriptor_);
  descriptor_ = -1;
}

std::expected<DownloadedPackage, std::error_code> create_network_file(
    const std::filesystem::path& folder) {
  for (;;) {
    std::filesystem::path path = folder / random_network_name();
    // O_EXCL makes the test for a free name and the creation one step, so two callers cannot get
    // the same file.
    const int descriptor =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor >= 0) return DownloadedPackage(descriptor, std::move(path));
    // Only a taken name leads to another draw; a missing folder, for example, ends the loop with
    // its error.
    if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
}

}  // namespace pelmoranth::character::client
