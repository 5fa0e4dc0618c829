/*
 * Checks how start-up deals with two failures: a reminder panel that cannot be prepared only
 * leaves a warning, while application state that cannot be read is returned as an error. The panel
 * tests script the engine's fake window and events, then look at the recorded warning, the emitted
 * events and standard error. The state test uses a real folder on disk.
 */
#include "app/setup.hpp"

#include <gtest/gtest.h>

#include "support/engine/engine_harness.hpp"
#include "support/files/temporary_directory.hpp"

namespace pelmoranth::app {
namespace {

TEST(ReminderPanelSetup, AFailureIsShownOnceAndStartUpGoesOn) {
  test_support::engine::EngineHarness engine({.wire_panel = false});
  engine.registry->manage(engine.panel);
  // The scripted reason comes back at the end of the warning, behind a prefix from each layer it
  // passed through.
  engine.window->fail("ensure", "no display is open");
  report_reminder_panel_setup_warning(*engine.events, *engine.state, *engine.panel);
  const std::string warning =
      "reminder panel setup failed: failed to create reminder panel: no display is open";
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning, warning);
  const auto shown = engine.events->events_named("application-warning");
  ASSERT_EQ(shown.size(), 1U);
  // The payload is a JSON string, hence the added quotes; this text holds nothing that needs
  // escaping.
  EXPECT_EQ(shown.front().payload_json, "\"" + warning + "\"");
  EXPECT_EQ(shown.front().target, runtime::to_window("main"));
}

TEST(ReminderPanelSetup, APreparedPanelWarnsOfNothing) {
  test_support::engine::EngineHarness engine({.wire_panel = false});
  engine.registry->manage(engine.panel);
  report_reminder_panel_setup_warning(*engine.events, *engine.state, *engine.panel);
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning, std::nullopt);
  // Preparing the panel creates its window and then hides it, so nothing shows before a reminder
  // is due.
  EXPECT_EQ(engine.window->calls(), (std::vector<std::string>{"ensure", "hide"}));
}

TEST(ReminderPanelSetup, AWarningThatCannotBeShownIsOneLineOnStandardError) {
  test_support::engine::EngineHarness engine({.wire_panel = false});
  engine.registry->manage(engine.panel);
  engine.window->fail("ensure", "no display is open");
  // Now both the panel and the event that would report it fail, which leaves standard error as the
  // outlet.
  engine.events->fail_event("application-warning", "the main window is gone");
  ::testing::internal::CaptureStderr();
  report_reminder_panel_setup_warning(*engine.events, *engine.state, *engine.panel);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "failed to emit reminder panel setup warning: the main window is gone\n");
  // The warning is still recorded in the state, so a dashboard snapshot carries it even though the
  // event was lost.
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning,
            "reminder panel setup failed: failed to create reminder panel: no display is open");
}

TEST(LoadStartupState, AnUnreadableFileEndsStartUpWithItsReasonKeptBesideTheText) {
  const test_support::files::TemporaryDirectory data;
  // A folder under the file's name cannot be read as a file, even by root, whom permission bits
  // would not stop.
  std::filesystem::create_directory(data / "logs.json");
  const auto loaded =
      load_startup_state("0.1.6", data.path(), std::make_shared<runtime::SystemClock>());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text, "failed to load application state");
  ASSERT_TRUE(loaded.error().cause);
  EXPECT_NE(loaded.error().cause->find((data / "logs.json").string()), std::string::npos)
      << *loaded.error().cause;
  EXPECT_EQ(loaded.error().full_text(), loaded.error().text + ": " + *loaded.error().cause);
}

}  // namespace
}  // namespace pelmoranth::app
