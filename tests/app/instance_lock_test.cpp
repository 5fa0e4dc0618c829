/*
 * Checks that one process at a time holds the lock on a data folder, and that taking the lock
 * leaves the folder open to its owner alone. A forked child plays the second process and talks to
 * the test over two pipes, so refusal and release are seen between real processes. The permission
 * tests work in a temporary home under a fixed umask and read the mode bits back from disk.
 * Folders reached through a link or owned by another user must keep their bits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "app/instance_lock.hpp"
#include "files/file_system.hpp"
#include "support/files/temporary_directory.hpp"

namespace pelmoranth::app {
namespace {

using test_support::files::TemporaryDirectory;

// Another process of the same user that holds the lock until told to end; it ends without
// unlocking, as a killed program would, so only the kernel releases the lock.
class OtherInstance {
 public:
  // Both pipes have to exist before the fork, so that parent and child share them. The child's
  // branch ends in _exit, which keeps it from returning into the test runner.
  explicit OtherInstance(const std::filesystem::path& data_directory) {
    if (::pipe(locked_) != 0 || ::pipe(release_) != 0) throw std::runtime_error("no pipe");
    child_ = ::fork();
    if (child_ == 0) {
      // `lock` has to stay in scope while the child waits below, since destroying it would free
      // the folder early.
      const auto lock = lock_data_directory(data_directory);
      const char answer = lock ? 'y' : 'n';
      (void)::write(locked_[1], &answer, 1);
      char ignored = 0;
      (void)::read(release_[0], &ignored, 1);
      ::_exit(0);
    }
  }
  ~OtherInstance() { end(); }

  // Blocks until the child has tried to lock, so no sleep is needed. Call it once: the byte is
  // consumed, and a second read would wait for an answer that does not come.
  bool holds_lock() {
    char answer = 0;
    return ::read(locked_[0], &answer, 1) == 1 && answer == 'y';
  }

  // Returns only after waitpid, because the kernel frees the lock when the child is gone and a
  // test may lock right afterwards. Setting child_ to -1 turns the destructor's later call into a
  // no-op, so no descriptor is closed twice.
  void end() {
    if (child_ <= 0) return;
    const char go = 'x';
    (void)::write(release_[1], &go, 1);
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
    for (const int descriptor : {locked_[0], locked_[1], release_[0], release_[1]})
      ::close(descriptor);
  }

 private:
  int locked_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t child_ = -1;
};

TEST(InstanceLock, ASecondInstanceOfTheUserIsRefusedInOneSentenceUntilTheFirstEnds) {
  const TemporaryDirectory directory;
  const auto data = directory / "com.pelmoranth.desktop";
  OtherInstance other(data);
  ASSERT_TRUE(other.holds_lock());

  const auto refused = lock_data_directory(data);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error(),
      "Pelmoranth is already running for this user in another session; close it there first.");

  other.end();
  EXPECT_TRUE(lock_data_directory(data));
}

TEST(InstanceLock, TheHolderKeepsItUntilItLetsGo) {
  const TemporaryDirectory directory;
  {
    // `held` lives only in this block; its destruction is what lets the last check succeed.
    const auto held = lock_data_directory(directory.path());
    ASSERT_TRUE(held);
    // The lock belongs to the open file, so a second start-up in this very process is refused too.
    EXPECT_FALSE(lock_data_directory(directory.path()));
  }
  EXPECT_TRUE(lock_data_directory(directory.path()));
}

TEST(InstanceLock, AnUnusableDataFolderIsNamed) {
  const TemporaryDirectory directory;
  test_support::files::write_text(directory / "file", "not a folder");
  // A path below a regular file cannot become a folder even for root, so the failure does not
  // depend on who runs the test.
  const auto refused = lock_data_directory(directory / "file" / "data");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(
      "the data folder " + (directory / "file" / "data").string() + " cannot be created: "))
      << refused.error();
}

// The permission bits in octal, as ls and chmod write them.
std::string mode_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("no " + path.string());
  char text[8];
  // The mask keeps the set-id and sticky bits as well, so a folder at 02750 reads "2750" and not
  // "0750".
  std::snprintf(text, sizeof text, "%04o", status.st_mode & 07777);
  return text;
}

// The usual desktop umask, which leaves new folders open to everybody for reading.
class DataFolderPermissions : public ::testing::Test {
 protected:
  // The umask belongs to the whole process, so the destructor puts the old one back for later
  // tests.
  DataFolderPermissions() : previous_(::umask(022)) {}
  ~DataFolderPermissions() override { ::umask(previous_); }

  const TemporaryDirectory home_;
  const std::filesystem::path data_ = home_ / ".local/share/com.pelmoranth.desktop";

 private:
  ::mode_t previous_;
};

TEST_F(DataFolderPermissions, AFirstStartMakesTheFolderAndItsMissingParentsPrivate) {
  // Start-up's order: the lock first, then the start-up hook creates the folder again.
  const auto lock = lock_data_directory(data_);
  ASSERT_TRUE(lock) << lock.error();
  ASSERT_TRUE(files::posix_file_system()->create_directories(data_));
  EXPECT_EQ(mode_of(data_), "0700");
  EXPECT_EQ(mode_of(home_ / ".local/share"), "0700");
  EXPECT_EQ(mode_of(home_ / ".local"), "0700");
  EXPECT_EQ(mode_of(data_ / instance_lock_file_name), "0600");
}

TEST_F(DataFolderPermissions, AWiderFolderIsNarrowedAndItsParentLeftAsItIs) {
  // The modes open the folder in different ways: to everybody, to the group, for passing through
  // only, and with the set-group-id bit, which must go too.
  for (const ::mode_t wide : {0755U, 0770U, 0701U, 02750U}) {
    SCOPED_TRACE(wide);
    std::filesystem::create_directories(data_);
    // chmod ignores the umask; creating a folder with 0770 under 022 would give 0750.
    ASSERT_EQ(::chmod(data_.c_str(), wide), 0);
    ASSERT_EQ(::chmod(data_.parent_path().c_str(), 0755), 0);
    // The returned lock is a temporary that is gone after this statement, so the next round can
    // lock again.
    ASSERT_TRUE(lock_data_directory(data_));
    EXPECT_EQ(mode_of(data_), "0700");
    EXPECT_EQ(mode_of(data_.parent_path()), "0755");
  }
}

TEST_F(DataFolderPermissions, AFolderReachedThroughALinkIsLeftAsTheUserMadeIt) {
  const auto elsewhere = home_ / "disk/pelmoranth";
  std::filesystem::create_directories(elsewhere);
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
  std::filesystem::create_directories(data_.parent_path());
  std::filesystem::create_directory_symlink(elsewhere, data_);
  ASSERT_TRUE(lock_data_directory(data_));
  EXPECT_EQ(mode_of(elsewhere), "0755");
  EXPECT_TRUE(std::filesystem::exists(elsewhere / instance_lock_file_name));
}

TEST_F(DataFolderPermissions, AnotherUsersFolderIsLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can hand a folder to another user";
  std::filesystem::create_directories(data_);
  ASSERT_EQ(::chmod(data_.c_str(), 0777), 0);
  ASSERT_EQ(::chown(data_.c_str(), 65534, 65534), 0);
  // Root may write here whoever owns the folder, so locking works; a folder of the user's own
  // would have been narrowed to 0700.
  ASSERT_TRUE(lock_data_directory(data_));
  EXPECT_EQ(mode_of(data_), "0777");
}

}  // namespace
}  // namespace pelmoranth::app
