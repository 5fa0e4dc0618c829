#include "app/dispatcher.hpp"

#include <algorithm>

namespace pelmoranth::app {
namespace {

void answer(const shell::Responder& responder, CommandAnswer result) {
  if (result) {
    responder.resolve(std::move(*result));
  } else {
    responder.reject(std::move(result.error()));
  }
}

runtime::Task<> run_command_task(TaskBody body, shell::Invocation call) {
  auto responder = call.responder;
  answer(responder, co_await body(std::move(call)));
}

std::string json_type_name(const nlohmann::json& value) { return value.type_name(); }

}  // namespace

bool CommandTable::dispatch(const shell::Invocation& call) const {
  const auto entry = std::ranges::find(entries_, call.command, &CommandEntry::name);
  if (entry == entries_.end()) return false;
  if (const auto* inline_body = std::get_if<MainThreadBody>(&entry->body)) {
    answer(call.responder, (*inline_body)(call));
  } else {
    runtime::spawn_detached(call.app.runtime(), run_command_task(std::get<TaskBody>(entry->body), call));
  }
  return true;
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::expected<const nlohmann::json*, std::string> argument_member(const shell::Invocation& call, std::string_view key) {
  const auto& arguments = call.arguments;
  const auto member = arguments.is_object() ? arguments.find(key) : arguments.end();
  if (member == arguments.end()) {
    return std::unexpected("command " + call.command + " missing required key " + std::string(key));
  }
  return &*member;
}

std::expected<bool, std::string> read_boolean(const nlohmann::json& value) {
  if (!value.is_boolean()) return std::unexpected("invalid type: " + json_type_name(value) + ", expected a boolean");
  return value.get<bool>();
}

std::expected<std::string, std::string> read_text(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected("invalid type: " + json_type_name(value) + ", expected a string");
  return value.get<std::string>();
}

std::string unregistered_parameter_text(std::string_view command, std::string_view parameter) {
  return "the value of `" + std::string(parameter) + "` for command `" + std::string(command) +
         "` has not been registered";
}

}  // namespace pelmoranth::app
