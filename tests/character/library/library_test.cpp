/*
 * Drives CharacterLibrary through its public calls on a real folder and checks three views of the
 * result: the returned value, snapshot_library() for the state in memory, and the files on disk.
 * Opening creates or repairs the store, installing swaps in a version folder and then writes
 * library.json, and resolving turns the selection into image data or falls back to a built-in
 * character. A second open() stands for the next start and shows what was really saved. The later
 * tests fail numbered changes through a CountingHook to see an install rolled back.
 */
#include "character/library/library.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "library_fixture.hpp"
#include "records.hpp"

namespace pelmoranth::character::library {
namespace {

namespace fs = std::filesystem;
using namespace test_support::packages;
using namespace test_support::character_library;

constexpr std::string_view png_data_prefix = "data:image/png;base64,";

// std::get throws if the resolution fell back to a built-in character, which fails the test. The
// reference points into the argument, so the resolution has to outlive it.
const records::CustomCharacterAssets& custom(const records::SelectedCharacterAnswer& resolution) {
  return std::get<records::CustomCharacterAssets>(resolution.assets);
}

std::string builtin_id(const records::SelectedCharacterAnswer& resolution) {
  return std::get<records::BuiltinCharacterAssets>(resolution.assets).character_id;
}

// Flips one bit and keeps the length, so a size check alone wouldn't notice. Reading moved the
// position past the last byte, hence the second seek before writing.
void flip_last_byte(const fs::path& path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(-1, std::ios::end);
  char last = 0;
  file.get(last);
  file.seekp(-1, std::ios::end);
  file.put(static_cast<char>(last ^ 1));
}

TEST_F(LibraryTest, OpeningAnEmptyDataDirectoryCreatesTheStoreFiles) {
  auto library = open();
  ASSERT_TRUE(library);
  EXPECT_EQ(
      read_text(characters / "library.json"),
      R"({"schemaVersion":1,"selectedCharacterId":"pelmoranth-athlete-two","characters":[]})");
  const auto installation = read_text(characters / "installation.json");
  EXPECT_EQ(installation,
            R"({"schemaVersion":1,"installationId":")" + library->installation_id() + R"("})");
  EXPECT_TRUE(validate_installation_store({1, library->installation_id()}));
  EXPECT_EQ(entries(characters), (std::set<std::string>{"installation.json", "library.json"}));
  EXPECT_EQ(open()->installation_id(), library->installation_id());
}

TEST_F(LibraryTest, RefusesACharactersPathThatIsAFileOrALink) {
  fs::create_directories(data_dir);
  write_file(characters, "not a folder");
  EXPECT_TRUE(open_character_library(data_dir).error().is_invalid("unsafe directory"));
  fs::remove(characters);
  fs::create_directories(temp.path() / "elsewhere");
  fs::create_directory_symlink(temp.path() / "elsewhere", characters);
  // The link leads to a real, empty directory, so being a link is the one thing wrong with it.
  EXPECT_TRUE(open_character_library(data_dir).error().is_invalid("unsafe directory"));
}

TEST_F(LibraryTest, OpeningRemovesOnlyLeftoverDownloads) {
  const auto staging = characters / ".import-staging";
  fs::create_directories(staging / "network-folder");
  for (const auto* name : {"network-", "network-123.zip", "network", "other"})
    write_file(staging / name, "x");
  fs::create_symlink(temp.path() / "missing", staging / "network-link");
  ASSERT_TRUE(open());
  // To be removed, a name must start with "network-" and the entry must not be a folder: the bare
  // prefix, the zip and the dangling link go, while network-folder survives by its type and
  // "network" by its missing hyphen.
  EXPECT_EQ(entries(staging), (std::set<std::string>{"network-folder", "network", "other"}));
}

TEST_F(LibraryTest, AnInstallationFileThatCannotBeReadNeverMintsANewId) {
  fs::create_directories(characters);
  // Only "no such file" means absent: a dangling link or a folder in its place is an error.
  fs::create_symlink(temp.path() / "gone", characters / "installation.json");
  // Treating the dangling link as absent would mint a fresh id in place of one that may still
  // exist. The link must also be there afterwards, neither replaced nor removed.
  EXPECT_TRUE(open_character_library(data_dir).error().is_invalid("unsafe file"));
  EXPECT_TRUE(fs::is_symlink(characters / "installation.json"));
  fs::remove(characters / "installation.json");
  fs::create_directory(characters / "installation.json");
  EXPECT_TRUE(open_character_library(data_dir).error().is_invalid("unsafe file"));
  EXPECT_TRUE(fs::is_directory(characters / "installation.json"));
}

TEST_F(LibraryTest, RefusesStoreFilesThatBreakTheirRules) {
  struct Case {
    const char* label;
    std::string_view file;
    std::string text;
    std::string_view reason;
  };
  const std::string valid_id = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";
  // Valid as it stands; each record case below changes one thing in a copy of it.
  const std::string record =
      R"({"id":"hero","displayName":"Custom Character","packageVersion":1,"manifestSha256":")" +
      std::string(64, 'a') +
      R"(","relativeRoot":"hero/v1","installedAt":"2026-01-02T03:04:05.678Z"})";
  const auto library = [](const std::string& selected, const std::string& records) {
    return R"({"schemaVersion":1,"selectedCharacterId":")" + selected + R"(","characters":[)" +
           records + "]}";
  };
  // Each text breaks one rule, and the reason names the check that must refuse it. The edit of the
  // package version relies on ":1," occurring first at packageVersion. In the oversized file the
  // extra bytes are trailing blanks, which JSON allows, so its size is what gets it refused.
  const Case cases[] = {
      {"capital id", "installation.json",
       R"({"schemaVersion":1,"installationId":")" +
           std::string("0B1C2D3E-4F50-4A6B-8C7D-9E0F1A2B3C4D") + "\"}",
       "installation"},
      {"braces", "installation.json",
       R"({"schemaVersion":1,"installationId":"{)" + valid_id + "}\"}", "installation"},
      {"no hyphens", "installation.json",
       R"({"schemaVersion":1,"installationId":"0b1c2d3e4f504a6b8c7d9e0f1a2b3c4d"})",
       "installation"},
      {"version 1", "installation.json",
       R"({"schemaVersion":1,"installationId":"0b1c2d3e-4f50-1a6b-8c7d-9e0f1a2b3c4d"})",
       "installation"},
      {"schema 2", "installation.json",
       R"({"schemaVersion":2,"installationId":")" + valid_id + "\"}", "installation"},
      {"16385 bytes", "installation.json",
       R"({"schemaVersion":1,"installationId":")" + valid_id + "\"}" + std::string(16385 - 73, ' '),
       "file size"},
      {"not JSON", "installation.json", "{", "persisted JSON"},
      {"library schema", "library.json",
       R"({"schemaVersion":2,"selectedCharacterId":"pelmoranth-athlete-two","characters":[]})",
       "library schema"},
      {"capital selection", "library.json", library("Abc", ""), "selected character"},
      {"duplicate", "library.json", library("hero", record + "," + record), "duplicate character"},
      {"relative root v2", "library.json",
       library("hero", std::string(record).replace(record.find("hero/v1"), 7, "hero/v2")),
       "character record"},
      {"display name", "library.json",
       library("hero", std::string(record).replace(record.find("Custom Character"), 16, "Hero")),
       "character record"},
      {"package version 2", "library.json",
       library("hero", std::string(record).replace(record.find(":1,"), 3, ":2,")),
       "character record"},
      {"time without offset", "library.json",
       library("hero", std::string(record).replace(record.find(".678Z"), 5, ".678")),
       "character record"},
      {"extra key", "library.json", library("hero", std::string(record).insert(1, R"("x":1,)")),
       "persisted JSON"},
  };
  for (const auto& c : cases) {
    // Starts each case with just its own file, so what an earlier case left behind can't cause the
    // refusal.
    fs::remove_all(characters);
    fs::create_directories(characters);
    write_file(characters / c.file, c.text);
    const auto opened = open_character_library(data_dir);
    ASSERT_FALSE(opened) << c.label;
    EXPECT_TRUE(opened.error().is_invalid(c.reason)) << c.label << ": " << opened.error().debug();
  }
}

TEST_F(LibraryTest, ReadsAnInstallationFileOfExactly16KiB) {
  fs::create_directories(characters);
  const std::string text =
      R"({"schemaVersion":1,"installationId":"0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d"})";
  // The padding is worked out from text.size(), so the file has exactly 16384 bytes, and the
  // blanks after the JSON must not stop it from being parsed.
  write_file(characters / "installation.json", text + std::string(16384 - text.size(), ' '));
  auto library = open();
  ASSERT_TRUE(library);
  EXPECT_EQ(library->installation_id(), "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d");
}

TEST_F(LibraryTest, AStoreFileThatIsALinkIsRefused) {
  ASSERT_TRUE(open());
  fs::rename(characters / "library.json", temp.path() / "library.json");
  fs::create_symlink(temp.path() / "library.json", characters / "library.json");
  EXPECT_TRUE(open_character_library(data_dir).error().is_invalid("unsafe file"));
}

TEST_F(LibraryTest, OnlyAPreviousSiblingIsRestoredAndOnlyATmpSiblingIsDropped) {
  ASSERT_TRUE(open());
  const auto original = read_text(characters / "library.json");
  // Imitates a stop between moving the old store aside and putting the new one in place.
  fs::rename(characters / "library.json", characters / "library.json.previous");
  ASSERT_TRUE(open());
  EXPECT_EQ(read_text(characters / "library.json"), original);

  // Selects athlete-one, unlike the default, so taking over the ".tmp" file would show. The result
  // is athlete-two because a fresh store was created.
  write_file(
      characters / "library.json.tmp",
      R"({"schemaVersion":1,"selectedCharacterId":"pelmoranth-athlete-one","characters":[]})");
  fs::remove(characters / "library.json");
  auto library = open();
  ASSERT_TRUE(library);
  EXPECT_EQ(library->snapshot_library().selected_character_id, "pelmoranth-athlete-two");
  EXPECT_FALSE(fs::exists(characters / "library.json.tmp"));
}

TEST_F(LibraryTest, InstallsSelectsAndResolvesACustomCharacter) {
  auto library = open();
  auto record = library->install_verified_bundle(verified_bundle());
  ASSERT_TRUE(record) << record.error().debug();
  EXPECT_EQ(record->id, "custom-hero");
  EXPECT_EQ(record->relative_root, "custom-hero/v1");
  // The hash covers the manifest's exact bytes. It matches only while make_package() and
  // verified_bundle() build the same package by default.
  EXPECT_EQ(record->manifest_sha256, sha256_hex_of(make_package().manifest_bytes()));
  EXPECT_EQ(entries(characters / "custom-hero" / "v1"),
            (std::set<std::string>{"manifest.json", "character.png", "animations"}));
  EXPECT_EQ(entries(characters),
            (std::set<std::string>{"installation.json", "library.json", "custom-hero"}));
  EXPECT_EQ(library->snapshot_library().selected_character_id, "pelmoranth-athlete-two");

  ASSERT_TRUE(library->select_installed_character_in_library("custom-hero"));
  // Resolving through a newly opened library shows that the selection reached the disk.
  const auto resolution = open()->resolve_selected_character();
  ASSERT_FALSE(resolution.warning);
  const auto& assets = custom(resolution);
  EXPECT_EQ(assets.display_name, "Custom Character");
  for (const auto* url :
       {&assets.canonical_url, &assets.walk_url, &assets.idle_url, &assets.squat_url}) {
    EXPECT_TRUE(url->starts_with(png_data_prefix));
  }
  EXPECT_EQ(assets.walk_url, png_data_url(make_package().images.at("walk")));

  auto previews = library->list_installed_character_previews();
  ASSERT_TRUE(previews);
  ASSERT_EQ(previews->size(), 1u);
  EXPECT_EQ((*previews)[0].preview_url, png_data_url(make_package().images.at("character")));
}

TEST_F(LibraryTest, InstallingTheSamePackageTwiceChangesNothing) {
  auto library = open();
  auto first = library->install_verified_bundle(verified_bundle());
  ASSERT_TRUE(first);
  const auto store_text = read_text(characters / "library.json");
  // Rewriting the image with the same bytes wouldn't show in its content, so the test compares the
  // time of the last write.
  const auto written_at = fs::last_write_time(characters / "custom-hero" / "v1" / "character.png");
  auto second = library->install_verified_bundle(verified_bundle());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(read_text(characters / "library.json"), store_text);
  EXPECT_EQ(fs::last_write_time(characters / "custom-hero" / "v1" / "character.png"), written_at);
}

TEST_F(LibraryTest, ANewVersionKeepsItsPlaceAndTheSelection) {
  auto library = open();
  ASSERT_TRUE(library->install_verified_bundle(verified_bundle(64, "first")));
  ASSERT_TRUE(library->install_verified_bundle(verified_bundle(64, "second")));
  ASSERT_TRUE(library->select_installed_character_in_library("second"));
  // Seed 7 gives the same id with another manifest. The record must be replaced at index 0 rather
  // than appended, and "second" must stay selected.
  auto updated = library->install_verified_bundle(verified_bundle(64, "first", 7));
  ASSERT_TRUE(updated);
  const auto store = library->snapshot_library();
  ASSERT_EQ(store.characters.size(), 2u);
  EXPECT_EQ(store.characters[0].id, "first");
  EXPECT_EQ(store.characters[0].manifest_sha256, updated->manifest_sha256);
  EXPECT_EQ(store.selected_character_id, "second");
  EXPECT_EQ(entries(characters),
            (std::set<std::string>{"installation.json", "library.json", "first", "second"}));
  EXPECT_EQ(open()->snapshot_library(), store);
}

TEST_F(LibraryTest, AChangedFileMakesTheSelectionFallBackWithTheWarning) {
  auto library = open();
  ASSERT_TRUE(library->install_verified_bundle(verified_bundle()));
  ASSERT_TRUE(library->select_installed_character_in_library("custom-hero"));
  flip_last_byte(characters / "custom-hero" / "v1" / "character.png");

  auto previews = library->list_installed_character_previews();
  EXPECT_TRUE(previews.error().is_invalid("installed asset")) << previews.error().debug();
  EXPECT_TRUE(library->select_installed_character_in_library("custom-hero")
                  .error()
                  .is_invalid("installed asset"));

  // Comes after the two refused calls because it changes the state: the fallback replaces the
  // selection in memory and in library.json.
  const auto resolution = library->resolve_selected_character();
  EXPECT_EQ(builtin_id(resolution), "pelmoranth-athlete-two");
  EXPECT_EQ(resolution.warning, std::string(fallback_warning));
  // The line above follows the constant whatever it says; fixing the length makes an edit that
  // changes it show up.
  EXPECT_EQ(fallback_warning.size(), 94u);
  EXPECT_EQ(library->snapshot_library().selected_character_id, "pelmoranth-athlete-two");
  EXPECT_NE(read_text(characters / "library.json")
                .find("\"selectedCharacterId\":\"pelmoranth-athlete-two\""),
            std::string::npos);
}

TEST_F(LibraryTest, ASelectionWithoutARecordOpensAndFallsBackWhenResolved) {
  fs::create_directories(characters);
  write_file(characters / "library.json",
             R"({"schemaVersion":1,"selectedCharacterId":"ghost","characters":[]})");
  // A well-formed id is enough to open; whether it has a record is checked on resolving. The last
  // open() shows that the fallback was saved.
  auto library = open();
  ASSERT_TRUE(library);
  const auto resolution = library->resolve_selected_character();
  EXPECT_EQ(builtin_id(resolution), "pelmoranth-athlete-two");
  EXPECT_TRUE(resolution.warning);
  EXPECT_EQ(open()->snapshot_library().selected_character_id, "pelmoranth-athlete-two");
}

TEST_F(LibraryTest, SelectingBuiltInCharacters) {
  auto library = open();
  const auto before = fs::last_write_time(characters / "library.json");
  ASSERT_TRUE(library->select_installed_character_in_library("pelmoranth-athlete-two"));
  EXPECT_EQ(fs::last_write_time(characters / "library.json"),
            before);  // already selected: nothing written
  ASSERT_TRUE(library->select_installed_character_in_library("pelmoranth-athlete-one"));
  const auto resolution = library->resolve_selected_character();
  EXPECT_EQ(builtin_id(resolution), "pelmoranth-athlete-one");
  EXPECT_FALSE(resolution.warning);
  EXPECT_TRUE(library->select_installed_character_in_library("nobody").error().is_invalid(
      "unknown character"));
  EXPECT_TRUE(library->list_installed_character_previews()->empty());
}

TEST_F(LibraryTest, RefusesABundleThatBreaksTheRulesWithoutTouchingTheFolder) {
  auto library = open();
  struct Case {
    const char* label;
    std::function<void(VerifiedBundle&)> mutate;
    std::string_view reason;
  };
  const Case cases[] = {
      {"built-in id", [](auto& b) { b.manifest.character_id = "pelmoranth-athlete-one"; },
       "verified bundle"},
      {"frame 128",
       [](auto& b) {
         b.manifest.frame = {128, 128};
       },
       "verified bundle"},
      {"missing image", [](auto& b) { b.assets.erase("idle"); }, "verified bundle"},
      {"missing asset entry", [](auto& b) { b.manifest.assets.erase("walk"); }, "verified assets"},
      {"changed image", [](auto& b) { b.assets.at("squat").back() ^= 1; }, "installed asset"},
      {"wrong size image",
       [](auto& b) {
         // Size and hash are brought in line with the new image so that both checks pass and the
         // dimensions are left as the cause; otherwise the case would end in "installed asset"
         // like the one before it.
         b.assets.at("character") = rgba_png(32, 32);
         b.manifest.assets.at("character").bytes = b.assets.at("character").size();
         b.manifest.assets.at("character").sha256 = sha256_hex_of(b.assets.at("character"));
       },
       "installed PNG"},
  };
  for (const auto& c : cases) {
    // A new bundle for each case, since the mutation spoils it and the install takes it by move.
    auto bundle = verified_bundle();
    c.mutate(bundle);
    const auto installed = library->install_verified_bundle(std::move(bundle));
    ASSERT_FALSE(installed) << c.label;
    EXPECT_TRUE(installed.error().is_invalid(c.reason))
        << c.label << ": " << installed.error().debug();
  }
  EXPECT_EQ(entries(characters), (std::set<std::string>{"installation.json", "library.json"}));
}

TEST_F(LibraryTest, AFailedStoreWriteAfterTheSwapPutsTheOldFolderBack) {
  {
    auto library = open();
    ASSERT_TRUE(library->install_verified_bundle(verified_bundle(64, "custom-hero", 1)));
  }
  const auto old_store = read_text(characters / "library.json");
  const auto old_image = read_text(characters / "custom-hero" / "v1" / "character.png");
  auto hook = std::make_shared<CountingHook>();
  // The store files already exist, so the count below assumes that this open asks the hook for
  // nothing; a change made here would shift the numbers.
  auto library = open(hook);
  // 4 folders, 5 files of 3 changes each, 2 renames; then the store's ".tmp" is created, written,
  // synced and the old file moved aside; the next change puts the new file in place.
  hook->fail_at = 4 + 15 + 2 + 4 + 1;
  const auto installed = library->install_verified_bundle(verified_bundle(64, "custom-hero", 9));
  // hook->seen[25] is the 26th change, matching 4 + 15 + 2 + 4 + 1 = 26. If the install takes
  // other steps, the test stops here instead of passing on a failure at the wrong place. With
  // fewer than 26 entries, CreateFile is compared instead and fails the check.
  ASSERT_EQ(hook->seen.size() >= 26 ? hook->seen[25] : Mutation::CreateFile, Mutation::Rename);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind(), CharacterLibraryError::Kind::Io) << installed.error().debug();
  // The failure hit after the new folder was in place, so the old one had to be moved back. False
  // here means that this succeeded and the library can go on working.
  EXPECT_FALSE(library->transaction_recovery_required());
  EXPECT_EQ(read_text(characters / "library.json"), old_store);
  EXPECT_EQ(read_text(characters / "custom-hero" / "v1" / "character.png"), old_image);
  EXPECT_EQ(entries(characters),
            (std::set<std::string>{"installation.json", "library.json", "custom-hero"}));
}

TEST_F(LibraryTest, AFailedRollbackPutsTheLibraryIntoRecovery) {
  {
    auto library = open();
    ASSERT_TRUE(library->install_verified_bundle(verified_bundle(64, "custom-hero", 1)));
    // Selecting the custom character lets the test tell a kept selection from the fallback, which
    // is athlete-two.
    ASSERT_TRUE(library->select_installed_character_in_library("custom-hero"));
  }
  auto hook = std::make_shared<CountingHook>();
  auto library = open(hook);
  hook->fail_at = 4 + 15 + 2 + 4 + 1;  // from the store's rename into place on, nothing succeeds
  // A run of 1000 failures from the 26th change on also covers the rollback, which is what
  // separates this test from the one before.
  hook->fail_count = 1000;
  const auto installed = library->install_verified_bundle(verified_bundle(64, "custom-hero", 9));
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().is_invalid("transaction rollback")) << installed.error().debug();
  EXPECT_TRUE(library->transaction_recovery_required());

  const auto refused = [](const auto& result) {
    return result.error().is_invalid("transaction recovery required");
  };
  // The block covers the whole library: an unrelated id is refused too, and so is reading the
  // previews.
  EXPECT_TRUE(refused(library->install_verified_bundle(verified_bundle(64, "other"))));
  EXPECT_TRUE(refused(library->select_installed_character_in_library("pelmoranth-athlete-one")));
  EXPECT_TRUE(refused(library->list_installed_character_previews()));
  EXPECT_EQ(library->snapshot_library().selected_character_id, "custom-hero");
  const auto entries_before = entries(characters);
  // An ordinary fallback replaces the saved selection; this one must not, or the reopened library
  // below couldn't resolve custom-hero again.
  const auto resolution = library->resolve_selected_character();
  EXPECT_EQ(entries(characters), entries_before);  // recovery writes nothing
  EXPECT_EQ(builtin_id(resolution), "pelmoranth-athlete-two");
  EXPECT_EQ(resolution.warning, std::string(fallback_warning));

  // The next start repairs the folder and opens normally, with the old version in place.
  hook->fail_at = 0;
  auto reopened = open();
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(reopened->transaction_recovery_required());
  EXPECT_TRUE(reopened->list_installed_character_previews());
  // custom() throws on a built-in answer, so this also shows that the selection and the old
  // version's files both survived.
  EXPECT_TRUE(custom(reopened->resolve_selected_character()).walk_url.starts_with(png_data_prefix));
}

// Each change of an install failing in turn: the install either succeeds or leaves the library as
// it was (in memory and on disk), and after the next start nothing of the attempt is left.
TEST_F(LibraryTest, AnInstallFailingAtAnyChangeLeavesTheLibraryWhole) {
  {
    auto library = open();
    ASSERT_TRUE(library->install_verified_bundle(verified_bundle(64, "custom-hero", 1)));
  }
  const auto old_image = read_text(characters / "custom-hero" / "v1" / "character.png");
  const auto template_dir = temp.path() / "template";
  // Keeps a copy of the state with the old version installed, for rounds that have to start over.
  fs::copy(data_dir, template_dir, fs::copy_options::recursive);
  const auto new_bundle = verified_bundle(64, "custom-hero", 5);
  const std::string new_image(new_bundle.assets.at("character").begin(),
                              new_bundle.assets.at("character").end());
  // No upper bound is written down: the loop ends by itself once an install asks for fewer changes
  // than fail_at. If a full install takes n changes, round n + 1 is the first in which nothing
  // fails.
  for (int fail_at = 1;; ++fail_at) {
    auto hook = std::make_shared<CountingHook>();
    auto library = open(hook);
    ASSERT_TRUE(library);
    const auto store_before = library->snapshot_library();
    // Drops what opening may have counted, so fail_at counts from the install's first change.
    hook->calls = 0;
    hook->fail_at = fail_at;
    const auto installed = library->install_verified_bundle(new_bundle);
    // The injected failure is switched off before the checks, so they see the library's state and
    // not another failure.
    hook->fail_at = 0;
    EXPECT_FALSE(library->transaction_recovery_required()) << fail_at;
    EXPECT_TRUE(library->list_installed_character_previews()) << fail_at;
    const auto reopened = open();  // a leftover whose removal failed goes at the next start
    for (const auto& name : entries(characters))
      EXPECT_FALSE(name.starts_with(".staging-")) << fail_at;
    const auto image = read_text(characters / "custom-hero" / "v1" / "character.png");
    // An install can succeed although a change failed, such as the removal of a leftover. Success
    // must then mean the new image, and an error the old image and the old store, in memory and
    // after reopening.
    if (installed) {
      EXPECT_EQ(image, new_image) << fail_at;
    } else {
      EXPECT_EQ(image, old_image) << fail_at;
      EXPECT_EQ(library->snapshot_library(), store_before) << fail_at;
      EXPECT_EQ(reopened->snapshot_library(), store_before) << fail_at;
    }
    if (hook->calls < fail_at) break;
    // Put the old version back for the next round.
    if (installed) {
      // A failed round already left the old version in place. After a success the next install
      // would find the same package installed and change nothing, so calls would stay below
      // fail_at and end the loop too early.
      fs::remove_all(data_dir);
      fs::copy(template_dir, data_dir, fs::copy_options::recursive);
    }
  }
}

}  // namespace
}  // namespace pelmoranth::character::library
