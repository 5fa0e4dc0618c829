/*
 * Checks when a state notification reaches the dashboard window and the tray. Each test changes
 * the engine's state, calls state_changed by hand and counts the recorded dashboard events and
 * menu texts. An empty answer means that nothing failed; otherwise it lists the failures, which
 * also end up as the warning in the dashboard snapshot. A delivery that failed is tried again at
 * the next notification, even without a change.
 */
#include "tray/dashboard_sync.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/engine/engine_harness.hpp"
#include "tray_fakes.hpp"

namespace pelmoranth::tray {
namespace {

class Synchroniser : public ::testing::Test {
 protected:
  explicit Synchroniser(test_support::engine::HarnessOptions options = {})
      : engine(std::move(options)) {
    // The synchroniser was built while the tray menu was still empty. It shares the menu object,
    // so items attached now are found at the next notification.
    menu.attach_to(*tray_menu);
  }

  test_support::engine::EngineHarness engine;
  test_support::tray::RecordingMenu menu;
  std::shared_ptr<TrayMenu> tray_menu = std::make_shared<TrayMenu>();
  std::shared_ptr<DashboardSynchroniser> sync =
      new_dashboard_synchroniser(engine.events, engine.state, tray_menu);

  std::size_t emits() const { return engine.events->events_named("dashboard-changed").size(); }
  std::size_t refreshes() const { return menu.count->texts().size(); }
};

TEST_F(Synchroniser, SecondNotificationWithoutChangeDoesNothing) {
  // The first notification has nothing to compare with and delivers; the second finds the same
  // state and stays quiet.
  EXPECT_TRUE(sync->state_changed().empty());
  EXPECT_TRUE(sync->state_changed().empty());
  EXPECT_EQ(emits(), 1U);
  EXPECT_EQ(refreshes(), 1U);
  const auto event = engine.events->events_named("dashboard-changed").front();
  EXPECT_EQ(event.target, runtime::to_window("main"));
  EXPECT_EQ(event.payload_json, json::write_json(engine.state->read_dashboard_snapshot()).value());
}

TEST_F(Synchroniser, EachSingleChangeDeliversOnce) {
  auto other_settings = test_support::engine::onboarded_settings();
  other_settings.character_size = records::CharacterSize::Small;
  // The order matters: the steps share one state, and the resume needs the pause before it in
  // order to change anything.
  const std::vector<std::pair<const char*, std::function<void()>>> changes{
      {"a new log",
       [&] { ASSERT_TRUE(engine.state->append_squat_log(records::SquatLogSource::Manual)); }},
      {"a changed setting",
       [&] { ASSERT_TRUE(engine.state->save_settings_state(other_settings)); }},
      {"a new warning", [&] { engine.state->record_warning("something to show"); }},
      {"a pause", [&] { ASSERT_TRUE(engine.state->pause_state_until_tomorrow()); }},
      {"a resume", [&] { ASSERT_TRUE(engine.state->clear_pause()); }},
      {"a reminder becoming visible", [&] { (void)engine.state->start_preview_reminder(); }},
  };
  ASSERT_TRUE(sync->state_changed().empty());
  // The delivery just made counts as one, so after the six changes both counters stand at 7.
  std::size_t expected = 1;
  for (const auto& [what, change] : changes) {
    change();
    EXPECT_TRUE(sync->state_changed().empty()) << what;
    // The repeat must add nothing; otherwise the counters would run ahead of the expected number.
    EXPECT_TRUE(sync->state_changed().empty()) << what;
    ++expected;
    EXPECT_EQ(emits(), expected) << what;
    EXPECT_EQ(refreshes(), expected) << what;
  }
  EXPECT_EQ(menu.count->texts().back(), "1 snack today");
}

TEST_F(Synchroniser, TheStatusLineFollowsTheNextReminder) {
  ASSERT_TRUE(sync->state_changed().empty());
  ASSERT_TRUE(engine.state->pause_state_until_tomorrow());
  ASSERT_TRUE(sync->state_changed().empty());
  EXPECT_EQ(menu.status->texts().back(), "Paused until tomorrow");
  EXPECT_EQ(menu.pause->texts().back(), "Resume reminders");
}

class SynchroniserAtMidnight : public Synchroniser {
 protected:
  // A Saturday: the next reminder is Monday's first slot on both sides of midnight.
  SynchroniserAtMidnight() : Synchroniser({.state = {.local_start = "2026-03-07T23:59:50"}}) {}
};

TEST_F(SynchroniserAtMidnight, ANewLocalDateDeliversOnce) {
  ASSERT_TRUE(sync->state_changed().empty());
  const auto before = engine.state->read_dashboard_snapshot();
  // From 23:59:50 to 00:00:10 on Sunday.
  engine.runtime->advance(std::chrono::seconds(20));
  ASSERT_EQ(engine.state->read_dashboard_snapshot(), before) << "nothing but the date may differ";
  EXPECT_TRUE(sync->state_changed().empty());
  EXPECT_TRUE(sync->state_changed().empty());
  // One delivery before midnight and one after it. The snapshots are equal, so the date alone must
  // have caused the second.
  EXPECT_EQ(emits(), 2U);
  EXPECT_EQ(refreshes(), 2U);
}

// Before the tray is built, the synchroniser has no items to set.
TEST_F(Synchroniser, MissingTrayStateWarnsAndDeliversAgainEachTime) {
  // Replaces the fixture's synchroniser with one whose menu never gets items.
  sync = new_dashboard_synchroniser(engine.events, engine.state, std::make_shared<TrayMenu>());
  const std::string warning =
      "post-commit application update warning: tray refresh failed: tray menu state is not managed";
  EXPECT_EQ(sync->state_changed(),
            std::vector<std::string>{"tray refresh failed: tray menu state is not managed"});
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning, warning);
  // By now the warning is in the snapshot and no longer changes it, so the third emit can only
  // come from the failed refresh being retried.
  sync->state_changed();
  sync->state_changed();
  EXPECT_EQ(emits(), 3U);
  EXPECT_EQ(engine.state->read_dashboard_snapshot().warning, warning)
      << "the same text is recorded once";
}

TEST_F(Synchroniser, BothFailuresJoinInOneWarning) {
  // Both sides fail at once: a failed event must not keep the tray refresh from being tried and
  // reported.
  engine.events->fail_event("dashboard-changed", "no window is labelled \"main\"");
  menu.count->failure = "the menu is gone";
  EXPECT_EQ(sync->state_changed(),
            (std::vector<std::string>{
                R"(dashboard event notification failed: no window is labelled "main")",
                "tray refresh failed: the menu is gone"}));
  EXPECT_EQ(
      engine.state->read_dashboard_snapshot().warning,
      R"(post-commit application update warning: dashboard event notification failed: no window is labelled )"
      R"("main"; tray refresh failed: the menu is gone)");

  engine.events->fail_event("dashboard-changed", std::nullopt);
  menu.count->failure.reset();
  // With both causes gone, the first call makes up for the failed delivery and the second finds
  // nothing to do.
  EXPECT_TRUE(sync->state_changed().empty());
  EXPECT_TRUE(sync->state_changed().empty());
  EXPECT_EQ(refreshes(), 1U);
}

}  // namespace
}  // namespace pelmoranth::tray
