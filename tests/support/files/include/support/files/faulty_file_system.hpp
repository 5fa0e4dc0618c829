#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "files/file_system.hpp"

namespace pelmoranth::test_support::files {

// The real file system, except that the operations switched on here, the replacing of the files
// named in fail_replacing and the flushing of the directories named in fail_syncing fail with a
// fixed error ("injected failure") without touching anything; and replacing a file named in
// hold_replacing waits until the test releases it, so a test can act while a save is in progress.
// Tests run as root, so permissions cannot provoke these failures. Safe to use from several
// threads.
class FaultyFileSystem final : public pelmoranth::files::FileSystem {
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

  // Replacing a file of this name (settings.json, say) fails until cleared.
  void fail_replacing(const std::string& file_name, bool fail = true);
  // Flushing a directory of this name (bin, say) fails until cleared.
  void fail_syncing(const std::string& directory_name, bool fail = true);
  // Replacing a file of this name waits, from the next save on, until `release` is called.
  void hold_replacing(const std::string& file_name);
  // Waits until a save is waiting on a held name; false after 10 s without one.
  bool wait_until_held();
  void release();

 private:
  bool replacing_fails(const std::filesystem::path& file);
  void wait_while_held(const std::filesystem::path& file);

  std::shared_ptr<pelmoranth::files::FileSystem> real_ = pelmoranth::files::posix_file_system();
  std::mutex mutex_;
  std::condition_variable held_changed_;
  std::set<std::string> failing_replacements_;
  std::set<std::string> failing_syncs_;
  std::set<std::string> held_replacements_;
  bool waiting_ = false;
};

}  // namespace pelmoranth::test_support::files
