#include "commands/commands.hpp"

#include "support/engine/engine_harness.hpp"

#include <gtest/gtest.h>

namespace pelmoranth::commands {
namespace {

class FakeMainWindow final : public MainWindowControl {
 public:
  std::optional<std::string> failure;
  std::vector<std::string> calls;

  std::expected<void, std::string> hide_main_window() override { return answer("hide"); }
  std::expected<void, std::string> show_main_window() override { return answer("show"); }
  std::expected<void, std::string> quit_application() override { return answer("quit"); }

 private:
  std::expected<void, std::string> answer(std::string call) {
    calls.push_back(std::move(call));
    if (failure) {
      return std::unexpected(*failure);
    }
    return {};
  }
};

TEST(WindowCommands, AnswerNullOrTheirContextAroundTheShellsText) {
  FakeMainWindow window;
  EXPECT_TRUE(hide_main_window(window).has_value());
  EXPECT_TRUE(show_main_window(window).has_value());
  EXPECT_TRUE(quit_app(window).has_value());
  EXPECT_EQ(window.calls, (std::vector<std::string>{"hide", "show", "quit"}));

  window.failure = "main window is not available";
  EXPECT_EQ(hide_main_window(window).error(),
            (CommandError{"window", "failed to hide main window: main window is not available"}));
  EXPECT_EQ(show_main_window(window).error().message,
            "failed to show main window: main window is not available");
  EXPECT_EQ(quit_app(window).error().message,
            "failed to quit application: main window is not available");
}

TEST(ReportApplicationWarning, RecordsNewLinesOnceAndAlwaysEmitsTheWholeText) {
  engine_support::EngineHarness engine;
  report_application_warning(*engine.commands, "first\nsecond");
  report_application_warning(*engine.commands, "second");
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning, "first\nsecond");
  const auto emitted = engine.events->events_named("application-warning");
  ASSERT_EQ(emitted.size(), 2U);
  EXPECT_EQ(emitted[0].payload_json, R"("first\nsecond")");
  EXPECT_EQ(emitted[1].payload_json, R"("second")");
  EXPECT_EQ(emitted[0].target, runtime::to_window("main"));
}

TEST(ReportApplicationWarning, FailedEmitIsRecordedWithItsContextTwice) {
  engine_support::EngineHarness engine;
  engine.events->fail_event("application-warning", "main webview is gone");
  report_application_warning(*engine.commands, "launch entry missing");
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning,
            "launch entry missing\nfailed to emit application warning: failed to emit application "
            "warning: main webview is gone");
}

}  // namespace
}  // namespace pelmoranth::commands
