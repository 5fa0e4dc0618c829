// The install of a verified release into a per-user layout in a temporary prefix: flushes that
// fail around the launcher switch, and archives and leftovers deeper than the usual limit of 1,024
// open files, run in a child process that has that limit.
#include "updates/install.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "files/descriptor.hpp"
#include "release_files.hpp"
#include "support/files/deep_trees.hpp"
#include "support/files/faulty_file_system.hpp"
#include "support/files/temporary_directory.hpp"

namespace pelmoranth::updates {
namespace {

namespace fs = std::filesystem;
using files::UniqueFd;
using test_support::files::FaultyFileSystem;
using test_support::files::make_nested_folders;
using test_support::files::read_text;
using test_support::files::TemporaryDirectory;
using test_support::files::under_usual_file_limit;
using test_support::files::write_text;
using test_support::updates::gzip_tar;
using test_support::updates::TarEntry;
using Kind = TarEntry::Kind;

// The content "#!new" is what tells the versions apart: the fixture installs "#!old", so reading
// through the launcher shows which one it reaches.
const TarEntry new_executable{
    .name = "pelmoranth", .kind = Kind::File, .content = "#!new", .mode = 0755};

// Starts each test with 0.1.6 installed and the launcher pointing at it, in a temporary home of
// its own. A refused install can then be checked by finding this same state again.
class InstallReleaseArchive : public ::testing::Test {
 protected:
  InstallReleaseArchive() {
    fs::create_directories(versions() / "0.1.6");
    fs::create_directories(prefix() / "bin");
    write_text(versions() / "0.1.6" / "pelmoranth", "#!old");
    fs::permissions(versions() / "0.1.6" / "pelmoranth", fs::perms::owner_all);
    // The target is relative to the link's own folder: from bin, ".." leads to .local and then
    // down into lib. Tests compare this text as it stands, so an installer that wrote an absolute
    // target would fail them.
    fs::create_symlink("../lib/pelmoranth/0.1.6/pelmoranth", launcher());
  }

  fs::path prefix() const { return home_ / ".local"; }
  fs::path versions() const { return prefix() / "lib" / "pelmoranth"; }
  fs::path launcher() const { return prefix() / "bin" / "pelmoranth"; }
  InstallLayout layout() const { return {.prefix = prefix()}; }

  // Comparing whole sets catches unexpected names as well as missing ones. Names with a leading
  // dot are listed too, so staging leftovers show up, and the set makes the order of the directory
  // walk irrelevant.
  std::set<std::string> names_in(const fs::path& folder) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.insert(entry.path().filename().string());
    return names;
  }

  // Installs `artifact` as 0.2.0: nothing on success, else the error.
  std::string install(const std::string& artifact, files::FileSystem& files) const {
    // The artifact lies beside the prefix, not in it, so it never appears in the folders whose
    // names are checked.
    write_text(home_ / "artifact", artifact);
    UniqueFd descriptor(::open((home_ / "artifact").c_str(), O_RDONLY | O_CLOEXEC));
    const auto installed = install_release_archive(descriptor.get(), layout(), "0.2.0", files);
    // The error becomes a plain string, so a single comparison with "" checks for success and
    // prints the message on failure.
    return installed ? std::string() : installed.error();
  }
  std::string install(const std::string& artifact) const {
    return install(artifact, *files::posix_file_system());
  }

  TemporaryDirectory home_;
};

TEST_F(InstallReleaseArchive, FailedFlushAfterTheLauncherSwitchStillCountsAsInstalled) {
  FaultyFileSystem files;
  // Only the flush of bin fails, and by then the launcher already names 0.2.0. Reporting an error
  // here would deny a switch that has happened, hence the empty result below.
  files.fail_syncing("bin");
  EXPECT_EQ(install(gzip_tar({new_executable}), files), "");
  EXPECT_EQ(fs::read_symlink(launcher()), "../lib/pelmoranth/0.2.0/pelmoranth");
  EXPECT_EQ(read_text(launcher()), "#!new");
  EXPECT_EQ(names_in(versions()), (std::set<std::string>{"0.1.6", "0.2.0"}));
}

TEST_F(InstallReleaseArchive, FailureBeforeTheLauncherSwitchLeavesTheCurrentVersionAlone) {
  // Both cases share one fixture, so the second pass also relies on the first having left the
  // layout as it was.
  for (const bool fail_rename : {false, true}) {
    SCOPED_TRACE(fail_rename ? "the link rename fails" : "the versions folder's flush fails");
    FaultyFileSystem files;
    if (fail_rename) {
      // The same name serves both faults: here it is the launcher being replaced in bin, while in
      // the other branch it is the versions folder lib/pelmoranth being flushed.
      files.fail_replacing("pelmoranth");
    } else {
      files.fail_syncing("pelmoranth");
    }
    EXPECT_EQ(install(gzip_tar({new_executable}), files), "injected failure");
    EXPECT_EQ(fs::read_symlink(launcher()), "../lib/pelmoranth/0.1.6/pelmoranth");
    EXPECT_EQ(names_in(versions()), std::set<std::string>{"0.1.6"});
    // The launcher alone remains, so a link staged for the rename has been removed after the
    // failure.
    EXPECT_EQ(names_in(prefix() / "bin"), std::set<std::string>{"pelmoranth"});
  }
}

TEST_F(InstallReleaseArchive, ArchiveWithItsGzipTrailerCutIsRefusedAndLeavesNothing) {
  const std::string whole = gzip_tar({new_executable});
  // The trailer is the last eight bytes: the CRC-32 and the length of the data.
  for (const std::size_t cut : {4U, 8U}) {
    SCOPED_TRACE(cut);
    // Cutting 4 bytes loses the length and keeps the CRC-32, and cutting 8 loses both. The
    // compressed data stays whole in either case, so the damage shows only to a reader that goes
    // on to the end of the gzip stream.
    const std::string error = install(whole.substr(0, whole.size() - cut));
    EXPECT_TRUE(error.starts_with("the update archive is damaged")) << error;
    EXPECT_EQ(names_in(versions()), std::set<std::string>{"0.1.6"});
    EXPECT_EQ(fs::read_symlink(launcher()), "../lib/pelmoranth/0.1.6/pelmoranth");
  }
}

TEST_F(InstallReleaseArchive, ArchiveNestedDeeperThanTheFileLimitIsRefusedInOneShortSentence) {
  std::vector<TarEntry> entries{new_executable};
  std::string name;
  // The names grow as "d/", "d/d/" and so on to 1,100 levels. That is past 1,024, so code holding
  // one open folder per level would run out of descriptors before it could answer.
  for (int level = 0; level < 1'100; ++level) {
    name += "d/";
    entries.push_back({.name = name, .kind = Kind::Folder, .content = {}, .mode = 0755});
  }
  const std::string artifact = gzip_tar(entries);
  EXPECT_EQ(under_usual_file_limit([&] { return install(artifact); }),
            "the update archive nests names more than 32 levels deep");
  EXPECT_EQ(names_in(versions()), std::set<std::string>{"0.1.6"});
  EXPECT_EQ(fs::read_symlink(launcher()), "../lib/pelmoranth/0.1.6/pelmoranth");
}

TEST_F(InstallReleaseArchive, LongOrUnprintableNamesAreShortenedInTheError) {
  const std::string long_name = "../" + std::string(3'000, 'x');
  // The newline is a control character and the byte 0xff is never valid in UTF-8. Each is expected
  // as one U+FFFD, with the "b" between them kept.
  const std::string control_name = std::string("../a\nb\xff");
  const auto error_for = [&](const std::string& name) {
    return install(gzip_tar(
        {new_executable, {.name = name, .kind = Kind::File, .content = "x", .mode = 0644}}));
  };
  // The shortened name keeps 64 characters, the 3 of "../" and 61 of the 3,000 x's, followed by an
  // ellipsis.
  EXPECT_EQ(error_for(long_name),
            "the update archive holds the unsafe name \"../" + std::string(61, 'x') + "\u2026\"");
  EXPECT_EQ(error_for(control_name),
            "the update archive holds the unsafe name \"../a\uFFFDb\uFFFD\"");
}

TEST_F(InstallReleaseArchive, LeftoverNestedDeeperThanTheFileLimitGoesWithTheNextInstall) {
  // The leftover is deeper than the open-file limit, so removing it must not need a descriptor for
  // each level.
  ASSERT_TRUE(make_nested_folders(versions() / ".incoming-earlier1", 1'101));
  EXPECT_EQ(under_usual_file_limit([&] { return install(gzip_tar({new_executable})); }), "");
  EXPECT_EQ(names_in(versions()), (std::set<std::string>{"0.1.6", "0.2.0"}));
}

TEST_F(InstallReleaseArchive, PreparingSweepsLeftoversOfEarlierRunsUnderTheFileLimit) {
  ASSERT_TRUE(make_nested_folders(versions() / ".incoming-earlier1", 1'101));
  write_text(versions() / "network-Ab12Cd", "half a download");
  fs::create_symlink("../lib/pelmoranth/0.1.6/pelmoranth", prefix() / "bin" / ".pelmoranth-abc123");
  // bin belongs to every program of the user: only links of the staged launcher's name are ours.
  write_text(prefix() / "bin" / ".pelmoranth-notes", "someone's");
  write_text(prefix() / "bin" / "other-tool", "#!other");
  // The sweep runs in the child, but its effects are on disk, so the checks below can be made from
  // this process.
  EXPECT_EQ(under_usual_file_limit([&] {
              const auto prepared = prepare_install(layout());
              return prepared ? std::string() : prepared.error();
            }),
            "");
  EXPECT_EQ(names_in(versions()), std::set<std::string>{"0.1.6"});
  EXPECT_EQ(names_in(prefix() / "bin"),
            (std::set<std::string>{".pelmoranth-notes", "other-tool", "pelmoranth"}));
}

TEST_F(InstallReleaseArchive, PreparingIsRefusedWhileAnotherProcessInstalls) {
  const auto held = prepare_install(layout());
  ASSERT_TRUE(held.has_value()) << held.error();
  // Written after the first call on purpose: that call would have swept the file as a leftover, as
  // the test above shows.
  write_text(versions() / "network-Ab12Cd", "the other copy's download");
  // A lock taken through another open file is what another process would hold.
  EXPECT_EQ(prepare_install(layout()),
            std::unexpected(std::string("another copy of Pelmoranth is installing an update")));
  // A refused call must not sweep, since the download may still be in use by whoever holds the
  // lock.
  EXPECT_TRUE(fs::exists(versions() / "network-Ab12Cd"));
}

}  // namespace
}  // namespace pelmoranth::updates
