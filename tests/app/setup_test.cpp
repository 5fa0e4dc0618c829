#include "app/setup.hpp"

#include <gtest/gtest.h>

#include "engine_support/engine_harness.hpp"

namespace pelmoranth::app {
namespace {

TEST(ReminderPanelSetup, AFailureIsShownOnceAndStartUpGoesOn) {
  engine_support::EngineHarness engine({.wire_panel = false});
  engine.registry->manage(engine.panel);
  engine.window->fail("ensure", "no display is open");
  report_reminder_panel_setup_warning(engine.app(), *engine.state, *engine.panel);
  const std::string warning =
      "reminder panel setup failed: failed to create reminder panel: no display is open";
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning, warning);
  const auto shown = engine.events->events_named("application-warning");
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown.front().payload_json, "\"" + warning + "\"");
  EXPECT_EQ(shown.front().target, runtime::to_window("main"));
}

TEST(ReminderPanelSetup, APreparedPanelWarnsOfNothing) {
  engine_support::EngineHarness engine({.wire_panel = false});
  engine.registry->manage(engine.panel);
  report_reminder_panel_setup_warning(engine.app(), *engine.state, *engine.panel);
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning, std::nullopt);
  EXPECT_EQ(engine.window->calls(), (std::vector<std::string>{"ensure", "hide"}));
}

}  // namespace
}  // namespace pelmoranth::app
