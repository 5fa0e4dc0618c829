#pragma once

#include <atomic>
#include <memory>

#include "files/file_system.hpp"

namespace pelmoranth::files::testing {

// The real file system, except that the operations switched on here fail with a fixed error
// ("injected failure") without touching anything. Tests run as root, so permissions cannot
// provoke these failures.
class FaultyFileSystem final : public FileSystem {
 public:
  std::atomic<bool> fail_create_directories = false;
  std::atomic<bool> fail_read = false;
  std::atomic<bool> fail_write = false;
  std::atomic<bool> fail_create = false;
  std::atomic<bool> fail_rename = false;

  std::expected<void, std::string> create_directories(
      const std::filesystem::path& directory) override;
  std::expected<std::optional<std::string>, std::string> read_file(
      const std::filesystem::path& file) override;
  std::expected<void, std::string> write_synced(const std::filesystem::path& file,
                                                std::string_view bytes) override;
  std::expected<bool, std::string> create_synced(const std::filesystem::path& file,
                                                 std::string_view bytes) override;
  std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) override;
  std::expected<void, std::string> sync_directory(const std::filesystem::path& directory) override;

 private:
  std::shared_ptr<FileSystem> real_ = posix_file_system();
};

}  // namespace pelmoranth::files::testing
