#include "bridge_script.hpp"

#include <cstdint>
#include <span>

#include "config/context.hpp"
#include "config/permissions.hpp"

namespace pelmoranth::shell {

// The scripts as written in bridge/*.js, compiled in by the build; each `__NAME__` placeholder in
// them stands for a limit or name of the shell, written in below. They are JavaScript files of
// their own so that ESLint and Prettier check them like the pages' code.
std::span<const std::uint8_t> page_bridge_source();
std::span<const std::uint8_t> bridge_world_source();

void replace_placeholder(std::string& text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

namespace {

// The limits and names both scripts share.
std::string with_placeholders(std::span<const std::uint8_t> source) {
  std::string script(source.begin(), source.end());
  replace_placeholder(script, "__NAME_CAP__", std::to_string(config::page_command_name_cap));
  replace_placeholder(script, "__ARGUMENTS_CAP__", std::to_string(config::page_call_arguments_cap));
  replace_placeholder(script, "__NESTING_CAP__", std::to_string(config::page_call_nesting_cap));
  replace_placeholder(script, "__ARGUMENTS_IN_FLIGHT_CAP__",
                      std::to_string(config::page_arguments_in_flight_cap));
  replace_placeholder(script, "__FETCH_ADDRESS__", config::page_fetch_address);
  replace_placeholder(script, "__SECRET_HEADER__", bridge_secret_header);
  replace_placeholder(script, "__CALL_EVENT__", "pelmoranth-bridge-call");
  replace_placeholder(script, "__FETCH_EVENT__", "pelmoranth-bridge-fetch");
  replace_placeholder(script, "__ANSWER_EVENT__", "pelmoranth-bridge-answer");
  replace_placeholder(script, "__FAILURE_EVENT__", "pelmoranth-bridge-failure");
  return script;
}

}  // namespace

std::string page_bridge_script() {
  return with_placeholders(page_bridge_source());
}

std::string bridge_world_script() {
  return with_placeholders(bridge_world_source());
}

}  // namespace pelmoranth::shell
