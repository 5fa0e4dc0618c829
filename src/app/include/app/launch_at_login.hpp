// The launch-at-login commands' backend over the shell's login entry: a view made for one command
// from the application handle, with no state of its own.
#pragma once

#include <memory>

#include "commands/launch_at_login.hpp"
#include "shell/login_entry.hpp"
#include "shell/shell.hpp"

namespace pelmoranth::app {

class LoginEntryBackend final : public commands::LaunchAtLoginBackend {
 public:
  explicit LoginEntryBackend(shell::LoginEntry entry) : entry_(std::move(entry)) {}

  std::expected<bool, std::string> query_launch_at_login() override { return entry_.query(); }
  std::expected<void, std::string> enable_launch_at_login() override { return entry_.enable(); }
  std::expected<void, std::string> disable_launch_at_login() override { return entry_.disable(); }

 private:
  shell::LoginEntry entry_;
};

[[nodiscard]] inline std::shared_ptr<LoginEntryBackend> login_backend(
    const shell::ShellHandle& app) {
  return std::make_shared<LoginEntryBackend>(shell::program_login_entry(app));
}

}  // namespace pelmoranth::app
