/*
 * Runs when the program is started again while an instance is already up: a failure of the first
 * step is only written as an error line, and the draft ticket and argument steps still follow.
 */
#include "app/second_launch.hpp"

#include "app/draft_tickets.hpp"
#include "app/main_window.hpp"
#include "build_variant.hpp"
#include "runtime/diagnostics.hpp"

namespace pelmoranth::app {

void handle_second_launch_callback(shell::ShellHandle app, std::vector<std::string> arguments,
                                   std::string working_directory) {
  if (auto handled = handle_second_instance(app, arguments); !handled) {
    runtime::write_error_line("failed to handle second launch: " + handled.error());
  }
  adopt_launch_draft_ticket(app, arguments, working_directory);
  take_second_launch_arguments(app, arguments);
}

}  // namespace pelmoranth::app
