// The tray on the desktop: the menu model of src/tray drawn by the shell's notification-area icon,
// its picks and clicks handed to the tray's handlers with the main window's operations.
// Main thread only (the start-up hook builds it once); afterwards its texts change through
// the TrayMenu it was given from any thread.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "tray/tray.hpp"

namespace pelmoranth::app {

// Builds the icon and the menu from the state's dashboard snapshot and gives `menu` the three items
// whose texts change; "Check for Updates" runs `check_updates`, and the failures of the actions
// become warnings of `state`. The error is the text that ends start-up.
[[nodiscard]] std::expected<void, std::string> build_tray(
    const shell::ShellHandle& app, std::shared_ptr<state::AppStateService> state,
    tray::TrayMenu& menu, std::shared_ptr<const tray::CheckUpdatesHook> check_updates);

}  // namespace pelmoranth::app
