/*
 * Checks the permission tables that decide what a page may do: which commands a window may call,
 * which addresses it may open and which events it may emit. The tests build the tables anew and
 * put a window label, an origin and a name to them; a refusal comes back as text. Command checks
 * depend on the window, the origin and whether the name is declared at all, while emit checks also
 * depend on the payload's length.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "config/permissions.hpp"

namespace pelmoranth::config {
namespace {

// The views point at string literals, which live as long as the program, so the cases can be kept
// from registration until the tests run.
struct CallCase {
  std::string_view window;
  std::string_view command;
  bool allowed;
};

class PagePermissions : public ::testing::TestWithParam<CallCase> {};

TEST_P(PagePermissions, GrantsHoldPerWindow) {
  const auto tables = build_permission_tables();
  const auto& call = GetParam();
  const auto result =
      check_page_call(tables, Caller{.window_label = call.window, .from_application_origin = true},
                      call.command, {});
  EXPECT_EQ(result.has_value(), call.allowed) << call.window << " " << call.command;
  // A refusal has to name the command, so that its text tells which call was turned down.
  if (!result) {
    EXPECT_NE(result.error().find(call.command), std::string::npos);
  }
}

// Grants are listed for both windows, because holding one in "main" says nothing about "reminder".
// Listening belongs to the main page and emitting to the reminder page, and
// get_selected_character_assets is the command here that both may call.
INSTANTIATE_TEST_SUITE_P(
    Table, PagePermissions,
    ::testing::Values(
        CallCase{"main", "get_dashboard_snapshot", true}, CallCase{"main", "install_update", true},
        CallCase{"main", "set_launch_at_login", true},
        CallCase{"main", "submit_character_inputs", true},
        CallCase{"main", "get_selected_character_assets", true},
        CallCase{"main", "plugin:event|listen", true},
        CallCase{"main", "plugin:event|unlisten", true},
        CallCase{"main", "plugin:event|emit", false},
        CallCase{"main", "respond_to_reminder", false},
        CallCase{"main", "get_current_reminder_animation_command", false},
        CallCase{"reminder", "get_selected_character_assets", true},
        CallCase{"reminder", "respond_to_reminder", true},
        CallCase{"reminder", "get_current_reminder_animation_command", true},
        CallCase{"reminder", "plugin:event|emit", true},
        CallCase{"reminder", "get_dashboard_snapshot", false},
        CallCase{"reminder", "plugin:opener|open_url", false},
        // No window may call these four: the backend does that work itself.
        CallCase{"main", "quit_app", false}, CallCase{"main", "show_main_window", false},
        CallCase{"main", "hide_main_window", false}, CallCase{"main", "get_launch_at_login", false},
        CallCase{"reminder", "quit_app", false},
        // Labels are matched whole and case-sensitively.
        CallCase{"Main", "get_dashboard_snapshot", false},
        CallCase{"main2", "get_dashboard_snapshot", false},
        CallCase{"other", "get_selected_character_assets", false}),
    [](const auto& param_info) {
      std::string name =
          std::string(param_info.param.window) + "_" + std::string(param_info.param.command);
      // GoogleTest accepts only letters, digits and underscores in these names, so "main" with
      // "plugin:event|listen" becomes "main_plugin_event_listen". Names also have to be unique
      // within the suite. The cast is needed because isalnum() is undefined for negative char
      // values.
      std::ranges::replace_if(
          name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
      return name;
    });

// The main window holds this command in the table above, so the origin alone causes the refusal.
TEST(PagePermissionsOrigin, APageOfAnotherOriginHoldsNothing) {
  const auto tables = build_permission_tables();
  EXPECT_FALSE(check_page_call(tables,
                               Caller{.window_label = "main", .from_application_origin = false},
                               "get_dashboard_snapshot", {}));
}

TEST(PagePermissionsUndeclared, NamesNoManifestDeclaresAreLeftToTheDispatcher) {
  const auto tables = build_permission_tables();
  const Caller reminder{.window_label = "reminder", .from_application_origin = true};
  EXPECT_FALSE(is_declared_command(tables, "Get_Dashboard_Snapshot"));
  // Names are compared with their case, so this spelling is undeclared and passes, although the
  // reminder window is refused the lower-case command. Passing here means that the tables have no
  // objection, not that they grant the call.
  EXPECT_TRUE(check_page_call(tables, reminder, "Get_Dashboard_Snapshot", {}));
  // Declared and granted are separate: this command is known to the tables, yet the cases above
  // refuse it to both windows.
  EXPECT_TRUE(is_declared_command(tables, "quit_app"));
  EXPECT_TRUE(is_declared_command(tables, "plugin:opener|open_url"));
}

TEST(OpenUrlScope, OnlyTheTwoListedAddressesOpen) {
  const auto tables = build_permission_tables();
  const Caller main{.window_label = "main", .from_application_origin = true};
  // The nested braces at the calls below build a JSON object with one member, "url".
  const auto open = [&](const nlohmann::json& arguments) {
    return check_page_call(tables, main, "plugin:opener|open_url", arguments);
  };
  EXPECT_TRUE(open({{"url", "https://www.pelmoranth.com/support"}}));
  EXPECT_TRUE(open({{"url", "https://www.pelmoranth.com/privacy"}}));
  // The address has to match in full. "/supports" begins with a listed address, so a prefix
  // comparison would let it through; a closing slash, a query and plain http are refused in the
  // same way.
  for (const auto* refused :
       {"https://www.pelmoranth.com/", "https://www.pelmoranth.com/support/",
        "https://www.pelmoranth.com/support?x=1", "http://www.pelmoranth.com/support",
        "https://www.pelmoranth.com/supports", "file:///etc/passwd"}) {
    EXPECT_FALSE(open({{"url", refused}})) << refused;
  }
  // A missing address and one that is not a string end in a refusal, not in an exception from the
  // JSON library.
  EXPECT_FALSE(open(nlohmann::json::object()));
  EXPECT_FALSE(open({{"url", 42}}));
}

TEST(PageEmits, OnlyTheReminderPageEmitsItsTwoEvents) {
  const auto tables = build_permission_tables();
  // The last argument is the payload's length in bytes as JSON. Two is far below either limit, so
  // these cases turn on the window and the event alone.
  EXPECT_TRUE(check_page_emit(tables, "reminder", "reminder-panel-hidden", 2));
  EXPECT_TRUE(check_page_emit(tables, "reminder", "application-warning", 2));
  EXPECT_FALSE(check_page_emit(tables, "reminder", "dashboard-changed", 2));
  // The same event is allowed to the reminder window above, so the permission belongs to the pair
  // of window and event.
  EXPECT_FALSE(check_page_emit(tables, "main", "application-warning", 2));
  const auto refused = check_page_emit(tables, "reminder", "update-available", 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the window \"reminder\" may not emit the event \"update-available\"");
}

// A payload bounded by what the page sends: {"reminderId": a UUID}, and a warning of a sentence.
TEST(PageEmits, PayloadsAreBoundedByWhatThePageSends) {
  const auto tables = build_permission_tables();
  // The fixed text takes 17 bytes and the UUID 36, so the payload has 53 bytes against a limit of
  // 256.
  const std::string hidden =
      R"({"reminderId":")" + std::string("6f1c2b7e-1d2a-4c3b-9e8f-0a1b2c3d4e5f") + R"("})";
  EXPECT_TRUE(check_page_emit(tables, "reminder", "reminder-panel-hidden", hidden.size()));
  // The limit is inclusive: 4096 bytes pass, and 4097 are refused below.
  EXPECT_TRUE(check_page_emit(tables, "reminder", "application-warning", 4096));
  // Each event has its own limit. The first two rows are one byte over it; the last shows that the
  // text names the limit and not the size that was sent.
  const struct {
    const char* event;
    std::size_t length;
    const char* refusal;
  } over[] = {
      {"reminder-panel-hidden", 257,
       "the payload of the event \"reminder-panel-hidden\" is longer than 256 bytes as JSON"},
      {"application-warning", 4097,
       "the payload of the event \"application-warning\" is longer than 4096 bytes as JSON"},
      {"application-warning", 10'000'000,
       "the payload of the event \"application-warning\" is longer than 4096 bytes as JSON"},
  };
  for (const auto& each : over) {
    const auto refused = check_page_emit(tables, "reminder", each.event, each.length);
    ASSERT_FALSE(refused) << each.event << ' ' << each.length;
    EXPECT_EQ(refused.error(), each.refusal);
  }
}

TEST(AppManifest, EveryCommandHasAnAllowAndADenyPermission) {
  const auto tables = build_permission_tables();
  // 24 commands with two permissions each. The allow entry comes first and its deny entry follows,
  // so index 47 is the deny entry of the last command.
  ASSERT_EQ(tables.app_manifest.size(), 48U);
  // Identifiers write the command with hyphens for underscores: check_for_updates becomes
  // allow-check-for-updates.
  EXPECT_EQ(tables.app_manifest[0].identifier, "allow-check-for-updates");
  EXPECT_TRUE(tables.app_manifest[0].allows);
  EXPECT_EQ(tables.app_manifest[1].identifier, "deny-check-for-updates");
  EXPECT_FALSE(tables.app_manifest[1].allows);
  EXPECT_EQ(tables.app_manifest[1].command, "check_for_updates");
  EXPECT_EQ(tables.app_manifest[47].identifier, "deny-submit-character-inputs");
  // The fixed indexes above rely on this order, so a new command belongs at its sorted place, not
  // at the end.
  EXPECT_TRUE(std::ranges::is_sorted(application_commands()));
}

TEST(WindowPatterns, GlobsMatchWholeLabels) {
  EXPECT_TRUE(window_pattern_matches("main", "main"));
  // The pattern has to be used up as well as the label, so a label that is only its beginning does
  // not match.
  EXPECT_FALSE(window_pattern_matches("main", "mai"));
  EXPECT_TRUE(window_pattern_matches("*", "reminder"));
  // The star stands for "mind" here and may cover any run of characters, while a question mark
  // takes exactly one; "ma?n" therefore needs four characters and misses "man".
  EXPECT_TRUE(window_pattern_matches("re*er", "reminder"));
  EXPECT_TRUE(window_pattern_matches("ma?n", "main"));
  EXPECT_FALSE(window_pattern_matches("ma?n", "man"));
  EXPECT_FALSE(window_pattern_matches("", "main"));
}

}  // namespace
}  // namespace pelmoranth::config
