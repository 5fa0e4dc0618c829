// The one walker over folder trees: it removes and flushes trees deeper than the usual open-file
// limit, removes links as themselves and asks before every removal.
#include "files/folder_tree.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "files/descriptor.hpp"
#include "support/files/deep_trees.hpp"
#include "support/files/temporary_directory.hpp"

namespace pelmoranth::files {
namespace {

namespace fs = std::filesystem;
using test_support::files::make_nested_folders;
using test_support::files::TemporaryDirectory;
using test_support::files::under_usual_file_limit;
using test_support::files::write_text;

// Success becomes an empty text, so a failed comparison prints the system's message.
std::string text_of(const std::expected<void, std::error_code>& done) {
  return done ? std::string() : done.error().message();
}

TEST(FolderTree, FlushesAndRemovesATreeDeeperThanTheOpenFileLimit) {
  const TemporaryDirectory temp;
  // The usual limit is 1024 open files, so a walker that kept one descriptor open per level would
  // run out before the bottom of 1101 folders.
  ASSERT_TRUE(make_nested_folders(temp / "deep", 1'101));
  EXPECT_EQ(under_usual_file_limit([&] { return text_of(sync_tree(temp / "deep")); }), "");
  EXPECT_EQ(under_usual_file_limit([&] { return text_of(remove_tree(temp / "deep")); }), "");
  EXPECT_FALSE(fs::exists(temp / "deep"));
  // Removing a tree that is already gone counts as success.
  EXPECT_EQ(text_of(remove_tree(temp / "deep")), "");
}

TEST(FolderTree, RemovesLinksAsThemselvesAndStopsWhereARemovalIsRefused) {
  const TemporaryDirectory temp;
  fs::create_directories(temp / "outside");
  write_text(temp / "outside" / "kept", "x");
  fs::create_directories(temp / "tree" / "sub");
  fs::create_directory_symlink(temp / "outside", temp / "tree" / "sub" / "escape");
  write_text(temp / "tree" / "sub" / "file", "x");
  // The tree is named relative to this open folder, so it has to stay open for both removals.
  const UniqueFd parent(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  int asked = 0;
  // Contents go before their folder, so the first two questions are for the link and the file in
  // "sub", in either order, and the third is for "sub" itself. Refusing that one leaves "sub"
  // empty but in place, with "tree" around it.
  const auto refuse_third = [&] {
    return ++asked == 3 ? std::make_error_code(std::errc::io_error) : std::error_code{};
  };
  EXPECT_EQ(remove_folder_tree(parent.get(), "tree", refuse_third).error(), std::errc::io_error);
  EXPECT_TRUE(fs::exists(temp / "tree" / "sub"));
  EXPECT_EQ(asked, 3);

  // The count starts again so that the second run shows only what the first one left.
  asked = 0;
  const auto allow = [&] {
    ++asked;
    return std::error_code{};
  };
  EXPECT_TRUE(remove_folder_tree(parent.get(), "tree", allow));
  EXPECT_FALSE(fs::exists(temp / "tree"));
  // The link was removed without being followed, so the folder it pointed to keeps its file.
  EXPECT_TRUE(fs::exists(temp / "outside" / "kept"));
  EXPECT_EQ(asked, 2);  // the folder "sub" and the folder "tree" were left after the third refusal
}

}  // namespace
}  // namespace pelmoranth::files
