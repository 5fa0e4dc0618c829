/*
 * Checks the desktop entry that starts the program at login, from the quoting of its command line
 * to a real launch through GIO. The fixture puts a shell script at a path with spaces, quotes and
 * a percent sign, and switches the entry on and off through the application's command. After
 * successes and after failures provoked on the file system, the tests compare the stored setting,
 * the entry on disk and the backend's answer.
 */
#include "shell/login_entry.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "app/launch_at_login.hpp"
#include "commands/launch_at_login.hpp"
#include "support/engine/engine_harness.hpp"

namespace pelmoranth::app {
namespace {

using test_support::engine::read_text;
using test_support::engine::write_text;

TEST(DesktopExec, QuotesByTheDesktopEntryRules) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/usr/bin/pelmoranth", "/usr/bin/pelmoranth --autostart"},
      {"/home/a b/pelmoranth", R"("/home/a b/pelmoranth" --autostart)"},
      {R"(/opt/say "hi"/p)", R"("/opt/say \"hi\"/p" --autostart)"},
      {"/opt/100%/p", "env /opt/100%%/p --autostart"},
      {R"(/opt/$HOME`x`\y/p)", R"("/opt/\$HOME\`x\`\\y/p" --autostart)"},
  };
  for (const auto& [executable, exec] : cases) {
    EXPECT_EQ(shell::desktop_exec_value(executable, {"--autostart"}), exec) << executable;
  }
}

// A real executable at an awkward path, started the way a desktop session starts an autostart
// entry.
class LoginEntryOnDisk : public ::testing::Test {
 protected:
  LoginEntryOnDisk() {
    std::filesystem::create_directories(program_dir);
    // The script writes its own path and then its arguments to `heard`, one per line, because
    // printf repeats its format for each argument. The single > replaces what an earlier launch
    // left.
    write_text(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" + heard.string() + "\"\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }

  // Members are initialised in the order declared: the paths are built from the engine's
  // directory, and the backend from the paths.
  test_support::engine::EngineHarness engine;
  std::filesystem::path program_dir = engine.directory.path() / "a \"quoted\" 100% folder";
  std::filesystem::path program = program_dir / "pelmoranth";
  std::filesystem::path heard = engine.directory.path() / "heard";
  std::filesystem::path entry_file =
      engine.directory.path() / "config" / "autostart" / "com.pelmoranth.desktop.desktop";
  std::shared_ptr<LoginEntryBackend> backend = std::make_shared<LoginEntryBackend>(
      shell::LoginEntry(entry_file, program.string(), {"--autostart"}));

  commands::SnapshotResult set(bool enabled) {
    return engine.run(commands::set_launch_at_login(engine.commands, backend, enabled));
  }
  bool stored() { return engine.state->read_dashboard_snapshot().settings.launch_at_login; }
  // Meant for states in which the query succeeds; the failure test looks at the query's result
  // itself.
  bool entry_present() { return backend->query_launch_at_login().value(); }

  // Launches the entry as the session would and answers the arguments the program received.
  std::string launch_entry() {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry_file.c_str());
    EXPECT_NE(info, nullptr);
    if (info == nullptr) return {};
    GPid pid = 0;
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib would reap the child itself and the waitpid below
    // could not wait for it. The callback hands out the pid to wait for.
    const auto spawned = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
        [](GDesktopAppInfo*, GPid child, gpointer data) { *static_cast<GPid*>(data) = child; },
        &pid, &error);
    g_object_unref(info);
    EXPECT_TRUE(spawned) << (error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    int status = 0;
    // The script must have ended before `heard` is read, or the text could be missing or cut
    // short.
    waitpid(pid, &status, 0);
    return read_text(heard);
  }
};

TEST_F(LoginEntryOnDisk, EnableWritesAnEntryTheSessionStartsWithTheOneArgument) {
  EXPECT_FALSE(entry_present());
  ASSERT_TRUE(set(true));
  EXPECT_TRUE(stored());
  EXPECT_TRUE(entry_present());
  // The first line is the script's path with its quotes and percent sign intact, which shows that
  // GIO undid the quoting and doubling exactly.
  EXPECT_EQ(launch_entry(), program.string() + "\n--autostart\n");
  EXPECT_TRUE(commands::get_launch_at_login(*backend).value());

  ASSERT_TRUE(set(true)) << "enabling again rewrites the entry";
  ASSERT_TRUE(set(false));
  EXPECT_FALSE(stored());
  EXPECT_FALSE(std::filesystem::exists(entry_file));
  ASSERT_TRUE(set(false)) << "disabling without an entry is no failure";
}

TEST_F(LoginEntryOnDisk, AHiddenEntryIsNotInPlace) {
  ASSERT_TRUE(set(true));
  write_text(entry_file, read_text(entry_file) + "Hidden=true\n");
  // By the desktop entry rules, Hidden=true makes an entry count as deleted, so the query must
  // answer no although the file exists.
  EXPECT_FALSE(entry_present());
}

// Each backend step failing for real: afterwards the setting, the entry and the page agree.
TEST_F(LoginEntryOnDisk, FailuresLeaveSettingEntryAndPageInAgreement) {
  // A failed query counts as no entry in place. Clearing the events makes the next step raise a
  // warning of its own instead of passing on this one.
  const auto agree = [&](const char* what) {
    const auto entry = backend->query_launch_at_login();
    const bool in_place = entry && *entry;
    EXPECT_EQ(stored(), in_place) << what;
    const auto event = engine.events->events_named("application-warning");
    EXPECT_FALSE(event.empty()) << what;
    engine.events->clear();
  };

  // Enabling fails: a folder stands where the entry belongs.
  std::filesystem::create_directories(entry_file);
  EXPECT_EQ(set(true).error().code, "launch_at_login");
  agree("enable");

  // Disabling fails: the folder cannot be unlinked as a file, and it is no entry either.
  write_text(entry_file / "inside", "x");
  // The file inside matters: an empty folder could be removed by a call such as
  // std::filesystem::remove, and disabling would then succeed.
  EXPECT_EQ(set(false).error().code, "launch_at_login");
  agree("disable");

  // Querying fails: the autostart folder is a file.
  std::filesystem::remove_all(entry_file.parent_path());
  write_text(entry_file.parent_path(), "not a folder");
  const auto failed = set(true);
  EXPECT_TRUE(
      failed.error().message.starts_with("failed to update Launch at Login: failed to read prior "
                                         "Launch at Login state: the login entry "))
      << failed.error().message;
  // Enabling reads the prior state first, as the message shows, so a failure there must leave the
  // setting off.
  EXPECT_FALSE(stored());
}

}  // namespace
}  // namespace pelmoranth::app
