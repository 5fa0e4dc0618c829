// The repository's real file system with two switches: while a file name is marked, replacing that
// file fails, so a test can watch a failed save of settings.json, logs.json or scheduler.json;
// while a name is held, replacing it waits until the test lets it go, so that a test can act while
// a save is in progress.
#pragma once

#include "files/file_system.hpp"

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

namespace pelmoranth::engine_support {

class FlakyFileSystem final : public files::FileSystem {
 public:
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

  // Replacing a file of this name fails with "disk full" until cleared.
  void fail_replacing(const std::string& file_name, bool fail = true);
  // Replacing a file of this name waits, from the next save on, until `release` is called.
  void hold_replacing(const std::string& file_name);
  // Waits until a save is waiting on a held name; false after 10 s without one.
  bool wait_until_held();
  void release();

 private:
  std::shared_ptr<files::FileSystem> real_ = files::posix_file_system();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> failing_;
  std::set<std::string> held_;
  bool waiting_ = false;
};

}  // namespace pelmoranth::engine_support
