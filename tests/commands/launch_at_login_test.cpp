/*
 * Checks that switching launch at login keeps the system's entry and the stored setting in step,
 * whatever fails on the way. The tests script a backend failure or a failing settings write, run
 * the command, and then compare its result with the backend's entry, the stored setting and the
 * dashboard warning. A backend failure comes back under the code launch_at_login, a failed
 * settings write under storage.
 */
#include "commands/launch_at_login.hpp"

#include "support/engine/command_fakes.hpp"
#include "support/engine/engine_harness.hpp"

#include <gtest/gtest.h>

namespace pelmoranth::commands {
namespace {

class LaunchAtLogin : public ::testing::Test {
 protected:
  test_support::engine::EngineHarness engine;
  std::shared_ptr<test_support::engine::FakeLaunchAtLogin> backend =
      std::make_shared<test_support::engine::FakeLaunchAtLogin>();

  // Runs the command to its result on the harness, so stored() and warning() can be read straight
  // afterwards.
  SnapshotResult set(bool enabled) {
    return engine.run(set_launch_at_login(engine.commands, backend, enabled));
  }
  bool stored() { return engine.state->read_dashboard_snapshot().settings.launch_at_login; }
  std::optional<std::string> warning() { return engine.state->read_dashboard_snapshot().warning; }
};

TEST_F(LaunchAtLogin, EnablingSwitchesTheEntryAndTheSetting) {
  // The entry is already on, yet enable is still expected after the query: the prior state is
  // there for a rollback, not for skipping the work.
  backend->entry = true;
  const auto snapshot = set(true).value();
  EXPECT_TRUE(snapshot.settings.launch_at_login);
  EXPECT_TRUE(backend->entry);
  EXPECT_EQ(backend->calls, (std::vector<std::string>{"query", "enable"}));
  EXPECT_EQ(get_launch_at_login(*backend).value(), true);
}

TEST_F(LaunchAtLogin, FailedEnableStoresOffAndWarns) {
  backend->enable_failure = "autostart folder is read-only";
  const auto failed = set(true);
  // The warning carries this text alone, while the returned error puts "failed to update Launch at
  // Login: " in front of it.
  const std::string detail = "failed to enable Launch at Login: autostart folder is read-only";
  EXPECT_EQ(failed.error(),
            (CommandError{"launch_at_login", "failed to update Launch at Login: " + detail}));
  EXPECT_FALSE(stored());
  EXPECT_EQ(warning(), detail);
  EXPECT_EQ(engine.events->events_named("application-warning").size(), 1U);
}

TEST_F(LaunchAtLogin, FailedDisableNamesDisable) {
  backend->disable_failure = "busy";
  EXPECT_EQ(set(false).error().message,
            "failed to update Launch at Login: failed to disable Launch at Login: busy");
  EXPECT_FALSE(stored());
}

TEST_F(LaunchAtLogin, FailedQueryRemovesTheEntry) {
  // With the query failing, the command cannot know what to restore. It turns the entry off and
  // stores off, even though the entry was on and the request was to enable.
  backend->entry = true;
  backend->query_failure = "cannot read the autostart folder";
  EXPECT_EQ(set(true).error().message,
            "failed to update Launch at Login: failed to read prior Launch at Login state: cannot "
            "read the autostart folder");
  EXPECT_FALSE(backend->entry);
  EXPECT_FALSE(stored());
  // The query still fails here. A plain read has its own wording, without "prior", and only one
  // prefix.
  EXPECT_EQ(
      get_launch_at_login(*backend).error(),
      (CommandError{"launch_at_login",
                    "failed to read Launch at Login state: cannot read the autostart folder"}));
}

// The three failures are joined by semicolons in the order they happened: query, disable, save.
// None of them hides an earlier one.
TEST_F(LaunchAtLogin, FailedQueryAndDisableAndSaveAreAllNamed) {
  backend->query_failure = "q";
  backend->disable_failure = "d";
  engine.files->fail_replacing("settings.json");
  EXPECT_EQ(set(true).error().message,
            "failed to update Launch at Login: failed to read prior Launch at Login state: q; "
            "failed to disable Launch at "
            "Login after lookup failure: d; failed to persist Launch at Login as disabled: failed "
            "to save Launch at Login "
            "setting: failed to save settings");
}

TEST_F(LaunchAtLogin, UnsavableSettingPutsTheEntryBackWithoutAWarning) {
  engine.files->fail_replacing("settings.json");
  const auto failed = set(true);
  EXPECT_EQ(
      failed.error(),
      (CommandError{"storage", "failed to save Launch at Login setting: failed to save settings"}));
  EXPECT_FALSE(backend->entry);
  // The query found the entry off, so once the save fails the enable is undone by a disable. A
  // rollback that works leaves no warning.
  EXPECT_EQ(backend->calls, (std::vector<std::string>{"query", "enable", "disable"}));
  EXPECT_EQ(warning(), std::nullopt);
}

TEST_F(LaunchAtLogin, FailedRollbackIsAWarning) {
  engine.files->fail_replacing("settings.json");
  // The request is an enable, so disable is reached only as the rollback. Its failure goes to the
  // warning, with the save failure in brackets, and the returned code stays storage.
  backend->disable_failure = "stuck";
  EXPECT_EQ(set(true).error().code, "storage");
  EXPECT_EQ(warning(),
            "failed to roll back Launch at Login after settings persistence failure (failed to "
            "save Launch at Login "
            "setting: failed to save settings): stuck");
}

// An enable that puts the entry in place and still reports a failure (a flush that failed after
// the rename): the setting follows the system, not the request's failure.
class HalfDoneEnable final : public LaunchAtLoginBackend {
 public:
  // The query answers from this field, so a query made after the failed enable sees true.
  bool entry = false;
  std::expected<bool, std::string> query_launch_at_login() override { return entry; }
  std::expected<void, std::string> enable_launch_at_login() override {
    entry = true;
    return std::unexpected(std::string("the folder could not be flushed"));
  }
  // Fails every time, so an entry that enable has put in place stays there.
  std::expected<void, std::string> disable_launch_at_login() override {
    return std::unexpected(std::string("busy"));
  }
};

TEST_F(LaunchAtLogin, AfterAFailedChangeTheSettingFollowsTheEntry) {
  auto half_done = std::make_shared<HalfDoneEnable>();
  const auto failed = engine.run(set_launch_at_login(engine.commands, half_done, true));
  EXPECT_EQ(failed.error().message,
            "failed to update Launch at Login: failed to enable Launch at Login: the folder could "
            "not be flushed");
  EXPECT_TRUE(half_done->entry);
  // The enable reported a failure, but the entry exists, so on is stored. In
  // FailedEnableStoresOffAndWarns the same kind of failure ends with off.
  EXPECT_TRUE(stored()) << "the setting says what the system has";
  EXPECT_EQ(warning(), "failed to enable Launch at Login: the folder could not be flushed");
}

}  // namespace
}  // namespace pelmoranth::commands
