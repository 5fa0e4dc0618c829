/*
 * Puts the characters folder into states that a broken-off install can leave, opens the library
 * again and checks what is on disk. Opening is what sets off the repair, so no test calls it
 * directly. To make record and folder disagree, tests save the text of library.json, install, and
 * then write the old text back. The last test gets its states from real interruptions instead, by
 * ending a forked child at one change after another.
 */
#include "repair.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include "library_fixture.hpp"

namespace pelmoranth::character::library {
namespace {

namespace fs = std::filesystem;
using namespace test_support::packages;
using namespace test_support::character_library;

class RepairTest : public LibraryTest {
 protected:
  // Installs the character and keeps a copy of its folder, as a crash might have left it.
  void install(std::string_view id, std::uint32_t seed) {
    // The library object lives just for this call, so it is gone before a test alters the folder
    // and the next open() starts afresh. ASSERT_TRUE needs a function that returns void, which is
    // why the helper gives back nothing.
    auto library = open();
    ASSERT_TRUE(library->install_verified_bundle(verified_bundle(64, std::string(id), seed)));
  }
  void copy_folder(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive);
  }
  // A second install of the same id still lands in "v1", so the path can't tell two versions
  // apart; the image text does.
  std::string still_image(std::string_view id) {
    return read_text(characters / id / "v1" / "character.png");
  }
};

TEST_F(RepairTest, LeavesAnOrderlyFolderAsItIs) {
  install("hero", 1);
  // This name stays although it ends in "staging": the removal goes by the prefix ".staging-".
  fs::create_directories(characters / ".import-staging");
  const auto before = entries(characters);
  ASSERT_TRUE(open());
  EXPECT_EQ(entries(characters), before);
  EXPECT_EQ(entries(characters / "hero" / "v1"),
            (std::set<std::string>{"manifest.json", "character.png", "animations"}));
}

TEST_F(RepairTest, RemovesAStagingFolderLeftBeforeTheSwap) {
  install("hero", 1);
  const auto image = still_image("hero");
  fs::create_directories(characters / ".staging-0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d");
  // The staged copy is complete, yet it is dropped, because the recorded folder is still in its
  // place.
  copy_folder(characters / "hero",
              characters / ".staging-0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d" / "hero");
  // The bare prefix with nothing after it counts as a staging folder too.
  fs::create_directories(characters / ".staging-");
  ASSERT_TRUE(open());
  EXPECT_EQ(entries(characters),
            (std::set<std::string>{"installation.json", "library.json", "hero"}));
  EXPECT_EQ(still_image("hero"), image);
}

TEST_F(RepairTest, PutsTheBackupBackWhenTheFolderIsMissing) {
  install("hero", 1);
  const auto image = still_image("hero");
  // This is the moment inside a swap when the old folder has moved aside and no new one has
  // arrived. The record in library.json still names the character.
  fs::rename(characters / "hero", characters / ".backup-1");
  ASSERT_TRUE(open());
  EXPECT_EQ(entries(characters),
            (std::set<std::string>{"installation.json", "library.json", "hero"}));
  EXPECT_EQ(still_image("hero"), image);
}

TEST_F(RepairTest, PutsTheOldVersionBackWhenTheStoreWasNotWritten) {
  install("hero", 1);
  const auto old_image = still_image("hero");
  // Taken before the second install, so writing it back below undoes the record while the folder
  // stays new.
  const auto store = read_text(characters / "library.json");
  install("hero", 5);  // the new version's folder, with the old record restored below
  fs::create_directories(characters / ".staging-2");
  write_file(characters / "library.json", store);
  // The old version: what the swap moved aside.
  {
    // The second install replaced the seed 1 folder, so another library builds it again to serve
    // as the backup. The final image check relies on verified_bundle giving the same image for the
    // same size, id and seed.
    TempDir other;
    const auto old_dir = other.path() / "data" / "characters";
    fs::create_directories(old_dir);
    auto library = open_character_library(other.path() / "data");
    ASSERT_TRUE(library);
    ASSERT_TRUE((*library)->install_verified_bundle(verified_bundle(64, "hero", 1)));
    copy_folder(old_dir / "hero", characters / ".backup-2");
  }
  // If seeds 1 and 5 gave the same image, the check after the repair would pass even with nothing
  // restored.
  ASSERT_NE(still_image("hero"), old_image);
  auto library = open();
  ASSERT_TRUE(library);
  EXPECT_EQ(entries(characters),
            (std::set<std::string>{"installation.json", "library.json", "hero"}));
  EXPECT_EQ(still_image("hero"), old_image);
  EXPECT_TRUE(library->list_installed_character_previews());
}

TEST_F(RepairTest, RemovesTheFolderOfAFirstInstallThatWasNeverRecorded) {
  ASSERT_TRUE(open());
  // Read before any install, so this text holds no record of "hero". Once it is written back, the
  // folder has neither a record nor a backup, and the repair removes it.
  const auto store = read_text(characters / "library.json");
  install("hero", 1);
  write_file(characters / "library.json", store);
  fs::create_directories(characters / ".staging-3");
  ASSERT_TRUE(open());
  EXPECT_EQ(entries(characters), (std::set<std::string>{"installation.json", "library.json"}));
}

TEST_F(RepairTest, KeepsStoreFilesAndDotNamesAndRemovesEverythingNobodyOwns) {
  ASSERT_TRUE(open());
  fs::create_directories(characters / "orphan" / "v1");
  fs::create_directories(characters / ".import-staging");
  fs::create_directories(characters / ".backup-x" / "v1");
  // Six of these ten names survive. The four that go are "stray.txt", "installation.json.tmp",
  // "pending-drafts.json.other" and ".backup-": a known store name in front is not enough, the
  // ending has to be a known one as well.
  for (const auto* name :
       {"stray.txt", "pending-drafts.json", "import-completions.json", "pending-drafts.json.next",
        "import-completions.json.backup", "library.json.old", "installation.json.tmp",
        "pending-drafts.json.other", ".hidden", ".backup-"}) {
    write_file(characters / name, "x");
  }
  fs::create_directories(temp.path() / "outside");
  write_file(temp.path() / "outside" / "keep.txt", "keep");
  // The link must be removed as a link. Following it would delete "keep.txt", which lies outside
  // the characters folder.
  fs::create_directory_symlink(temp.path() / "outside", characters / "escape");

  ASSERT_TRUE(open());
  EXPECT_EQ(entries(characters),
            (std::set<std::string>{"installation.json", "library.json", "pending-drafts.json",
                                   "import-completions.json", "pending-drafts.json.next",
                                   "import-completions.json.backup", "library.json.old",
                                   ".import-staging", ".hidden"}));
  EXPECT_EQ(read_text(temp.path() / "outside" / "keep.txt"), "keep");
}

TEST_F(RepairTest, KeepsABrokenCharacterWhenNoBackupLoadsForIt) {
  install("hero", 1);
  write_file(characters / "hero" / "v1" / "character.png", "broken");
  // This backup has a "v1" folder but nothing in it to load, so it is removed and the recorded
  // folder stays, broken image included.
  fs::create_directories(characters / ".backup-4" / "v1");
  ASSERT_TRUE(open());
  EXPECT_EQ(entries(characters),
            (std::set<std::string>{"installation.json", "library.json", "hero"}));
  EXPECT_EQ(still_image("hero"), "broken");
}

// A crash at every change of an install: after the next opening every record loads, no staging
// folder remains, and the character is wholly its old or its new version.
TEST_F(RepairTest, AnInstallInterruptedAtAnyChangeLeavesTheOldOrTheNewCharacter) {
  const auto template_dir = temp.path() / "template";
  const auto new_bundle = verified_bundle(64, "hero", 5);
  const auto new_image = new_bundle.assets.at("character");
  const std::string new_text(new_image.begin(), new_image.end());
  for (const bool replacing : {false, true}) {
    fs::remove_all(data_dir);
    if (replacing) {
      install("hero", 1);
    } else {
      ASSERT_TRUE(open());
    }
    const auto old_image = replacing ? still_image("hero") : std::string();
    fs::remove_all(template_dir);
    // Each crash run starts from a fresh copy of this state, so damage from one run can't carry
    // over into the next.
    copy_folder(data_dir, template_dir);
    // The loop has no upper bound: it ends when the install finishes before reaching crash_at.
    // With N changes, runs 1 to N are interrupted and run N + 1 exits with 3.
    for (int crash_at = 1;; ++crash_at) {
      fs::remove_all(data_dir);
      copy_folder(template_dir, data_dir);
      // The crash has to end a process, so the install runs in a child. The child leaves through
      // _exit, which skips destructors and exit handlers that belong to the parent's test run.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        auto hook = std::make_shared<CountingHook>();
        auto library = open_character_library(data_dir, hook);
        if (!library) ::_exit(5);
        // Opening the library goes through the same hook, so the count restarts here, and crash_at
        // is set only now to keep the opening itself from being interrupted.
        hook->calls = 0;  // count the install's changes only
        hook->crash_at = crash_at;
        const bool ok = (*library)->install_verified_bundle(new_bundle).has_value();
        ::_exit(ok ? 3 : 4);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_NE(WEXITSTATUS(status), 5);

      auto library = open();
      ASSERT_TRUE(library) << crash_at;
      EXPECT_TRUE(library->list_installed_character_previews()) << crash_at;
      for (const auto& name : entries(characters)) {
        EXPECT_FALSE(name.starts_with(".staging-")) << crash_at << " " << name;
        EXPECT_FALSE(name.starts_with(".backup-")) << crash_at << " " << name;
      }
      const auto records = library->snapshot_library().characters;
      // No record at all is a valid outcome for a first install, and then the folder must be gone
      // too. A replacement must not lose the character.
      if (records.empty()) {
        EXPECT_FALSE(replacing);
        EXPECT_FALSE(fs::exists(characters / "hero")) << crash_at;
      } else {
        const auto image = still_image("hero");
        EXPECT_TRUE(image == old_image || image == new_text) << crash_at;
      }
      if (WEXITSTATUS(status) == 3) {
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(still_image("hero"), new_text);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace pelmoranth::character::library
