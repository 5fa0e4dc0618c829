// Which page may call what: the application's permission manifest, the resolved grants of the
// two windows, the events each window's page may emit, and the one check every page call passes
// before anything runs. Pure values and functions: no lock, no state, callable from any thread.
// Must never let a call through that no grant of the calling window's label allows.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pelmoranth::config {

// The shell's own operations that a page may be granted.
inline constexpr std::string_view event_listen_command = "plugin:event|listen";
inline constexpr std::string_view event_unlisten_command = "plugin:event|unlisten";
inline constexpr std::string_view event_emit_command = "plugin:event|emit";
inline constexpr std::string_view open_url_command = "plugin:opener|open_url";

// What one page call of a command may carry, so that a call is refused before its arguments are
// read into values: the length of their JSON text in UTF-16 code units (as the page counts them),
// how many values and object keys they hold, and how many of those need memory of their own
// (texts, keys, objects and arrays).
struct PageCallLimits {
  std::size_t text_units = 0;
  std::size_t values = 0;
  std::size_t allocating = 0;
};

// The largest reference image a character description may carry.
inline constexpr std::size_t reference_image_cap = std::size_t{8} * 1024 * 1024;

// A character description: the reference image as a list of numbers (at most four characters a
// byte, "255,"), and beside it a few records and texts (a description of 600 characters, each at
// most six as an escape) that fit in the margin.
inline constexpr PageCallLimits character_input_limits{
    .text_units = 4 * reference_image_cap + std::size_t{64} * 1024,
    .values = reference_image_cap + 256,
    .allocating = 256};

// What one page call may carry at most, whatever its command. Its name is short text. Its arguments
// are no longer than the largest call the pages make, a character description; they nest no deeper
// than the record reader accepts.
inline constexpr std::size_t page_command_name_cap = 128;
inline constexpr std::size_t page_call_arguments_cap = character_input_limits.text_units;
inline constexpr std::size_t page_call_nesting_cap = 128;

// What one window's page may have waiting for an answer at once: its calls, and the UTF-16 code
// units of their arguments (one character description beside many small calls).
inline constexpr std::size_t page_calls_in_flight_cap = 64;
inline constexpr std::size_t page_arguments_in_flight_cap =
    page_call_arguments_cap + std::size_t{1024} * 1024;

// "allow-<kebab name>" or "deny-<kebab name>" for one application command.
struct AppPermission {
  std::string identifier;
  std::string command;
  bool allows = true;
};

struct Grant {
  std::string command;
  // A glob over window labels ("*" and "?"); the tables here only ever hold plain labels.
  std::string window_pattern;
  // Only the link opener's grant has a scope: the exact addresses it may open.
  std::vector<std::string> url_scope;
};

// An event a page may emit, with the longest payload it may carry (its JSON text, in bytes): what
// the page sends in use, so that no page can have another page draw a flood.
struct PageEvent {
  std::string name;
  std::size_t payload_cap = 0;
};

struct PageEvents {
  std::string window_label;
  std::vector<PageEvent> events;
};

// What a call of one command may carry.
struct CommandArguments {
  std::string command;
  PageCallLimits limits;
};

struct PermissionTables {
  std::vector<AppPermission> app_manifest;
  std::vector<Grant> grants;
  // The commands that take arguments; any other call may carry an empty object.
  std::vector<CommandArguments> arguments;
  // The events a window's page may emit; a window that is not listed may emit none.
  std::vector<PageEvents> page_events;
};

// Who is calling: the window label comes from the web view that carried the message, never from
// the message itself.
struct Caller {
  std::string_view window_label;
  bool from_application_origin = false;
};

// The 24 application commands in the manifest's (alphabetical) order.
[[nodiscard]] std::span<const std::string_view> application_commands();

[[nodiscard]] PermissionTables build_permission_tables();

[[nodiscard]] bool window_pattern_matches(std::string_view pattern, std::string_view label);

// The shell's own operations and every command of the application's manifest.
[[nodiscard]] bool is_declared_command(const PermissionTables& tables, std::string_view command);

// Whether the window may call the command at all, judged on the name alone so that a refused call
// is answered before its arguments are read. A name that is not declared passes: no window can hold
// a grant for it, and the shell answers that it does not exist.
[[nodiscard]] std::expected<void, std::string> check_page_command(const PermissionTables& tables,
                                                                  const Caller& caller,
                                                                  std::string_view command);

// check_page_command and then what the grant says of the arguments (the link opener's scope).
// Success, or the refusal text the page's promise is rejected with.
[[nodiscard]] std::expected<void, std::string> check_page_call(const PermissionTables& tables,
                                                               const Caller& caller,
                                                               std::string_view command,
                                                               const nlohmann::json& arguments);

// What a call of `command` may carry.
[[nodiscard]] PageCallLimits page_call_limits(const PermissionTables& tables,
                                              std::string_view command);

// Whether the window's page may emit the event with a payload whose JSON text is `payload_length`
// bytes long; the refusal text otherwise.
[[nodiscard]] std::expected<void, std::string> check_page_emit(const PermissionTables& tables,
                                                               std::string_view window_label,
                                                               std::string_view event,
                                                               std::size_t payload_length);

}  // namespace pelmoranth::config
