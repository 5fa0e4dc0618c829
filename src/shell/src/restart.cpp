#include "restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace pelmoranth::shell {

std::string launch_path_of(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return {};
  const std::filesystem::path launched(arguments.front());
  return launched.has_parent_path() ? std::filesystem::absolute(launched).string() : launched.string();
}

// Starts the executable by the path it was launched with, not the file this process runs from,
// so that a restart after an update runs the installed version.
std::expected<int, std::string> restart_program(const std::string& launch_path, std::vector<char*> argv) {
  argv.push_back(nullptr);
  std::fflush(nullptr);
  execvp(launch_path.c_str(), argv.data());
  return std::unexpected(std::string("the program could not restart: ") + std::strerror(errno));
}

}  // namespace pelmoranth::shell
