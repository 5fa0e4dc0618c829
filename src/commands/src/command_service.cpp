/*
 * Builds command errors, turns them into JSON for the page, and reads the dashboard after telling
 * the listener of a change.
 */
#include "commands/command_service.hpp"

#include "json/json.hpp"

namespace pelmoranth::json {

// The specialization has to come before the first write_json of a CommandError below, which relies
// on it.
template <>
struct JsonRecord<commands::CommandError> {
  static constexpr std::string_view name = "CommandError";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("code", &commands::CommandError::code),
                      field("message", &commands::CommandError::message));
};

}  // namespace pelmoranth::json

namespace pelmoranth::commands {

CommandError CommandError::with_context(std::string_view code, std::string_view context,
                                        std::string_view cause) {
  // Context "save failed" and cause "disk full" give "save failed: disk full".
  return {std::string(code), std::string(context) + ": " + std::string(cause)};
}

std::expected<std::string, std::string> serialize_command_error(const CommandError& error) {
  auto json = json::write_json(error);
  if (!json) {
    return std::unexpected(std::move(json.error().message));
  }
  return std::move(*json);
}

std::string command_error_to_invoke_error(const CommandError& error) {
  auto json = serialize_command_error(error);
  if (json) {
    return std::move(*json);
  }
  // The writer's own sentence is plain ASCII, so it always writes.
  return json::write_json(json.error()).value();
}

records::DashboardSnapshot notify_and_read_dashboard(const CommandService& service) {
  // Told first, so that whatever the listener changes in the state is already in the snapshot.
  service.context().listener->state_changed();
  return service.state().read_dashboard_snapshot();
}

}  // namespace pelmoranth::commands
