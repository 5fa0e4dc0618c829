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

// Starts the executable by a path (the launch path or the launcher link), not the file this process
// runs from, so that a restart after an update runs the installed version. The new program is
// told the path it was started by, as a shell would tell it, so that it names that path again
// (in its login entry, say) rather than the version it replaced.
std::expected<int, std::string> restart_program(const std::string& launch_path,
                                                std::vector<char*> argv) {
  std::string name = launch_path;
  if (argv.empty()) {
    argv.push_back(name.data());
  } else {
    argv.front() = name.data();
  }
  argv.push_back(nullptr);
  std::fflush(nullptr);
  execvp(launch_path.c_str(), argv.data());
  return std::unexpected(std::string("the program could not restart: ") + std::strerror(errno));
}

}  // namespace pelmoranth::shell
