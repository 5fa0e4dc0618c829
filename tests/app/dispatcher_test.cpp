#include <gtest/gtest.h>

#include "app/dispatcher.hpp"

namespace pelmoranth::app {
namespace {

shell::Invocation call_of(std::string command, nlohmann::json arguments) {
  return shell::Invocation{.command = std::move(command),
                           .arguments = std::move(arguments),
                           .window_label = "main",
                           .app = shell::AppHandle(nullptr),
                           .responder = {}};
}

TEST(CommandArguments, AMissingKeyNamesTheKeyAndTheCommand) {
  const auto call = call_of("respond_to_reminder", {{"response", "log"}});
  const auto id = json_parameter<std::string>(call, "reminderId", read_text);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(),
            "invalid args `reminderId` for command `respond_to_reminder`: command respond_to_reminder missing "
            "required key reminderId");
}

TEST(CommandArguments, ValuesAreReadByTheirJsonType) {
  const auto call = call_of("set_launch_at_login", {{"enabled", true}, {"manual", "yes"}, {"nothing", nullptr}});
  EXPECT_EQ(json_parameter<bool>(call, "enabled", read_boolean), true);
  EXPECT_EQ(json_parameter<bool>(call, "manual", read_boolean).error(),
            "invalid args `manual` for command `set_launch_at_login`: invalid type: string, expected a boolean");
  EXPECT_EQ(json_parameter<std::string>(call, "nothing", read_text).error(),
            "invalid args `nothing` for command `set_launch_at_login`: invalid type: null, expected a string");
}

TEST(CommandArguments, ArgumentsThatAreNotAnObjectHoldNoKey) {
  for (const auto& arguments : {nlohmann::json::array({true}), nlohmann::json("enabled"), nlohmann::json()}) {
    const auto call = call_of("set_launch_at_login", arguments);
    EXPECT_FALSE(json_parameter<bool>(call, "enabled", read_boolean)) << arguments.dump();
  }
}

TEST(CommandParameters, AnUnregisteredServiceNamesTheParameterAndTheCommand) {
  EXPECT_EQ(unregistered_parameter_text("get_dashboard_snapshot", "service"),
            "the value of `service` for command `get_dashboard_snapshot` has not been registered");
}

TEST(CommandTableNames, OnlyExactNamesMatch) {
  // No entry's body may run for a name that is not exactly the entry's.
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

}  // namespace
}  // namespace pelmoranth::app
