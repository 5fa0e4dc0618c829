// An owned POSIX file descriptor and the read and write loops every file reader and writer
// shares: each retries interrupted and partial calls. No locks; a descriptor belongs to one thread
// at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pelmoranth::files {

// Closes on every path out; a writer that must know whether the data reached the file calls
// close() itself and checks its result.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept;
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Closes now; the error is the system's.
  std::expected<void, std::error_code> close();

 private:
  int fd_ = -1;
};

// Writes every byte of `bytes`; the error is the system's.
std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes);
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// Reads until `buffer` is full or the file ends: the number of bytes read.
std::expected<std::size_t, std::error_code> read_up_to(int fd, std::span<std::uint8_t> buffer);

// The names in the folder open at `folder`, without "." and "..", read whole through a descriptor
// of their own, so `folder` stays open and unmoved; the error is the system's.
std::expected<std::vector<std::string>, std::error_code> folder_names(int folder);

}  // namespace pelmoranth::files
