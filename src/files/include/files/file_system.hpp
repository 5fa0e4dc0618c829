// The few file operations the repository performs, behind an interface so that a test can make
// one of them fail; posix_file_system() is the real one. Stateless: no locks. Must never leave a
// partly written file under a name that a reader trusts.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pelmoranth::files {

// Errors are sentences naming the operation, the path and the system's reason.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates the directory and its missing parents, each with mode 0700.
  virtual std::expected<void, std::string> create_directories(
      const std::filesystem::path& directory) = 0;
  // The bytes of a regular file; nothing when the path does not exist. A directory, a device or a
  // pipe of that name is an error, never "missing".
  virtual std::expected<std::optional<std::string>, std::string> read_file(
      const std::filesystem::path& file) = 0;
  // Creates or truncates the file (mode 0600), writes every byte and flushes it to the disk.
  virtual std::expected<void, std::string> write_synced(const std::filesystem::path& file,
                                                        std::string_view bytes) = 0;
  // As write_synced for a file that must not exist yet; false when the name is taken.
  virtual std::expected<bool, std::string> create_synced(const std::filesystem::path& file,
                                                         std::string_view bytes) = 0;
  // Moves `from` over `to`, replacing it in one step.
  virtual std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                            const std::filesystem::path& to) = 0;
  // Flushes the directory's entries, so that a rename inside it survives a power loss.
  virtual std::expected<void, std::string> sync_directory(
      const std::filesystem::path& directory) = 0;
};

std::shared_ptr<FileSystem> posix_file_system();

}  // namespace pelmoranth::files
