/*
 * Implements the owning descriptor, the full read and write loops and the folder listing on plain
 * POSIX calls. A UniqueFd holds either an open descriptor or -1, and moving or closing it resets
 * it to -1, which keeps one descriptor from being closed twice. The free functions borrow the
 * descriptor they are given and leave it open.
 */
#include "files/descriptor.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

namespace pelmoranth::files {
namespace {

// Must be called directly after the failed call, before another one can change errno.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // Closes the descriptor held so far, which would otherwise leak; its result is dropped.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// On an empty object this reports the system's bad-descriptor error, as a second call does.
std::expected<void, std::error_code> UniqueFd::close() {
  // The descriptor is gone after close() whatever it answers, so it is never closed twice.
  const int result = ::close(std::exchange(fd_, -1));
  if (result != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // A write may take only part: if 4 of 10 bytes went out, the next round offers the other 6.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  return write_all(fd,
                   std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::size_t, std::error_code> read_up_to(int fd, std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // Zero means the end of the file, so a result smaller than the buffer tells the caller that
    // the end was reached.
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

namespace {

struct CloseFolder {
  void operator()(DIR* stream) const { ::closedir(stream); }
};

}  // namespace

std::expected<std::vector<std::string>, std::error_code> folder_names(int folder) {
  // Opening "." anew gives the listing its own read position, which a duplicated descriptor would
  // share with `folder`.
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return std::unexpected(last_error());
  // Closed on every way out, a name that cannot be added included.
  const std::unique_ptr<DIR, CloseFolder> stream(::fdopendir(listed));
  if (!stream) {
    // fdopendir takes the descriptor over only on success, so it is closed by hand here, after the
    // error is saved from being overwritten.
    const auto error = last_error();
    ::close(listed);
    return std::unexpected(error);
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (const auto error = last_error(); error.value() != 0) return std::unexpected(error);
  return names;
}

}  // namespace pelmoranth::files
