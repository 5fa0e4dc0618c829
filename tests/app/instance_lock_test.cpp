#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/instance_lock.hpp"
#include "files_support/temporary_directory.hpp"

namespace pelmoranth::app {
namespace {

using files::testing::TemporaryDirectory;

// Another process of the same user that holds the lock until told to end; it ends without
// unlocking, as a killed program would, so only the kernel releases the lock.
class OtherInstance {
 public:
  explicit OtherInstance(const std::filesystem::path& data_directory) {
    if (::pipe(locked_) != 0 || ::pipe(release_) != 0) throw std::runtime_error("no pipe");
    child_ = ::fork();
    if (child_ == 0) {
      const auto lock = lock_data_directory(data_directory);
      const char answer = lock ? 'y' : 'n';
      (void)::write(locked_[1], &answer, 1);
      char ignored = 0;
      (void)::read(release_[0], &ignored, 1);
      ::_exit(0);
    }
  }
  ~OtherInstance() { end(); }

  bool holds_lock() {
    char answer = 0;
    return ::read(locked_[0], &answer, 1) == 1 && answer == 'y';
  }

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
    const auto held = lock_data_directory(directory.path());
    ASSERT_TRUE(held);
    // The lock belongs to the open file, so a second start-up in this very process is refused too.
    EXPECT_FALSE(lock_data_directory(directory.path()));
  }
  EXPECT_TRUE(lock_data_directory(directory.path()));
}

TEST(InstanceLock, AnUnusableDataFolderIsNamed) {
  const TemporaryDirectory directory;
  files::testing::write_text(directory / "file", "not a folder");
  const auto refused = lock_data_directory(directory / "file" / "data");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(
      "the data folder " + (directory / "file" / "data").string() + " cannot be created: "))
      << refused.error();
}

}  // namespace
}  // namespace pelmoranth::app
