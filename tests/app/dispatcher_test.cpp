/*
 * Tests how page calls reach command bodies and how their answers travel back. Most tests build an
 * invocation with call_of and pass it to a small command table or to the program's own dispatcher,
 * then check the returned flag, the error text or what the responder received. The last test
 * stands apart and measures the size of the largest call's arguments against the configured cap.
 */
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "config/permissions.hpp"
#include "records/character_views.hpp"
#include "records/dashboard.hpp"

namespace pelmoranth::app {
namespace {

// The shell handle is null and the responder empty, so a test that wants to see the answer must
// set a responder before dispatching.
shell::Invocation call_of(std::string command, nlohmann::json arguments) {
  return shell::Invocation{.command = std::move(command),
                           .arguments = std::move(arguments),
                           .window_label = "main",
                           .app = shell::WeakShellHandle(shell::ShellHandle(nullptr)),
                           .responder = {}};
}

TEST(CommandArguments, RefusalsNameTheKeyAndTheCommand) {
  const auto missing = json_parameter<std::string>(
      call_of("respond_to_reminder", {{"response", "log"}}), "reminderId");
  // This stops the test when a value came back, since error() may only be read on a failure.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `reminderId` for command `respond_to_reminder`: command "
            "respond_to_reminder missing "
            "required key reminderId");
  const auto wrong =
      json_parameter<bool>(call_of("set_launch_at_login", {{"enabled", "yes"}}), "enabled");
  ASSERT_FALSE(wrong);
  // Only the start is compared, which leaves the wording after the colon free to change. The
  // string "yes" must not be taken as a boolean.
  EXPECT_TRUE(wrong.error().get<std::string>().starts_with(
      "invalid args `enabled` for command `set_launch_at_login`: "));
  EXPECT_EQ(json_parameter<bool>(call_of("set_launch_at_login", {{"enabled", true}}), "enabled"),
            true);
}

TEST(CommandTableNames, OnlyExactNamesMatch) {
  int runs = 0;
  const CommandTable table(
      {CommandEntry{.name = "get_dashboard_snapshot",
                    .body = MainThreadBody([&](const shell::Invocation&) -> CommandAnswer {
                      ++runs;
                      return nullptr;
                    })}});
  // The variants differ in letter case, by a trailing space, by one letter too few or too many,
  // and by being empty.
  for (const auto* name : {"Get_Dashboard_Snapshot", "get_dashboard_snapshot ",
                           "get_dashboard_snapsho", "get_dashboard_snapshots", ""}) {
    EXPECT_FALSE(table.dispatch(call_of(name, nlohmann::json::object()))) << name;
  }
  EXPECT_EQ(runs, 0);
  // The exact name must still run the body, or the zero above would prove nothing.
  EXPECT_TRUE(table.dispatch(call_of("get_dashboard_snapshot", nlohmann::json::object())));
  EXPECT_EQ(runs, 1);
}

// The bytes a page's answer is sent as, with whether it resolves.
struct SentAnswer {
  bool ok = false;
  std::string text;
};

TEST(CommandAnswers, RecordsReachThePageAsTheirWriterWroteThem) {
  records::DashboardSnapshot snapshot;
  snapshot.app_version = "1.2.3";
  snapshot.logs =
      records::SharedLogs({records::SquatLog{records::Uuid::random_v4(), 1'772'791'200'000,
                                             "2026-03-06", 10, records::SquatLogSource::Manual}});
  snapshot.warning = "disk \"full\"";
  // The log's id is random, so the expected text is written from the same snapshot instead of
  // being spelled out.
  const auto written = json::write_json(snapshot).value();
  // The plain object comes back with its keys sorted, because nlohmann::json keeps them in order.
  // An error is sent as JSON too, so its text keeps the quotes, but with ok false.
  const std::vector<std::pair<CommandAnswer, SentAnswer>> cases{
      {json_answer(snapshot), {true, written}},
      {nlohmann::json{{"b", 1}, {"a", "x"}}, {true, R"({"a":"x","b":1})"}},
      {nullptr, {true, "null"}},
      {std::unexpected(nlohmann::json("no such thing")), {false, R"("no such thing")"}},
  };
  for (const auto& [answer, expected] : cases) {
    // An empty optional tells "no answer was sent" apart from an answer with ok false. The check
    // after dispatch requires the answer to have arrived by the time it returns.
    std::optional<SentAnswer> sent;
    auto call = call_of("get_dashboard_snapshot", nlohmann::json::object());
    call.responder = shell::Responder([&sent](bool ok, std::string text) {
      sent = SentAnswer{ok, std::move(text)};
    });
    const CommandTable table({CommandEntry{
        .name = "get_dashboard_snapshot",
        .body = MainThreadBody([&answer](const shell::Invocation&) { return answer; })}});
    ASSERT_TRUE(table.dispatch(std::move(call)));
    ASSERT_TRUE(sent.has_value()) << expected.text;
    EXPECT_EQ(sent->ok, expected.ok) << expected.text;
    EXPECT_EQ(sent->text, expected.text);
  }
}

TEST(ProgramCommands, NamesWithoutABodyAreLeftToTheShell) {
  EXPECT_FALSE(dispatch_command(call_of("no_such_command", nlohmann::json::object())));
  EXPECT_FALSE(dispatch_command(call_of("Quit_App", nlohmann::json::object())));
}

}  // namespace
}  // namespace pelmoranth::app

namespace pelmoranth::app {
namespace {

// The bridge's cap on a call's arguments must let the largest call the pages make through: the
// inputs with an 8 MB reference image written as a list of numbers, every byte at its longest.
TEST(PageCallLimits, TheLargestCharacterInputsFitUnderTheArgumentsCap) {
  constexpr std::size_t largest_reference = std::size_t{8} * 1024 * 1024;
  const records::CharacterGenerationInput input{
      .prompt = std::string(4000, 'p'),
      .reference_bytes = std::vector<std::uint8_t>(largest_reference, 255),
      .reference_content_type = "image/png",
      .rights_confirmed = true};
  const auto written = json::write_json(input);
  ASSERT_TRUE(written);
  const auto arguments =
      R"({"characterId":"00000000-0000-4000-8000-000000000000","input":)" + *written + "}";
  // 8388608 bytes give more than 33554432 characters. This lower bound shows that the bytes really
  // were written as a number list; a shorter encoding would make the check against the cap
  // meaningless.
  EXPECT_GT(arguments.size(), 4 * largest_reference);
  EXPECT_LT(arguments.size(), config::page_call_arguments_cap);
}

}  // namespace
}  // namespace pelmoranth::app
