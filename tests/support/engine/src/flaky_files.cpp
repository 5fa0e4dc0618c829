/*
 * Forwards file operations to real_, but lets a test stall or fail a rename chosen by the file
 * name it replaces. For a stall, the test calls hold_replacing, starts the save on another thread,
 * waits in wait_until_held, acts, and then calls release.
 */
#include "engine_support/flaky_files.hpp"

namespace pelmoranth::engine_support {

std::expected<void, std::string> FlakyFileSystem::create_directories(
    const std::filesystem::path& directory) {
  return real_->create_directories(directory);
}

std::expected<std::optional<std::string>, std::string> FlakyFileSystem::read_file(
    const std::filesystem::path& file) {
  return real_->read_file(file);
}

std::expected<void, std::string> FlakyFileSystem::write_synced(const std::filesystem::path& file,
                                                               std::string_view bytes) {
  return real_->write_synced(file, bytes);
}

std::expected<bool, std::string> FlakyFileSystem::create_synced(const std::filesystem::path& file,
                                                                std::string_view bytes) {
  return real_->create_synced(file, bytes);
}

std::expected<void, std::string> FlakyFileSystem::rename_replacing(
    const std::filesystem::path& from, const std::filesystem::path& to) {
  {
    std::unique_lock lock(mutex_);
    // Only the last path component counts, so a/settings.json and b/settings.json both match
    // "settings.json".
    const auto name = to.filename().string();
    if (held_.contains(name)) {
      waiting_ = true;
      changed_.notify_all();
      // Waiting gives up the mutex, which lets release and the other controls run meanwhile.
      changed_.wait(lock, [&] { return !held_.contains(name); });
      waiting_ = false;
    }
    // Checked after the hold, so a failure switched on while the rename is waiting still applies
    // to it.
    if (failing_.contains(name)) {
      return std::unexpected("cannot replace " + to.string() + ": disk full");
    }
  }
  return real_->rename_replacing(from, to);
}

std::expected<void, std::string> FlakyFileSystem::sync_directory(
    const std::filesystem::path& directory) {
  return real_->sync_directory(directory);
}

void FlakyFileSystem::fail_replacing(const std::string& file_name, bool fail) {
  std::lock_guard lock(mutex_);
  if (fail) {
    failing_.insert(file_name);
  } else {
    failing_.erase(file_name);
  }
}

void FlakyFileSystem::hold_replacing(const std::string& file_name) {
  std::lock_guard lock(mutex_);
  held_.insert(file_name);
}

bool FlakyFileSystem::wait_until_held() {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so a save that was already waiting is not missed.
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_; });
}

void FlakyFileSystem::release() {
  std::lock_guard lock(mutex_);
  // Lets go of every held name at once, not just one.
  held_.clear();
  changed_.notify_all();
}

}  // namespace pelmoranth::engine_support
