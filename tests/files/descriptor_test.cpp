// The reader of a folder's names: it lets go of its directory handle on every way out.
#include "files/descriptor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <new>

#include "support/files/temporary_directory.hpp"
#include "support/heap/heap_watch.hpp"

namespace pelmoranth::files {
namespace {

namespace fs = std::filesystem;
using test_support::files::TemporaryDirectory;
using test_support::files::write_text;

// The iterator's own descriptor is in the count too. It is there each time, so it cancels out when
// two counts are compared.
long open_descriptors() {
  return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
}

TEST(FolderNames, ClosesItsDirectoryHandleWhenAddingANameThrows) {
  const TemporaryDirectory folder;
  write_text(folder / "a", "x");
  write_text(folder / "b", "x");
  const UniqueFd opened(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(opened.valid());
  // Taken with the folder already open, so that only a handle left behind by folder_names() can
  // change the count.
  const long before = open_descriptors();
  test_support::heap::fail_allocation(1);
  EXPECT_THROW((void)folder_names(opened.get()), std::bad_alloc);
  // The failure has to be switched off before the next count, because listing a directory
  // allocates memory itself.
  test_support::heap::fail_allocation(0);
  EXPECT_EQ(open_descriptors(), before);
  // The caller's descriptor still works after the exception and yields both names; "." and ".."
  // are not among them.
  EXPECT_EQ(folder_names(opened.get())->size(), 2U);
}

}  // namespace
}  // namespace pelmoranth::files
