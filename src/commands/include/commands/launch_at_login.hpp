// The launch-at-login commands over the system's per-user start entry. The shell implements the
// backend (on Linux an XDG autostart entry); set_launch_at_login holds the command lock for its
// whole body, changes the entry, then the setting, and puts the entry back if the setting cannot
// be saved. Every partial failure becomes an application warning.
#pragma once

#include "commands/command_service.hpp"
#include "commands/commands.hpp"

#include <expected>
#include <memory>
#include <string>

namespace pelmoranth::commands {

class LaunchAtLoginBackend {
 public:
  virtual ~LaunchAtLoginBackend() = default;
  // Whether the start entry is in place.
  virtual std::expected<bool, std::string> query_launch_at_login() = 0;
  virtual std::expected<void, std::string> enable_launch_at_login() = 0;
  virtual std::expected<void, std::string> disable_launch_at_login() = 0;
};

// Reads the system's entry, whatever the stored setting says; takes no lock.
std::expected<bool, CommandError> get_launch_at_login(LaunchAtLoginBackend& backend);

runtime::Task<SnapshotResult> set_launch_at_login(std::shared_ptr<CommandService> service,
                                                  std::shared_ptr<LaunchAtLoginBackend> backend,
                                                  bool enabled);

}  // namespace pelmoranth::commands
