/*
 * Runs CharacterFolder against real files and links in a temporary directory, passing it paths
 * relative to root and checking the outcome through std::filesystem. The fixture sets up root
 * beside a second tree, outside, so a link that was followed shows as access to outside or as
 * damage there. Refusals are told apart by the reason given to is_invalid, operating system errors
 * by kind() or os_error(). Where changes have to be counted or made to fail, the test hands the
 * folder a CountingHook and reads its calls afterwards.
 */
#include "character/library/folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/files/deep_trees.hpp"
#include "support/packages/folder_faults.hpp"

namespace pelmoranth::character::library {
namespace {

namespace fs = std::filesystem;
using test_support::packages::CountingHook;
using test_support::packages::TempDir;

void touch(const fs::path& path, std::string_view text = "x") {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

class CharacterFolderTest : public ::testing::Test {
 protected:
  // Has to stay the first member: the initialisers of root and outside call temp.path(), and
  // members are initialised in declaration order.
  TempDir temp;
  fs::path root = temp.path() / "characters";
  fs::path outside = temp.path() / "outside";
  void SetUp() override {
    fs::create_directories(root);
    fs::create_directories(outside / "inner");
    touch(outside / "inner" / "secret.txt", "secret");
  }
};

TEST_F(CharacterFolderTest, SeesALinkAtEveryComponentOfAPath) {
  fs::create_directory_symlink(outside, root / "hero");
  fs::create_symlink(outside / "inner" / "secret.txt", root / "file-link");
  CharacterFolder folder(root);

  EXPECT_EQ(folder.inspect("hero")->kind, EntryKind::Link);
  // In outside, inner is a real directory and secret.txt a real file. Both count as Link because
  // the earlier component hero is one, which a check of the last component alone would miss.
  EXPECT_EQ(folder.inspect("hero/inner")->kind, EntryKind::Link);
  EXPECT_EQ(folder.inspect("hero/inner/secret.txt")->kind, EntryKind::Link);
  EXPECT_TRUE(
      folder.require_regular_file("hero/inner/secret.txt").error().is_invalid("unsafe file"));
  EXPECT_TRUE(folder.require_regular_file("file-link").error().is_invalid("unsafe file"));
  EXPECT_TRUE(folder.read_regular_file_capped("hero/inner/secret.txt", 100)
                  .error()
                  .is_invalid("unsafe file"));
  EXPECT_TRUE(folder.require_real_directory("hero/inner").error().is_invalid("unsafe directory"));
}

TEST_F(CharacterFolderTest, RemovesALinkAsItselfAndATreeWithoutFollowingLinksInside) {
  fs::create_directory_symlink(outside, root / "hero");
  fs::create_directories(root / "tree" / "sub");
  fs::create_directory_symlink(outside / "inner", root / "tree" / "sub" / "escape");
  touch(root / "tree" / "sub" / "file");
  CharacterFolder folder(root);

  ASSERT_TRUE(folder.remove_path_if_present("hero"));
  ASSERT_TRUE(folder.remove_path_if_present("tree"));
  ASSERT_TRUE(folder.remove_path_if_present("never-there"));
  // symlink_status looks at the name itself; a plain exists() would follow a link and call a
  // dangling one gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "hero")));
  EXPECT_FALSE(fs::exists(root / "tree"));
  EXPECT_TRUE(fs::exists(outside / "inner" / "secret.txt"));
}

TEST_F(CharacterFolderTest, RemovesATreeDeeperThanTheOpenFileLimitAskingBeforeEachRemoval) {
  ASSERT_TRUE(test_support::files::make_nested_folders(root / "deep", 1'101));
  const auto hook = std::make_shared<CountingHook>();
  CharacterFolder folder(root, hook);
  // The callback answers with text, so a refused removal reads as "refused" in the failure message
  // instead of a wrong count. The expected 1102 is one more than the 1'101 given to
  // make_nested_folders.
  EXPECT_EQ(test_support::files::under_usual_file_limit([&] {
              const auto removed = folder.remove_path_if_present("deep");
              if (!removed) return std::string("refused");
              return std::to_string(hook->calls);
            }),
            "1102");
  EXPECT_FALSE(fs::exists(root / "deep"));
}

TEST_F(CharacterFolderTest, OnlyNoSuchFileCountsAsAbsent) {
  touch(root / "plain");
  CharacterFolder folder(root);
  EXPECT_EQ(folder.path_exists_no_follow("missing"), false);
  EXPECT_EQ(folder.path_exists_no_follow("plain"), true);
  // A file where a folder is expected is not "absent": the error passes as Io.
  auto through_file = folder.path_exists_no_follow("plain/child");
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error().kind(), CharacterLibraryError::Kind::Io);
}

TEST_F(CharacterFolderTest, ARegularFileIsNeitherAFifoNorADirectory) {
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  fs::create_directory(root / "dir");
  CharacterFolder folder(root);
  EXPECT_TRUE(folder.require_regular_file("pipe").error().is_invalid("unsafe file"));
  // No process writes to the pipe, and a plain blocking open for reading would wait for a writer,
  // so this call also shows that the refusal comes without hanging.
  EXPECT_TRUE(folder.read_regular_file_capped("pipe", 10).error().is_invalid("unsafe file"));
  EXPECT_TRUE(folder.read_regular_file_capped("dir", 10).error().is_invalid("unsafe file"));
  EXPECT_TRUE(folder.clear_transaction_file("pipe").error().is_invalid("transaction file"));
  EXPECT_TRUE(folder.clear_transaction_file("dir").error().is_invalid("transaction file"));
}

TEST_F(CharacterFolderTest, ReadsUpToTheCapAndNotOneByteMore) {
  touch(root / "exact", std::string(16384, 'a'));
  touch(root / "over", std::string(16385, 'a'));
  CharacterFolder folder(root);
  EXPECT_EQ(folder.read_regular_file_capped("exact", 16384)->size(), 16384u);
  EXPECT_TRUE(folder.read_regular_file_capped("over", 16384).error().is_invalid("file size"));
  EXPECT_EQ(folder.read_regular_file("over")->size(), 16385u);
}

TEST_F(CharacterFolderTest, NewFilesAndFolderMovesNeverReplace) {
  CharacterFolder folder(root);
  const Bytes data{1, 2, 3};
  ASSERT_TRUE(folder.write_new_file_synced("new", data));
  EXPECT_EQ(folder.write_new_file_synced("new", data).error().os_error(), std::errc::file_exists);
  fs::create_directories(root / "a" / "v1");
  fs::create_directories(root / "b");
  // b is empty, the case in which POSIX rename() would replace the directory and succeed; a must
  // stay where it was.
  EXPECT_EQ(folder.rename_no_replace("a", "b").error().os_error(), std::errc::file_exists);
  EXPECT_TRUE(fs::exists(root / "a" / "v1"));
  touch(root / "target", "old");
  ASSERT_TRUE(folder.rename_file_replacing("new", "target"));
  EXPECT_EQ(folder.read_regular_file("target"), data);
}

TEST_F(CharacterFolderTest, TheHookFailsTheNthMutationWithoutDoingIt) {
  auto hook = std::make_shared<CountingHook>();
  hook->fail_at = 2;  // create succeeds, the write fails
  CharacterFolder folder(root, hook);
  auto written = folder.write_new_file_synced("file", Bytes{1});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_error(), std::errc::io_error);
  // The file was created and stays behind empty. With calls at 2, no sync and no clean-up was
  // asked for after the failed write.
  EXPECT_EQ(fs::file_size(root / "file"), 0u);
  EXPECT_EQ(hook->calls, 2);
}

TEST_F(CharacterFolderTest, ChildDirectoryMustLieDirectlyInsideItsParent) {
  fs::create_directories(root / "hero" / "v1");
  CharacterFolder folder(root);
  EXPECT_TRUE(folder.require_child_directory("", "hero"));
  // hero/v1 exists but lies two levels below root, which the empty parent path stands for, so the
  // rule about its place refuses it; a missing child is an Io error instead.
  EXPECT_TRUE(folder.require_child_directory("", "hero/v1").error().is_invalid("character path"));
  EXPECT_TRUE(folder.require_child_directory("", "missing").error().kind() ==
              CharacterLibraryError::Kind::Io);
}

}  // namespace
}  // namespace pelmoranth::character::library
