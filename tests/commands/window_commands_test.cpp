/*
 * Checks how the window commands turn the shell's results into answers, and how an application
 * warning is recorded and emitted. The fake window logs its calls in order and fails those listed
 * in its failures map. The lower functions return plain error text, which the commands put under
 * the code "window" with a context of their own. The warning tests use the engine harness instead
 * and compare the dashboard snapshot with the emitted events.
 */
#include "commands/commands.hpp"

#include "support/engine/command_fakes.hpp"
#include "support/engine/engine_harness.hpp"

#include <gtest/gtest.h>

namespace pelmoranth::commands {
namespace {

using test_support::engine::FakeMainWindow;

TEST(ShowAndFocus, ShowsThenFocuses) {
  FakeMainWindow window;
  EXPECT_TRUE(show_and_focus_window(window));
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus"}));
}

// A missing window is noticed before any call is made, so its log stays empty. A failed show is
// logged itself but ends the sequence, which is why that log holds "show" alone.
TEST(ShowAndFocus, FailuresNameTheirStepAndAFailedShowTriesNoFocus) {
  FakeMainWindow missing;
  missing.available = false;
  EXPECT_EQ(show_and_focus_window(missing).error().text(), "main window is not available");
  EXPECT_TRUE(missing.calls.empty());

  FakeMainWindow unshowable;
  // The key is the logged name of the call, and the value is the text that follows the step's own
  // message.
  unshowable.failures["show"] = "no display";
  EXPECT_EQ(show_and_focus_window(unshowable).error().text(),
            "failed to show main window: no display");
  EXPECT_EQ(unshowable.calls, (std::vector<std::string>{"show"}));

  FakeMainWindow unfocusable;
  unfocusable.failures["focus"] = "refused";
  EXPECT_EQ(show_and_focus_window(unfocusable).error().text(),
            "failed to focus main window: refused");
}

TEST(HideOrReport, HidesOrNamesTheFailure) {
  FakeMainWindow missing;
  missing.available = false;
  EXPECT_EQ(hide_available_window(missing).error().text(), "main window is not available");
  FakeMainWindow window;
  EXPECT_TRUE(hide_available_window(window));
  // The log is compared before the failing hide, because a failed call would add an entry too.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"hide"}));
  window.failures["hide"] = "gone";
  EXPECT_EQ(hide_available_window(window).error().text(), "failed to hide main window: gone");
}

TEST(WindowCommands, AnswerNullOrTheirContextAroundTheShellsText) {
  FakeMainWindow window;
  EXPECT_TRUE(hide_main_window(window).has_value());
  EXPECT_TRUE(show_main_window(window).has_value());
  EXPECT_TRUE(quit_app(window).has_value());
  // The log runs on across the three commands, and showing adds two entries, "show" and "focus".
  EXPECT_EQ(window.calls, (std::vector<std::string>{"hide", "show", "focus", "quit"}));

  window.available = false;
  // Quitting answers with its own failure although the window is missing as well, so it does not
  // depend on the window being available.
  window.failures["quit"] = "explicit quitting state is not managed";
  EXPECT_EQ(hide_main_window(window).error(),
            (CommandError{"window", "failed to hide main window: main window is not available"}));
  EXPECT_EQ(show_main_window(window).error(),
            (CommandError{"window", "failed to show main window: main window is not available"}));
  EXPECT_EQ(quit_app(window).error(),
            (CommandError{"window",
                          "failed to quit application: explicit quitting state is not managed"}));
}

// The step a command is named for says so once; another step's failure follows the context.
TEST(WindowCommands, AFailedStepIsNamedOnce) {
  FakeMainWindow window;
  window.failures = {{"show", "no display"}, {"hide", "no display"}};
  // The show step's own text already reads "failed to show main window: no display"; putting the
  // command's context before it would say the same words twice.
  EXPECT_EQ(show_main_window(window).error(),
            (CommandError{"window", "failed to show main window: no display"}));
  EXPECT_EQ(hide_main_window(window).error(),
            (CommandError{"window", "failed to hide main window: no display"}));

  // Assigning replaces the whole map, so show works again and only focus fails. That step has
  // another name, so both prefixes stay.
  window.failures = {{"focus", "refused"}};
  EXPECT_EQ(show_main_window(window).error().message,
            "failed to show main window: failed to focus main window: refused");
}

// Recording goes line by line: "second" is already a line of the stored text, so the second report
// adds nothing to it. The event is still sent both times with the text as it was given.
TEST(ReportApplicationWarning, RecordsNewLinesOnceAndAlwaysEmitsTheWholeText) {
  test_support::engine::EngineHarness engine;
  report_application_warning(*engine.commands, "first\nsecond");
  report_application_warning(*engine.commands, "second");
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning, "first\nsecond");
  const auto emitted = engine.events->events_named("application-warning");
  ASSERT_EQ(emitted.size(), 2U);
  // The raw literal holds a backslash and an n, the JSON escape, whereas the snapshot above holds
  // a real line break.
  EXPECT_EQ(emitted[0].payload_json, R"("first\nsecond")");
  EXPECT_EQ(emitted[1].payload_json, R"("second")");
  EXPECT_EQ(emitted[0].target, runtime::to_window("main"));
}

TEST(ReportApplicationWarning, FailedEmitIsRecordedWithItsContextTwice) {
  test_support::engine::EngineHarness engine;
  engine.events->fail_event("application-warning", "main webview is gone");
  ::testing::internal::CaptureStderr();
  report_application_warning(*engine.commands, "launch entry missing");
  // The failed emit ends up in the recorded warning, below the original text, and leaves nothing
  // on standard error.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The doubled prefix belongs to the expected text; a change that drops one of the two fails
  // here.
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning,
            "launch entry missing\nfailed to emit application warning: failed to emit application "
            "warning: main webview is gone");
}

}  // namespace
}  // namespace pelmoranth::commands
