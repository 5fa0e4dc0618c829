#include "restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "shell/login_entry.hpp"

namespace pelmoranth::shell {

std::string launch_path_of(const std::vector<std::string>& arguments) {
  return arguments.empty() ? std::string() : launched_executable(arguments.front());
}

// Starts the executable by the path it was launched with, not the file this process runs from,
// so that a restart after an update runs the installed version.
std::expected<int, std::string> restart_program(const std::string& launch_path,
                                                std::vector<char*> argv) {
  argv.push_back(nullptr);
  std::fflush(nullptr);
  execvp(launch_path.c_str(), argv.data());
  return std::unexpected(std::string("the program could not restart: ") + std::strerror(errno));
}

}  // namespace pelmoranth::shell
