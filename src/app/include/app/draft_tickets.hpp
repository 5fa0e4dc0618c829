// A draft ticket handed to the program on its command line, at its first launch or at a second
// launch that the running instance receives: the character service adopts the draft, then the
// dashboard is shown so the user finds the new draft in the Character view. A ticket that cannot
// be adopted becomes a warning on the dashboard; the ticket file is never changed either way.
// Adoption runs as a task on the runtime; window calls are carried to the main thread by the shell.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "shell/shell.hpp"

namespace pelmoranth::app {

// Starts adopting the ticket among `arguments` (the executable's path first), resolved against
// the launch's working directory; does nothing when the launch names no ticket.
void adopt_launch_draft_ticket(const shell::ShellHandle& app,
                               std::span<const std::string> arguments,
                               const std::filesystem::path& working_directory);

}  // namespace pelmoranth::app
