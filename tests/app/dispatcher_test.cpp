#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "app/startup.hpp"

namespace pelmoranth::app {
namespace {

shell::Invocation call_of(std::string command, nlohmann::json arguments) {
  return shell::Invocation{.command = std::move(command),
                           .arguments = std::move(arguments),
                           .window_label = "main",
                           .app = shell::ShellHandle(nullptr),
                           .responder = {}};
}

TEST(CommandArguments, RefusalsNameTheKeyAndTheCommand) {
  const auto missing = json_parameter<std::string>(call_of("respond_to_reminder", {{"response", "log"}}), "reminderId");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `reminderId` for command `respond_to_reminder`: command respond_to_reminder missing "
            "required key reminderId");
  const auto wrong = json_parameter<bool>(call_of("set_launch_at_login", {{"enabled", "yes"}}), "enabled");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().get<std::string>().starts_with("invalid args `enabled` for command `set_launch_at_login`: "));
  EXPECT_EQ(json_parameter<bool>(call_of("set_launch_at_login", {{"enabled", true}}), "enabled"), true);
}

TEST(CommandParameters, AnUnregisteredServiceNamesTheParameterAndTheCommand) {
  EXPECT_EQ(unregistered_parameter_text("get_dashboard_snapshot", "service"),
            "the value of `service` for command `get_dashboard_snapshot` has not been registered");
}

TEST(CommandTableNames, OnlyExactNamesMatch) {
  int runs = 0;
  const CommandTable table({CommandEntry{.name = "get_dashboard_snapshot",
                                         .body = MainThreadBody([&](const shell::Invocation&) -> CommandAnswer {
                                           ++runs;
                                           return nullptr;
                                         })}});
  for (const auto* name : {"Get_Dashboard_Snapshot", "get_dashboard_snapshot ", "get_dashboard_snapsho",
                           "get_dashboard_snapshots", ""}) {
    EXPECT_FALSE(table.dispatch(call_of(name, nlohmann::json::object()))) << name;
  }
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(table.dispatch(call_of("get_dashboard_snapshot", nlohmann::json::object())));
  EXPECT_EQ(runs, 1);
}

TEST(ProgramCommands, NamesWithoutABodyAreLeftToTheShell) {
  EXPECT_FALSE(dispatch_command(call_of("no_such_command", nlohmann::json::object())));
  EXPECT_FALSE(dispatch_command(call_of("Quit_App", nlohmann::json::object())));
}

}  // namespace
}  // namespace pelmoranth::app
