// A second launch, handed by the shell to the running instance: the main window is shown unless
// the launch is an autostart, a draft ticket it names is adopted, and the build reads what else it
// takes from the arguments (build_variant.hpp). Main thread.
#pragma once

#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace pelmoranth::app {

// What fails is a line on standard error: the launching process has already gone.
void handle_second_launch_callback(shell::ShellHandle app, std::vector<std::string> arguments,
                                   std::string working_directory);

}  // namespace pelmoranth::app
