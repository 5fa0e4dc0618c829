// The temporary file a download streams into: exclusive, private to the user, named so that a
// folder's owner can sweep leftovers, and gone once released.
#include "net/network_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files/temporary_directory.hpp"

namespace pelmoranth::net {
namespace {

namespace fs = std::filesystem;
using test_support::files::TemporaryDirectory;

std::vector<fs::path> entries(const fs::path& folder) {
  return {fs::directory_iterator(folder), fs::directory_iterator()};
}

TEST(NetworkFile, IsCreatedPrivateUnderItsPrefixAndDeletedWhenReleased) {
  const TemporaryDirectory folder;
  auto file = create_network_file(folder.path());
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->path().parent_path(), folder.path());
  EXPECT_TRUE(is_network_file_name(file->path().filename().string()));
  EXPECT_EQ(file->path().filename().string().size(), network_file_prefix.size() + 6);
  struct stat status {};
  ASSERT_EQ(::fstat(file->descriptor(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777U, 0600U);

  auto second = create_network_file(folder.path());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->path(), file->path());
  EXPECT_EQ(entries(folder.path()).size(), 2U);

  // A move hands the file on; the file it replaces is released.
  *file = std::move(*second);
  EXPECT_EQ(entries(folder.path()), std::vector<fs::path>{file->path()});
  { NetworkFile released = std::move(*file); }
  EXPECT_TRUE(entries(folder.path()).empty());
}

TEST(NetworkFile, AMissingFolderIsItsError) {
  const TemporaryDirectory folder;
  const auto file = create_network_file(folder / "missing");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), std::errc::no_such_file_or_directory);
}

TEST(NetworkFile, OnlyNamesUnderThePrefixAreSweptAsLeftovers) {
  for (const auto* name : {"network-", "network-Ab12Cd", "network-package.zip"})
    EXPECT_TRUE(is_network_file_name(name)) << name;
  for (const auto* name : {"network", "Network-Ab12Cd", " network-x", "x-network-", ""})
    EXPECT_FALSE(is_network_file_name(name)) << name;
}

}  // namespace
}  // namespace pelmoranth::net
