/*
 * Runs the replacement and the recovery of a store file on real files in a temporary folder. A
 * write builds ".tmp" first and, when a file already exists, moves it to ".previous" before the
 * new one takes its place; recovery settles whatever an interrupted write left. Hooks handed to
 * CharacterFolder watch the changes, make one fail or end the process there. The rule under test
 * is that the store is wholly old or wholly new afterwards.
 */
#include "store_files.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>

#include "support/packages/folder_faults.hpp"
#include "support/packages/package_builder.hpp"

namespace pelmoranth::character::library {
namespace {

namespace fs = std::filesystem;
using test_support::packages::CountingHook;
using test_support::packages::TempDir;
using test_support::packages::to_bytes;
using test_support::packages::write_file;

class StoreFilesTest : public ::testing::Test {
 protected:
  TempDir temp;
  // Built from temp, so it has to stay declared after it: members are initialised in declaration
  // order.
  fs::path root = temp.path();

  std::optional<std::string> content(std::string_view name) const {
    return test_support::packages::read_text_file(root / name);
  }
};

TEST_F(StoreFilesTest, RecoveryKeepsTheNewestCompleteFileInEveryCombination) {
  // Which of target, ".tmp" and ".previous" exist before the library opens.
  for (int present = 0; present < 8; ++present) {
    const bool target = (present & 1) != 0;
    const bool tmp = (present & 2) != 0;
    const bool previous = (present & 4) != 0;
    for (const auto* name : {"library.json", "library.json.tmp", "library.json.previous"})
      fs::remove(root / name);
    if (target) write_file(root / "library.json", "target");
    if (tmp) write_file(root / "library.json.tmp", "tmp");
    if (previous) write_file(root / "library.json.previous", "previous");

    ASSERT_TRUE(recover_store_file(CharacterFolder(root), library_file)) << present;

    // A lone ".tmp" is not promoted, since nothing shows that it was written to its end. So
    // present == 2 leaves no file at all, and present == 6 gives "previous".
    std::optional<std::string> expected;
    if (target) {
      expected = "target";
    } else if (previous) {
      expected = "previous";  // the write died between its two renames
    }
    EXPECT_EQ(content("library.json"), expected) << present;
    EXPECT_FALSE(fs::exists(root / "library.json.tmp")) << present;
    EXPECT_FALSE(fs::exists(root / "library.json.previous")) << present;
  }
}

TEST_F(StoreFilesTest, RecoveryRefusesALinkOrFolderInPlaceOfAStoreFile) {
  fs::create_directory(root / "library.json");
  EXPECT_TRUE(
      recover_store_file(CharacterFolder(root), library_file).error().is_invalid("unsafe file"));
  // Cleared so that the link below is the sole reason for the second refusal.
  fs::remove(root / "library.json");
  write_file(temp.path() / "elsewhere", "x");
  // The link leads to an ordinary file, so the refusal shows that the link itself is examined, not
  // what it points to.
  fs::create_symlink(temp.path() / "elsewhere", root / "library.json.previous");
  EXPECT_TRUE(
      recover_store_file(CharacterFolder(root), library_file).error().is_invalid("unsafe file"));
}

TEST_F(StoreFilesTest, AReplacingWriteClearsALeftoverTmpFileButNotAFolder) {
  write_file(root / "library.json", "old");
  write_file(root / "library.json.tmp", "stale");
  const auto bytes = to_bytes("new");
  ASSERT_TRUE(replace_store_file(CharacterFolder(root), library_file, bytes));
  EXPECT_EQ(content("library.json"), "new");
  EXPECT_FALSE(fs::exists(root / "library.json.previous"));

  fs::create_directory(root / "library.json.tmp");
  EXPECT_TRUE(replace_store_file(CharacterFolder(root), library_file, bytes)
                  .error()
                  .is_invalid("transaction file"));
  EXPECT_EQ(content("library.json"), "new");
}

// Records every change, so a test can see that a first save never makes a ".previous" file.
class NameWatchingHook : public MutationHook {
 public:
  explicit NameWatchingHook(fs::path root) : root_(std::move(root)) {}
  // Called ahead of a change, so it sees the result of the changes before it; the state after the
  // last one is left to the test. The empty error code lets the change go ahead.
  std::error_code before(Mutation) override {
    saw_previous = saw_previous || fs::exists(root_ / "library.json.previous");
    return {};
  }
  bool saw_previous = false;

 private:
  fs::path root_;
};

TEST_F(StoreFilesTest, AFirstSaveNeverCreatesAPreviousFile) {
  auto hook = std::make_shared<NameWatchingHook>(root);
  ASSERT_TRUE(replace_store_file(CharacterFolder(root, hook), library_file, to_bytes("first")));
  EXPECT_FALSE(hook->saw_previous);
  EXPECT_FALSE(fs::exists(root / "library.json.previous"));
  EXPECT_EQ(content("library.json"), "first");
}

TEST_F(StoreFilesTest, AFailedWriteLeavesTheOldFileAtEveryStep) {
  for (int fail_at = 1;; ++fail_at) {
    write_file(root / "library.json", "old");
    auto hook = std::make_shared<CountingHook>();
    hook->fail_at = fail_at;
    const auto written =
        replace_store_file(CharacterFolder(root, hook), library_file, to_bytes("new"));
    // Success is accepted as long as the new content is in place, which covers the last pass,
    // where the fault is not reached.
    if (written) {
      EXPECT_EQ(content("library.json"), "new");
    } else {
      // An ordinary failure reports Io. A rollback that fails as well has its own error, shown in
      // the next test.
      EXPECT_EQ(written.error().kind(), CharacterLibraryError::Kind::Io) << written.error().debug();
      EXPECT_EQ(content("library.json"), "old") << fail_at;
    }
    // Fewer calls than fail_at means the fault did not fire. If a write makes N changes, the pass
    // with N + 1 ends the loop.
    if (hook->calls < fail_at) break;  // every change has had its turn to fail
  }
}

TEST_F(StoreFilesTest, AFailedRollbackIsReportedAsSuch) {
  write_file(root / "library.json", "old");
  auto hook = std::make_shared<CountingHook>();
  hook->fail_at = 5;  // create, write, sync, rename to ".previous", then the rename into place
  // The faults must go on past the fifth change so that moving ".previous" back fails too. A
  // single fault there would be rolled back and leave "old" in place.
  hook->fail_count = 100;
  const auto written =
      replace_store_file(CharacterFolder(root, hook), library_file, to_bytes("new"));
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is_invalid("metadata transaction rollback"))
      << written.error().debug();
  // What the next opening will find and restore.
  EXPECT_EQ(content("library.json.previous"), "old");
  ASSERT_TRUE(recover_store_file(CharacterFolder(root), library_file));
  EXPECT_EQ(content("library.json"), "old");
}

TEST_F(StoreFilesTest, ACrashAtAnyStepLeavesTheOldOrTheNewFileAfterRecovery) {
  for (const bool existed : {false, true}) {
    for (int crash_at = 1;; ++crash_at) {
      for (const auto* name : {"library.json", "library.json.tmp", "library.json.previous"})
        fs::remove(root / name);
      if (existed) write_file(root / "library.json", "old");
      // The hook ends the process at the chosen change, so the write runs in a child and the
      // parent recovers what it left.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        auto hook = std::make_shared<CountingHook>();
        hook->crash_at = crash_at;
        const bool ok =
            replace_store_file(CharacterFolder(root, hook), library_file, to_bytes("new"))
                .has_value();
        ::_exit(ok ? 3 : 4);  // 3 and 4: the write ran to its end without crashing
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      // This folder has no hook, so the recovery itself runs without interruption.
      ASSERT_TRUE(recover_store_file(CharacterFolder(root), library_file));
      const auto after = content("library.json");
      if (existed) {
        EXPECT_TRUE(after == "old" || after == "new") << crash_at;
      } else {
        // With no earlier file, an interrupted first write may leave nothing, but not a partial
        // file.
        EXPECT_TRUE(!after || after == "new") << crash_at;
      }
      EXPECT_FALSE(fs::exists(root / "library.json.tmp"));
      EXPECT_FALSE(fs::exists(root / "library.json.previous"));
      // The write finished before reaching crash_at, so the steps have been covered and the loop
      // can end.
      if (WEXITSTATUS(status) == 3) {
        EXPECT_EQ(after, "new");
        break;
      }
    }
  }
}

}  // namespace
}  // namespace pelmoranth::character::library
