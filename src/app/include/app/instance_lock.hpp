// One running program per user and data folder. Single instance is per session bus, so a second
// session of the same user (a local and a remote desktop) would start a second program that
// rewrites the same logs.json and drops the other's sets. The primary instance takes an exclusive
// lock on a file in the data folder before it touches any other file there; the kernel releases
// it when the process ends, however it ends. Takes no lock of the program and never waits.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "files/descriptor.hpp"

namespace pelmoranth::app {

inline constexpr std::string_view instance_lock_file_name = "instance.lock";

// The instance lock, held until the process ends. Moving it moves the hold.
class InstanceLock {
 public:
  explicit InstanceLock(files::UniqueFd descriptor) : descriptor_(std::move(descriptor)) {}

 private:
  files::UniqueFd descriptor_;
};

// Creates `data_directory` and its missing parents, each with mode 0700, narrows the folder to
// 0700 when it is the user's own and open to others, and locks its lock file without waiting.
// Fails with one sentence for the user when another process holds it, or when the folder cannot
// be created or the file opened.
[[nodiscard]] std::expected<InstanceLock, std::string> lock_data_directory(
    const std::filesystem::path& data_directory);

}  // namespace pelmoranth::app
