/*
 * Decides what a page in a window may ask of the program. build_permission_tables turns the
 * constant lists into one PermissionTables value, and the check functions only read it.
 * check_page_command and check_page_call both go through find_page_grant, which looks for a grant
 * matching the command and the caller's window; check_page_call also examines the address of a
 * link. page_call_limits and check_page_emit do not consult the grants, so whoever receives a
 * page's message has to ask them separately.
 */
#include "config/permissions.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

namespace pelmoranth::config {
namespace {

// The order here is the order of the manifest entries and of application_commands(). The size is
// written out: removing a name without lowering it would leave an empty command at the end.
constexpr std::array<std::string_view, 24> commands_in_manifest_order{
    "check_for_updates",
    "get_available_update",
    "get_character_snapshot",
    "get_current_reminder_animation_command",
    "get_dashboard_snapshot",
    "get_installed_character_previews",
    "get_launch_at_login",
    "get_selected_character_assets",
    "hide_main_window",
    "install_update",
    "log_manual_squats",
    "pause_until_tomorrow",
    "play_reminder_preview",
    "quit_app",
    "refresh_character_status",
    "request_character_reroll",
    "respond_to_reminder",
    "resume_reminders",
    "save_settings",
    "select_character_candidate",
    "select_installed_character",
    "set_launch_at_login",
    "show_main_window",
    "submit_character_inputs",
};

// Being declared is not enough for a page to call a command: get_launch_at_login,
// hide_main_window, quit_app and show_main_window are in the manifest but in neither window's
// list, so find_page_grant refuses them to both windows.
constexpr std::array<std::string_view, 20> main_window_commands{
    "check_for_updates",
    "get_available_update",
    "install_update",
    "get_dashboard_snapshot",
    "log_manual_squats",
    "pause_until_tomorrow",
    "resume_reminders",
    "save_settings",
    "play_reminder_preview",
    "set_launch_at_login",
    "get_character_snapshot",
    "get_installed_character_previews",
    "get_selected_character_assets",
    "refresh_character_status",
    "request_character_reroll",
    "select_character_candidate",
    "select_installed_character",
    "submit_character_inputs",
    event_listen_command,
    event_unlisten_command,
};

constexpr std::array<std::string_view, 6> reminder_window_commands{
    "get_current_reminder_animation_command",
    "respond_to_reminder",
    "get_selected_character_assets",
    event_emit_command,
    event_listen_command,
    event_unlisten_command,
};

// The only addresses the dashboard may hand to the system's link opener.
constexpr std::array<std::string_view, 2> open_url_scope{
    "https://www.pelmoranth.com/support",
    "https://www.pelmoranth.com/privacy",
};

// A call without arguments sends an empty object.
constexpr PageCallLimits no_arguments{.text_units = 64, .values = 8, .allocating = 8};
// A few short texts, numbers and flags: identifiers, a version, an address, the settings record.
constexpr PageCallLimits short_arguments{.text_units = 4096, .values = 256, .allocating = 256};
// An event the page emits: its name and a payload such as a warning's sentence.
constexpr PageCallLimits event_arguments{
    .text_units = std::size_t{64} * 1024, .values = 4096, .allocating = 4096};

constexpr std::array<std::string_view, 2> character_input_commands{
    "submit_character_inputs",
    "request_character_reroll",
};

// A command with arguments needs an entry here or in character_input_commands; otherwise
// page_call_limits answers with no_arguments, as it does for log_manual_squats, and a larger call
// exceeds its limits.
constexpr std::array<std::string_view, 11> short_argument_commands{
    "respond_to_reminder",
    "save_settings",
    "set_launch_at_login",
    "check_for_updates",
    "install_update",
    "refresh_character_status",
    "select_character_candidate",
    "select_installed_character",
    event_listen_command,
    event_unlisten_command,
    open_url_command,
};

// Turns "quit_app" into "quit-app", the form used in the manifest's identifiers.
std::string kebab_case(std::string_view snake) {
  std::string kebab(snake);
  std::ranges::replace(kebab, '_', '-');
  return kebab;
}

void add_grants(std::vector<Grant>& grants, std::string_view label,
                std::span<const std::string_view> commands) {
  for (auto command : commands) {
    grants.push_back(Grant{
        .command = std::string(command), .window_pattern = std::string(label), .url_scope = {}});
  }
}

std::expected<void, std::string> check_url_scope(const Grant& grant,
                                                 const nlohmann::json& arguments) {
  // Arguments that are not an object are mapped to end(), so they get the same refusal as a
  // missing "url". The end() test below must come first, because end() cannot be dereferenced.
  const auto url = arguments.is_object() ? arguments.find("url") : arguments.end();
  if (url == arguments.end() || !url->is_string()) {
    return std::unexpected("opening a link needs the address as the text argument \"url\"");
  }
  const auto& address = url->get_ref<const std::string&>();
  // The whole text is compared, not a prefix: an allowed address with a slash or a query added is
  // refused. An empty scope allows nothing.
  if (std::ranges::find(grant.url_scope, address) == grant.url_scope.end()) {
    return std::unexpected("the address " + address + " is not in the scope this window may open");
  }
  return {};
}

}  // namespace

std::span<const std::string_view> application_commands() {
  return commands_in_manifest_order;
}

// Each of the 24 declared commands yields an allow and a deny entry, so the manifest has 48;
// "quit_app" gives "allow-quit-app" and "deny-quit-app". The deny entries take no part in the
// checks below, which decide by the grants alone.
PermissionTables build_permission_tables() {
  PermissionTables tables;
  for (auto command : commands_in_manifest_order) {
    const auto name = kebab_case(command);
    tables.app_manifest.push_back(
        {.identifier = "allow-" + name, .command = std::string(command), .allows = true});
    tables.app_manifest.push_back(
        {.identifier = "deny-" + name, .command = std::string(command), .allows = false});
  }
  add_grants(tables.grants, "main", main_window_commands);
  // This grant is built by hand because add_grants leaves url_scope empty, and check_url_scope
  // would then refuse every address.
  tables.grants.push_back(Grant{.command = std::string(open_url_command),
                                .window_pattern = "main",
                                .url_scope = {open_url_scope.begin(), open_url_scope.end()}});
  add_grants(tables.grants, "reminder", reminder_window_commands);
  for (auto command : character_input_commands)
    tables.arguments.push_back({.command = std::string(command), .limits = character_input_limits});
  for (auto command : short_argument_commands)
    tables.arguments.push_back({.command = std::string(command), .limits = short_arguments});
  tables.arguments.push_back(
      {.command = std::string(event_emit_command), .limits = event_arguments});
  // The panel-hidden event carries {"reminderId": a UUID}; a warning is a sentence.
  tables.page_events.push_back({.window_label = "reminder",
                                .events = {{.name = "reminder-panel-hidden", .payload_cap = 256},
                                           {.name = "application-warning", .payload_cap = 4096}}});
  return tables;
}

// Matches the whole label by recursion: "*" stands for any run of characters, also an empty one,
// and "?" for exactly one. For "m*n" and "main", "m" is consumed, then the star tries "ain", "in"
// and finally "n", which matches. A pattern without wildcards, such as the two labels used above,
// matches only itself.
bool window_pattern_matches(std::string_view pattern, std::string_view label) {
  if (pattern.empty()) return label.empty();
  if (pattern.front() == '*') {
    // The bound is inclusive so that the star can swallow the entire rest, or match nothing at the
    // end of the label: "main*" matches "main" only because skip 0 is tried on an empty remainder.
    for (std::size_t skip = 0; skip <= label.size(); ++skip) {
      if (window_pattern_matches(pattern.substr(1), label.substr(skip))) return true;
    }
    return false;
  }
  // This must precede front() and substr(1), which need at least one character.
  if (label.empty()) return false;
  if (pattern.front() != '?' && pattern.front() != label.front()) return false;
  return window_pattern_matches(pattern.substr(1), label.substr(1));
}

// The event and link commands are compared by name because the manifest lists only the program's
// own commands.
bool is_declared_command(const PermissionTables& tables, std::string_view command) {
  return command == event_listen_command || command == event_unlisten_command ||
         command == event_emit_command || command == open_url_command ||
         std::ranges::find(tables.app_manifest, command, &AppPermission::command) !=
             tables.app_manifest.end();
}

namespace {

// Has three results: an error when the call is refused, a null pointer when the command is
// undeclared, and otherwise the grant. The pointer refers into tables.grants, so the tables must
// outlive it and stay unchanged while it is used.
std::expected<const Grant*, std::string> find_page_grant(const PermissionTables& tables,
                                                         const Caller& caller,
                                                         std::string_view command) {
  // A name nobody declared is no command at all; the shell answers that it does not exist.
  if (!is_declared_command(tables, command)) return nullptr;
  const auto refusal = [&] {
    return std::unexpected(std::string(command) + " not allowed: the window \"" +
                           std::string(caller.window_label) + "\" holds no permission for it");
  };
  // A page that is not one of our own holds nothing, whatever its window.
  if (!caller.from_application_origin) return refusal();
  // The first match wins. A second grant of the same command to the same window would be ignored,
  // along with its url_scope, so a wider scope belongs in the existing grant.
  const auto granted = std::ranges::find_if(tables.grants, [&](const Grant& grant) {
    return grant.command == command &&
           window_pattern_matches(grant.window_pattern, caller.window_label);
  });
  if (granted == tables.grants.end()) return refusal();
  return &*granted;
}

}  // namespace

// Success also covers an undeclared command, because find_page_grant's null pointer counts as a
// value; it is therefore no proof that a grant exists.
std::expected<void, std::string> check_page_command(const PermissionTables& tables,
                                                    const Caller& caller,
                                                    std::string_view command) {
  auto granted = find_page_grant(tables, caller, command);
  if (!granted) return std::unexpected(std::move(granted.error()));
  return {};
}

std::expected<void, std::string> check_page_call(const PermissionTables& tables,
                                                 const Caller& caller, std::string_view command,
                                                 const nlohmann::json& arguments) {
  auto granted = find_page_grant(tables, caller, command);
  if (!granted) return std::unexpected(std::move(granted.error()));
  // Only the link command has its arguments examined here; for the others the grant alone decides.
  // The null test comes before the grant is dereferenced.
  if (*granted != nullptr && command == open_url_command)
    return check_url_scope(**granted, arguments);
  return {};
}

// A command without an entry gets the tightest limits in this file, not unlimited ones.
PageCallLimits page_call_limits(const PermissionTables& tables, std::string_view command) {
  const auto found = std::ranges::find(tables.arguments, command, &CommandArguments::command);
  return found != tables.arguments.end() ? found->limits : no_arguments;
}

// Labels are compared exactly here, without wildcards. The main window has no entry, so any event
// it emits is refused.
std::expected<void, std::string> check_page_emit(const PermissionTables& tables,
                                                 std::string_view window_label,
                                                 std::string_view event,
                                                 std::size_t payload_length) {
  for (const auto& allowed : tables.page_events) {
    if (allowed.window_label != window_label) continue;
    const auto found = std::ranges::find(allowed.events, event, &PageEvent::name);
    // Goes on searching, so a window's events may be spread over several entries.
    if (found == allowed.events.end()) continue;
    // The cap is inclusive: for "reminder-panel-hidden" 256 bytes pass and 257 are refused.
    if (payload_length <= found->payload_cap) return {};
    return std::unexpected("the payload of the event \"" + std::string(event) +
                           "\" is longer than " + std::to_string(found->payload_cap) +
                           " bytes as JSON");
  }
  return std::unexpected("the window \"" + std::string(window_label) +
                         "\" may not emit the event \"" + std::string(event) + "\"");
}

}  // namespace pelmoranth::config
