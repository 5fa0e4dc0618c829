/*
 * Wraps the real file system and answers "injected failure" for whatever a test has switched on,
 * before the real operation is reached. Whole operations are switched by atomic flags, while
 * single file or directory names live in sets under the mutex. A rename first waits while its
 * target is held, then checks for failure, and only then goes through.
 */
#include "support/files/faulty_file_system.hpp"

#include <chrono>

namespace pelmoranth::test_support::files {
namespace {
std::unexpected<std::string> injected() {
  return std::unexpected(std::string("injected failure"));
}

// Repeating a setting is harmless: inserting a name twice keeps one entry, and erasing an absent
// one does nothing.
void mark(std::set<std::string>& names, const std::string& name, bool marked) {
  if (marked) {
    names.insert(name);
  } else {
    names.erase(name);
  }
}
}  // namespace

std::expected<void, std::string> FaultyFileSystem::create_directories(
    const std::filesystem::path& directory) {
  if (fail_create_directories) return injected();
  return real_->create_directories(directory);
}

std::expected<std::optional<std::string>, std::string> FaultyFileSystem::read_file(
    const std::filesystem::path& file) {
  if (fail_read) return injected();
  return real_->read_file(file);
}

std::expected<void, std::string> FaultyFileSystem::write_synced(const std::filesystem::path& file,
                                                                std::string_view bytes) {
  if (fail_write) return injected();
  return real_->write_synced(file, bytes);
}

std::expected<bool, std::string> FaultyFileSystem::create_synced(const std::filesystem::path& file,
                                                                 std::string_view bytes) {
  if (fail_create) return injected();
  return real_->create_synced(file, bytes);
}

std::expected<void, std::string> FaultyFileSystem::rename_replacing(
    const std::filesystem::path& from, const std::filesystem::path& to) {
  // The wait comes first, so a failure switched on during the hold takes effect when the rename
  // resumes. Both helpers lock mutex_ themselves, so it must not be held here.
  wait_while_held(to);
  if (fail_rename || replacing_fails(to)) return injected();
  return real_->rename_replacing(from, to);
}

std::expected<void, std::string> FaultyFileSystem::sync_directory(
    const std::filesystem::path& directory) {
  {
    // The scope frees the mutex before the real flush, so a slow disk does not block the controls.
    std::lock_guard lock(mutex_);
    // Matches the last component: "out/bin" matches "bin", but "out/bin/" has an empty file name
    // and does not.
    if (failing_syncs_.contains(directory.filename().string())) return injected();
  }
  return real_->sync_directory(directory);
}

void FaultyFileSystem::fail_replacing(const std::string& file_name, bool fail) {
  std::lock_guard lock(mutex_);
  mark(failing_replacements_, file_name, fail);
}

void FaultyFileSystem::fail_syncing(const std::string& directory_name, bool fail) {
  std::lock_guard lock(mutex_);
  mark(failing_syncs_, directory_name, fail);
}

void FaultyFileSystem::hold_replacing(const std::string& file_name) {
  std::lock_guard lock(mutex_);
  held_replacements_.insert(file_name);
}

bool FaultyFileSystem::wait_until_held() {
  std::unique_lock lock(mutex_);
  // Returns at once if a rename is already waiting.
  return held_changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_; });
}

void FaultyFileSystem::release() {
  std::lock_guard lock(mutex_);
  // Held names pile up across calls to hold_replacing and are dropped together here.
  held_replacements_.clear();
  held_changed_.notify_all();
}

void FaultyFileSystem::wait_while_held(const std::filesystem::path& file) {
  std::unique_lock lock(mutex_);
  const auto name = file.filename().string();
  if (!held_replacements_.contains(name)) return;
  // Set and announced under the same lock as the check, so wait_until_held wakes only after the
  // rename has committed to waiting.
  waiting_ = true;
  held_changed_.notify_all();
  // The name is checked again after each wake, since the same condition variable also signals the
  // start of a wait.
  held_changed_.wait(lock, [&] { return !held_replacements_.contains(name); });
  waiting_ = false;
}

bool FaultyFileSystem::replacing_fails(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  return failing_replacements_.contains(file.filename().string());
}

}  // namespace pelmoranth::test_support::files
