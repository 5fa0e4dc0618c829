#include "files_support/faulty_file_system.hpp"

namespace pelmoranth::files::testing {
namespace {
std::unexpected<std::string> injected() {
  return std::unexpected(std::string("injected failure"));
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
  if (fail_rename || replacing_fails(to)) return injected();
  return real_->rename_replacing(from, to);
}

std::expected<void, std::string> FaultyFileSystem::sync_directory(
    const std::filesystem::path& directory) {
  return real_->sync_directory(directory);
}

void FaultyFileSystem::fail_replacing(const std::string& file_name, bool fail) {
  std::lock_guard lock(mutex_);
  if (fail) {
    failing_replacements_.insert(file_name);
  } else {
    failing_replacements_.erase(file_name);
  }
}

bool FaultyFileSystem::replacing_fails(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  return failing_replacements_.contains(file.filename().string());
}

}  // namespace pelmoranth::files::testing
