// The exclusive "network-XXXXXX" file a download streams into (a character package, an update
// archive): created only when the name is free, never through a link, and deleted whenever it is
// released. Whoever owns the folder it lies in sweeps away what a killed run left behind by its
// name (is_network_file_name). No state beyond the file, no locks.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace pelmoranth::net {

// What every such file's name starts with, so that leftovers of a killed run can be found.
inline constexpr std::string_view network_file_prefix = "network-";

// A download in its exclusive temporary file, open for reading and writing. Releasing it closes
// and deletes the file.
class NetworkFile {
 public:
  NetworkFile(int descriptor, std::filesystem::path path) noexcept;
  NetworkFile(NetworkFile&& other) noexcept;
  NetworkFile& operator=(NetworkFile&& other) noexcept;
  NetworkFile(const NetworkFile&) = delete;
  NetworkFile& operator=(const NetworkFile&) = delete;
  ~NetworkFile();

  [[nodiscard]] int descriptor() const noexcept { return descriptor_; }
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  void release() noexcept;

  int descriptor_ = -1;
  std::filesystem::path path_;
};

// Creates the file in `folder`, drawing another random name while the name is taken.
[[nodiscard]] std::expected<NetworkFile, std::error_code> create_network_file(
    const std::filesystem::path& folder);

// Whether a folder entry's name is one that create_network_file gives (the bare prefix counts).
[[nodiscard]] bool is_network_file_name(std::string_view name);

}  // namespace pelmoranth::net
