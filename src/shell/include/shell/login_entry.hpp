// The launch-at-login facility: the per-user XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop, which starts the executable with the login
// arguments. The entry is written whole or not at all; it is in place when it is a regular file
// not marked Hidden=true. No state beyond the paths; no lock (the caller serialises changes).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace pelmoranth::shell {

class ShellHandle;

class LoginEntry {
 public:
  LoginEntry(std::filesystem::path file, std::string executable, std::vector<std::string> arguments)
      : file_(std::move(file)),
        executable_(std::move(executable)),
        arguments_(std::move(arguments)) {}

  [[nodiscard]] std::expected<bool, std::string> query() const;
  [[nodiscard]] std::expected<void, std::string> enable() const;
  [[nodiscard]] std::expected<void, std::string> disable() const;

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::string executable_;
  std::vector<std::string> arguments_;
};

// The program's entry: its identifier, the executable it was started as, the login arguments.
[[nodiscard]] LoginEntry program_login_entry(const ShellHandle& app);

// The Exec value of a desktop entry that runs exactly these arguments (before the key file's own
// escaping of the value).
[[nodiscard]] std::string desktop_exec_value(const std::string& executable,
                                             const std::vector<std::string>& arguments);

// The absolute path of the executable the process was started as (not the file it runs from, so
// that the installed launcher link is kept), searched in PATH for a bare name.
[[nodiscard]] std::string launched_executable(const std::string& first_argument);

}  // namespace pelmoranth::shell
