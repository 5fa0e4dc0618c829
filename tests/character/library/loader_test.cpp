/*
 * Installs a valid bundle into a temporary library, then alters the files on disk or the record in
 * memory and checks that reopening the character is refused with the expected reason. SetUp gives
 * each fixture test its own install and record, so a test may damage both freely. The closing
 * table needs no library and checks which archive names resolve to a path inside the archive.
 */
#include "loader.hpp"

#include <sys/stat.h>

#include "library_fixture.hpp"
#include "zip_reader.hpp"

namespace pelmoranth::character::library {
namespace {

namespace fs = std::filesystem;
using namespace test_support::packages;
using namespace test_support::character_library;

class LoaderTest : public LibraryTest {
 protected:
  records::InstalledCharacter record;
  // A fatal failure here makes GoogleTest skip the test body, so no test runs against an empty
  // record.
  void SetUp() override {
    auto library = open();
    auto installed = library->install_verified_bundle(verified_bundle());
    ASSERT_TRUE(installed);
    record = *installed;
  }
  fs::path files() const { return characters / "custom-hero" / "v1"; }
  std::expected<CharacterImages, CharacterLibraryError> load() const {
    return open_installed_character(CharacterFolder(characters), record);
  }
};

TEST_F(LoaderTest, LoadsTheFourImagesAsStored) {
  const auto images = load();
  ASSERT_TRUE(images) << images.error().debug();
  const auto fixture = make_package();
  for (const auto& [name, bytes] : fixture.images) EXPECT_EQ(images->at(name), bytes) << name;
}

TEST_F(LoaderTest, RefusesARecordThatPointsAnywhereElse) {
  for (const auto* root :
       {"custom-hero/v2", "other/v1", "custom-hero/v1/x", "../custom-hero/v1", "/custom-hero/v1"}) {
    record.relative_root = root;
    EXPECT_TRUE(load().error().is_invalid("character record")) << root;
  }
}

TEST_F(LoaderTest, RefusesAManifestThatDiffersFromItsRecordOrItsCanonicalForm) {
  const auto manifest = read_text(files() / "manifest.json");
  // Sixty-four zeros have the length of a SHA-256 hex digest, so only the mismatch with the file
  // can cause the refusal.
  record.manifest_sha256 = std::string(64, '0');
  EXPECT_TRUE(load().error().is_invalid("installed manifest"));

  // This check loads by root text instead of by record, so the altered digest above plays no part.
  auto five_assets = nlohmann::json::parse(manifest);
  five_assets["assets"]["run"] = five_assets["assets"]["walk"];
  fs::remove(files() / "manifest.json");
  write_file(files() / "manifest.json", canonical_json(five_assets));
  EXPECT_TRUE(load_installed_character(CharacterFolder(characters), "custom-hero/v1")
                  .error()
                  .is_invalid("installed assets"));

  fs::remove(files() / "manifest.json");
  write_file(files() / "manifest.json", manifest + "\n");
  // The digest is updated to match the new bytes, leaving the extra newline as the sole
  // difference.
  record.manifest_sha256 = sha256_hex_of(manifest + "\n");
  EXPECT_TRUE(load().error().is_invalid("installed manifest"));
}

TEST_F(LoaderTest, RefusesALinkAtAnyLevelAndAnythingButARegularFile) {
  const auto elsewhere = temp.path() / "elsewhere";
  // Copied while the tree is intact, so each link below leads to complete files and only the link
  // can be at fault.
  fs::copy(characters / "custom-hero", elsewhere, fs::copy_options::recursive);

  fs::rename(files() / "animations", temp.path() / "animations-moved");
  fs::create_directory_symlink(elsewhere / "v1" / "animations", files() / "animations");
  EXPECT_TRUE(load().error().is_invalid("unsafe file"));
  fs::remove(files() / "animations");
  fs::rename(temp.path() / "animations-moved", files() / "animations");

  fs::remove(files() / "character.png");
  ASSERT_EQ(::mkfifo((files() / "character.png").c_str(), 0600), 0);
  EXPECT_TRUE(load().error().is_invalid("unsafe file"));

  fs::remove_all(characters / "custom-hero");
  fs::create_directory_symlink(elsewhere, characters / "custom-hero");
  EXPECT_TRUE(load().error().is_invalid("unsafe directory"));

  // fs::remove deletes the link and not its target, so the copy is still there for the next link.
  fs::remove(characters / "custom-hero");
  fs::create_directory(characters / "custom-hero");
  fs::create_directory_symlink(elsewhere / "v1", characters / "custom-hero" / "v1");
  EXPECT_TRUE(load().error().is_invalid("unsafe directory"));
}

TEST(ZipNames, TheSafeFormStaysInsideTheArchive) {
  struct Case {
    std::string name;
    bool safe;
  };
  // "a/../b" returns to the root and stays inside, while "a/../../b" climbs one level above it.
  // The explicit length 3 keeps the null byte in the string.
  const Case cases[] = {{"manifest.json", true},   {"animations/walk.png", true},
                        {"./manifest.json", true}, {"a/../b", true},
                        {"../b", false},           {"a/../../b", false},
                        {"/etc/passwd", false},    {std::string("a\0b", 3), false}};
  for (const auto& c : cases) EXPECT_EQ(enclosed_name(c.name).has_value(), c.safe) << c.name;
}

}  // namespace
}  // namespace pelmoranth::character::library
