// The tray on the desktop: the menu model of src/tray drawn by the shell's notification-area icon,
// its picks and clicks handed to the tray's handlers with the main window's operations.
// Main thread only (the start-up hook builds it once); afterwards its texts change through
// TrayMenuState from any thread.
#pragma once

#include <expected>
#include <string>

#include "records/dashboard.hpp"
#include "shell/shell.hpp"

namespace pelmoranth::app {

// Builds the icon and the menu from the snapshot and registers TrayMenuState. The error is the
// text that ends start-up.
[[nodiscard]] std::expected<void, std::string> build_tray(
    const shell::ShellHandle& app, const records::DashboardSnapshot& snapshot);

}  // namespace pelmoranth::app
