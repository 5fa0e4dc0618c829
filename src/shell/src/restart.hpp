// Restarting the program in the same process, by the path it was launched with or by the launcher
// an update names.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace pelmoranth::shell {

// The launch path made absolute when it names a folder, so that a restart after a change of
// working directory finds it; a bare name is left for the search path.
[[nodiscard]] std::string launch_path_of(const std::vector<std::string>& arguments);

// Replaces this process with `launch_path` run with `argv`, whose first entry becomes that path;
// answers only when that failed.
[[nodiscard]] std::expected<int, std::string> restart_program(const std::string& launch_path,
                                                              std::vector<char*> argv);

}  // namespace pelmoranth::shell
