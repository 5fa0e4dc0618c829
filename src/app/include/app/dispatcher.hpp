// The command dispatcher: matches a page's call against the command table (exact names), reads
// the parameters in order (managed services by type, JSON arguments by key) and answers exactly
// once, inline on the main thread or from a task on the runtime. Keeps no state between calls and
// takes no lock; a body that changes state takes the command service's lock itself.
// New commands belong in the program's table (command_table.cpp), not here.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"

namespace pelmoranth::app {

// A command's answer: its JSON value (built, or written as text by the records), or what the
// page's promise is rejected with (the command error record, or the shell's text for a parameter
// that could not be obtained).
struct WrittenOnRuntime;
using CommandValue = std::variant<nlohmann::json, shell::JsonText, WrittenOnRuntime>;
using CommandAnswer = std::expected<CommandValue, nlohmann::json>;

// A value that a body on the main thread has read, whose JSON text is long to write: the text is
// written on the runtime, so that the main thread only reads.
struct WrittenOnRuntime {
  std::function<CommandAnswer()> write;
};

using MainThreadBody = std::function<CommandAnswer(const shell::Invocation&)>;
using TaskBody = std::function<runtime::Task<CommandAnswer>(shell::Invocation)>;

struct CommandEntry {
  std::string name;
  std::variant<MainThreadBody, TaskBody> body;
};

class CommandTable {
 public:
  explicit CommandTable(std::vector<CommandEntry> entries) : entries_(std::move(entries)) {}

  // True when the name is the table's (the call is or will be answered); false leaves the answer
  // to the shell.
  bool dispatch(shell::Invocation call) const;

 private:
  std::vector<CommandEntry> entries_;
};

// One JSON argument by key, read by the rules of the records (the text of a refusal names the key
// and the command).
template <typename T>
std::expected<T, nlohmann::json> json_parameter(const shell::Invocation& call,
                                                std::string_view key) {
  auto value = json::read_command_argument<T>(call.arguments, call.command, key);
  if (!value) return std::unexpected(nlohmann::json(std::move(value.error())));
  return std::move(*value);
}

// A command's JSON value as the records write it, handed to the page as written.
template <typename T>
CommandAnswer json_answer(const T& value) {
  auto text = json::write_json(value);
  if (!text) return std::unexpected(nlohmann::json(text.error().message));
  return shell::JsonText{std::move(*text)};
}

[[nodiscard]] std::string unregistered_parameter_text(std::string_view command,
                                                      std::string_view parameter);

// The shell a call came through, while it lives; once it has gone, the sentence that says so. A
// body takes what it needs of it and lets it go: a task that keeps it would keep the shell alive.
[[nodiscard]] std::expected<shell::ShellHandle, nlohmann::json> shell_of(
    const shell::Invocation& call);

// A service from the managed-state registry, by type, for the parameter `parameter`.
template <typename T>
std::expected<std::shared_ptr<T>, nlohmann::json> managed_parameter(const shell::Invocation& call,
                                                                    std::string_view parameter) {
  auto app = shell_of(call);
  if (!app) return std::unexpected(std::move(app.error()));
  if (auto service = app->registry().find<T>()) return service;
  return std::unexpected(unregistered_parameter_text(call.command, parameter));
}

}  // namespace pelmoranth::app
