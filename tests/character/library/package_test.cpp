/*
 * Builds character packages in memory, breaks them in one way at a time and checks that
 * verification gives the matching reason. The table tests share one path: expect_refused makes a
 * fresh fixture for each case, applies its mutation, then verify packs it and checks it against
 * the test keys. A mutation can change the manifest, the signature, the images or the zip entries,
 * and the recorded asset sizes and digests follow the images unless the case turns refresh_assets
 * off. The last tests use real files to cover the size limit and the kinds of file that are
 * refused.
 */
#include "character/library/package.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support/packages/folder_faults.hpp"
#include "support/packages/package_builder.hpp"

namespace pelmoranth::character::library {
namespace {

using namespace test_support::packages;

// Returns a reference into the spec, so assigning to its fields changes the archive to be built.
// Throwing on an unknown name keeps a misspelt case from passing without having changed anything.
ZipEntrySpec& entry_named(ZipSpec& zip, std::string_view name) {
  for (auto& entry : zip.entries) {
    if (entry.name == name) return entry;
  }
  throw std::logic_error("no such entry");
}

// The archive is packed at this call, so every change to the fixture has to be made before it.
std::expected<VerifiedBundle, PackageError> verify(const PackageFixture& fixture) {
  return verify_character_package_bytes(fixture.build(), test_signing_keys());
}

TEST(PackageVerification, AcceptsBothFrameSizesAndKeepsThePackedBytes) {
  for (std::uint32_t frame : {64u, 256u}) {
    const auto fixture = make_package(frame);
    auto bundle = verify(fixture);
    ASSERT_TRUE(bundle) << bundle.error().debug();
    EXPECT_EQ(bundle->manifest.character_id, "custom-hero");
    EXPECT_EQ(bundle->manifest.frame.width, frame);
    ASSERT_EQ(bundle->assets.size(), 4u);
    // The comparison is on the packed bytes, so a verifier that decoded and re-encoded an image
    // would fail here even if the pixels were equal.
    for (const auto& [name, bytes] : fixture.images)
      EXPECT_EQ(bundle->assets.at(name), bytes) << name;
  }
}

// One row of a refusal table. The label only appears in failure messages, while reason must match
// the error's own text. It is a view, so it has to point at storage that outlives the table, as
// the string literals do.
struct Failure {
  const char* label;
  std::function<void(PackageFixture&)> mutate;
  std::string_view reason;
};

// Checking the reason matters as much as the refusal, since a package turned away by an earlier
// check would prove nothing about the intended rule. ASSERT_FALSE returns from this helper at the
// first accepted package and leaves later rows untried, while a wrong reason lets the loop
// continue.
void expect_refused(const std::vector<Failure>& cases) {
  for (const auto& c : cases) {
    auto fixture = make_package();
    c.mutate(fixture);
    const auto result = verify(fixture);
    ASSERT_FALSE(result) << c.label;
    EXPECT_TRUE(result.error().is_invalid(c.reason)) << c.label << ": " << result.error().debug();
  }
}

// A fixture holds one edit function, so a second call replaces the first instead of adding to it.
// Changes that belong together must go in one lambda.
void edit_zip(PackageFixture& fixture, std::function<void(ZipSpec&)> edit) {
  fixture.edit_zip = std::move(edit);
}

TEST(PackageVerification, RefusesEachBreachOfTheContainerLayout) {
  expect_refused({
      {"archive comment",
       [](auto& f) { edit_zip(f, [](ZipSpec& z) { z.archive_comment = "hi"; }); },
       "archive structure"},
      {"bytes after the end record",
       [](auto& f) { edit_zip(f, [](ZipSpec& z) { z.trailing = {0}; }); }, "archive structure"},
      {"bytes before the archive",
       [](auto& f) { edit_zip(f, [](ZipSpec& z) {
                       z.prefix = {1, 2, 3};
                     }); }, "archive structure"},
      {"disk number", [](auto& f) { edit_zip(f, [](ZipSpec& z) { z.disk_number = 1; }); },
       "archive structure"},
      {"central header signature",
       [](auto& f) {
         // A zip central header starts with 0x02014b50, so this value is wrong in its lowest bit
         // alone.
         edit_zip(f, [](ZipSpec& z) { z.entries[2].central_signature = 0x02014b51; });
       },
       "archive structure"},
      {"central header disk start",
       [](auto& f) { edit_zip(f, [](ZipSpec& z) { z.entries[3].disk_start = 1; }); },
       "archive structure"},
      {"seventh entry",
       [](auto& f) {
         // A valid package has exactly six entries: the manifest, the signature and four images.
         // One more or one fewer is refused, and so is an end record whose counts disagree while
         // six entries are really present.
         edit_zip(f,
                  [](ZipSpec& z) { z.entries.push_back(zip_entry("extra.txt", to_bytes("x"))); });
       },
       "entry count"},
      {"five entries", [](auto& f) { edit_zip(f, [](ZipSpec& z) { z.entries.pop_back(); }); },
       "entry count"},
      {"end record counts disagree",
       [](auto& f) { edit_zip(f, [](ZipSpec& z) { z.disk_entries = 5; }); }, "entry count"},
      {"stored entry", [](auto& f) { edit_zip(f, [](ZipSpec& z) { z.entries[2].method = 0; }); },
       "archive entry"},
      {"data descriptor flag",
       [](auto& f) { edit_zip(f, [](ZipSpec& z) { z.entries[2].flags = 0x0008; }); },
       "archive entry"},
      {"UTF-8 flag", [](auto& f) { edit_zip(f, [](ZipSpec& z) { z.entries[0].flags = 0x0800; }); },
       "archive entry"},
      {"version needed 45",
       [](auto& f) { edit_zip(f, [](ZipSpec& z) { z.entries[1].version_needed = 45; }); },
       "archive entry"},
      {"extra field",
       [](auto& f) { edit_zip(f, [](ZipSpec& z) { z.entries[4].extra = std::string(4, '\0'); }); },
       "archive entry"},
      {"entry comment",
       [](auto& f) { edit_zip(f, [](ZipSpec& z) { z.entries[4].comment = "c"; }); },
       "archive entry"},
      {"ZIP64 size marker",
       [](auto& f) { edit_zip(f, [](ZipSpec& z) { z.entries[3].declared_size = 0xFFFFFFFF; }); },
       "archive entry"},
      {"Manifest.json",
       [](auto& f) { edit_zip(f, [](ZipSpec& z) { z.entries[0].name = "Manifest.json"; }); },
       "archive entry"},
      {"./manifest.json",
       [](auto& f) { edit_zip(f, [](ZipSpec& z) { z.entries[0].name = "./manifest.json"; }); },
       "archive entry"},
      {"animations/run.png",
       [](auto& f) {
         // Renaming an entry keeps the total at six, so the count check passes and the unexpected
         // name itself is refused.
         edit_zip(f, [](ZipSpec& z) {
           entry_named(z, "animations/walk.png").name = "animations/run.png";
         });
       },
       "archive entry"},
      {"duplicate name",
       [](auto& f) { edit_zip(f, [](ZipSpec& z) { z.entries[5].name = z.entries[4].name; }); },
       "archive entry"},
      {"name not UTF-8",
       [](auto& f) { edit_zip(f, [](ZipSpec& z) { z.entries[2].name = "character\xff.png"; }); },
       "archive entry"},
      {"symbolic link mode",
       [](auto& f) {
         // The upper 16 bits of the external attributes carry the Unix mode. Octal 0120000 marks a
         // symbolic link and 0777 is its permissions.
         edit_zip(f, [](ZipSpec& z) { z.entries[2].external_attributes = 0120777u << 16; });
       },
       "archive entry"},
      {"FIFO mode",
       [](auto& f) {
         // Octal 0010000 in the same upper half marks a FIFO.
         edit_zip(f, [](ZipSpec& z) { z.entries[2].external_attributes = 0010644u << 16; });
       },
       "archive entry"},
      {"DOS directory",
       [](auto& f) {
         edit_zip(f, [](ZipSpec& z) {
           // The high byte of this field names the host system. The value 20 leaves it at 0,
           // meaning DOS, so the attributes are read as DOS flags, where 0x10 marks a directory.
           z.entries[2].version_made_by = 20;
           z.entries[2].external_attributes = 0x10;
         });
       },
       "archive entry"},
  });
}

TEST(PackageVerification, RefusesEntriesBeyondTheirSizes) {
  expect_refused({
      {"signature of 65 bytes", [](auto& f) { f.signature = Bytes(65, 1); }, "entry size"},
      {"manifest declared above 64 KiB",
       [](auto& f) {
         // 64 KiB is 65536, so this is one byte over. Only the declared size changes, not the
         // data.
         edit_zip(f, [](ZipSpec& z) { entry_named(z, "manifest.json").declared_size = 65537; });
       },
       "entry size"},
      {"image shorter than declared",
       [](auto& f) {
         edit_zip(f, [](ZipSpec& z) {
           auto& walk = entry_named(z, "animations/walk.png");
           // Declaring one byte more than the data holds, and one byte less in the next case,
           // shows that the size must match exactly in both directions.
           walk.declared_size = static_cast<std::uint32_t>(walk.data.size() + 1);
         });
       },
       "entry size"},
      {"image longer than declared",
       [](auto& f) {
         edit_zip(f, [](ZipSpec& z) {
           auto& idle = entry_named(z, "animations/idle.png");
           idle.declared_size = static_cast<std::uint32_t>(idle.data.size() - 1);
         });
       },
       "entry size"},
      {"declared sizes above 32 MiB",
       [](auto& f) {
         edit_zip(f, [](ZipSpec& z) {
           for (auto& entry : z.entries) {
             // Each image declares 8 MiB, which passes the limit for a single entry. Four of them
             // make exactly 32 MiB, 33554432 bytes, and the manifest and signature then push the
             // total over.
             if (entry.name.ends_with(".png")) entry.declared_size = 8388608;
           }
         });
       },
       "uncompressed size"},
  });
}

// Damage found while reading an entry is reported with the Archive kind, separate from the named
// reasons used for broken package rules.
TEST(PackageVerification, PassesOnTheReadersOwnFailures) {
  auto fixture = make_package();
  fixture.edit_zip = [](ZipSpec& z) { entry_named(z, "character.png").crc = 0x12345678; };
  const auto bad_crc = verify(fixture);
  ASSERT_FALSE(bad_crc);
  EXPECT_EQ(bad_crc.error().kind, PackageError::Kind::Archive);

  auto packed = make_package().build();
  // The central directory at the end stays intact, so the archive still lists its entries and the
  // fault shows only when the first one is read.
  packed[0] = 'X';  // the first local header's signature
  const auto bad_local = verify_character_package_bytes(packed, test_signing_keys());
  ASSERT_FALSE(bad_local);
  EXPECT_EQ(bad_local.error().kind, PackageError::Kind::Archive);
}

TEST(PackageVerification, AcceptsOnlyTheCanonicalManifestBytes) {
  const auto canonical = make_package().manifest_bytes();
  auto spaced = canonical;
  // Each match is at the closing quote of a member name, so the space goes in two places later,
  // after the colon. In {"a":1} the match is at 3, the space goes in at 5 and the search resumes
  // at 6, beyond it.
  for (std::size_t at = spaced.find("\":"); at != std::string::npos;
       at = spaced.find("\":", at + 3)) {
    spaced.insert(at + 2, " ");
  }
  expect_refused({
      {"final newline", [&](auto& f) { f.manifest_text = canonical + "\n"; },
       "manifest is not canonical JCS"},
      {"spaces after colons", [&](auto& f) { f.manifest_text = spaced; },
       "manifest is not canonical JCS"},
      {"members in field order",
       [](auto& f) {
         // ordered_json keeps the order of insertion, whereas canonical JSON sorts member names.
         // The values are the same, so only the order is wrong.
         nlohmann::ordered_json ordered;
         for (const auto* key : {"schemaVersion", "characterId", "displayName", "createdAt",
                                 "signingKeyId", "frame", "animations", "assets"}) {
           ordered[key] = f.manifest[key];
         }
         f.manifest_text = ordered.dump();
       },
       "manifest is not canonical JCS"},
      {"escaped letter",
       [&](auto& f) {
         auto text = canonical;
         // The escape decodes to the same letter C, so a parser sees an equal manifest, but the
         // canonical form writes that letter plainly. If "Custom" were absent, replace would throw
         // instead of leaving the text unchanged.
         text.replace(text.find("Custom"), 1, "\\u0043");
         f.manifest_text = text;
       },
       "manifest is not canonical JCS"},
      {"unknown member", [](auto& f) { f.manifest["extra"] = 1; }, "manifest schema"},
      {"unknown animation member", [](auto& f) { f.manifest["animations"]["walk"]["loop"] = true; },
       "manifest schema"},
      {"missing frame", [](auto& f) { f.manifest.erase("frame"); }, "manifest schema"},
      {"byte order mark", [&](auto& f) { f.manifest_text = "\xEF\xBB\xBF" + canonical; },
       "manifest schema"},
      {"not JSON", [](auto& f) { f.manifest_text = "manifest"; }, "manifest schema"},
  });
}

TEST(PackageVerification, AcceptsOnlyAStrictSignatureByATrustedKey) {
  // The lambdas below capture the signer by reference, which works because expect_refused runs
  // them before this test returns. A signature of 63 bytes gets as far as the signature length
  // check, while one of 65 is already refused as an entry size.
  const TestSigner signer;
  expect_refused({
      {"unknown key id", [](auto& f) { f.manifest["signingKeyId"] = "pmc-2026-01"; },
       "unknown signing key"},
      {"staging key id", [](auto& f) { f.manifest["signingKeyId"] = "pmc-staging-2026-01"; },
       "unknown signing key"},
      {"signature of 63 bytes", [](auto& f) { f.signature = Bytes(63, 1); }, "signature length"},
      {"flipped signature byte",
       [&](auto& f) {
         auto signature = signer.sign(f.manifest_bytes());
         // This flips a single bit and keeps the length, so the length check passes and the
         // signature check has to catch it.
         signature[5] ^= 0x40;
         f.signature = signature;
       },
       "signature"},
      {"R is the identity",
       [&](auto& f) { f.signature = signer.sign_with_identity_r(f.manifest_bytes()); },
       "signature"},
      {"signature of other bytes", [&](auto& f) { f.signature = signer.sign("something else"); },
       "signature"},
  });
}

TEST(PackageVerification, RefusesManifestValuesOutsideTheRules) {
  // The first three times name valid instants, and "+00:00" even means the same as "Z". They are
  // refused for their spelling: the accepted form has three fraction digits and a capital Z.
  expect_refused({
      {"no fraction", [](auto& f) { f.manifest["createdAt"] = "2026-01-02T03:04:05Z"; },
       "manifest metadata"},
      {"zero offset", [](auto& f) { f.manifest["createdAt"] = "2026-01-02T03:04:05.678+00:00"; },
       "manifest metadata"},
      {"lower-case z", [](auto& f) { f.manifest["createdAt"] = "2026-01-02T03:04:05.678z"; },
       "manifest metadata"},
      {"schema 3", [](auto& f) { f.manifest["schemaVersion"] = 3; }, "manifest metadata"},
      {"built-in id", [](auto& f) { f.manifest["characterId"] = "pelmoranth-athlete-one"; },
       "manifest metadata"},
      {"unsafe id", [](auto& f) { f.manifest["characterId"] = "../hero"; }, "manifest metadata"},
      {"display name", [](auto& f) { f.manifest["displayName"] = "Hero"; }, "manifest metadata"},
      {"frame 128",
       [](auto& f) {
         f.manifest["frame"] = {{"width", 128}, {"height", 128}};
       },
       "manifest metadata"},
      {"frame 64 by 256",
       [](auto& f) {
         // Both 64 and 256 are accepted sizes on their own, so this case shows that the width and
         // height must also be equal.
         f.manifest["frame"] = {{"width", 64}, {"height", 256}};
       },
       "manifest metadata"},
      {"15 frames", [](auto& f) { f.manifest["animations"]["idle"]["frameCount"] = 15; },
       "animation metadata"},
      {"zero duration", [](auto& f) { f.manifest["animations"]["squat"]["frameDurationMs"] = 0; },
       "animation metadata"},
      {"swapped path",
       [](auto& f) { f.manifest["animations"]["walk"]["path"] = "animations/idle.png"; },
       "animation metadata"},
      {"fifth asset", [](auto& f) { f.manifest["assets"]["run"] = f.manifest["assets"]["walk"]; },
       "asset manifest"},
      {"capital digest",
       [](auto& f) {
         // Without this the fixture would work the digest out again from the image and undo the
         // edit. The capital letters stand for the same hash value, so it is the lower-case form
         // that is enforced.
         f.refresh_assets = false;
         auto digest = f.manifest["assets"]["walk"]["sha256"].template get<std::string>();
         for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         f.manifest["assets"]["walk"]["sha256"] = digest;
       },
       "asset manifest"},
      {"zero bytes",
       [](auto& f) {
         f.refresh_assets = false;
         f.manifest["assets"]["idle"]["bytes"] = 0;
       },
       "asset manifest"},
      {"asset path", [](auto& f) { f.manifest["assets"]["character"]["path"] = "still.png"; },
       "asset manifest"},
  });
}

TEST(PackageVerification, AcceptsTheExactCreationTimeForm) {
  auto fixture = make_package();
  // The fraction must be written even when it is zero.
  fixture.manifest["createdAt"] = "2026-12-31T23:59:59.000Z";
  EXPECT_TRUE(verify(fixture));
}

TEST(PackageVerification, ChecksEachImageAgainstItsAssetAndGeometry) {
  expect_refused({
      {"length differs",
       [](auto& f) {
         // The size is one too high but the digest still fits the image, so the length alone is
         // wrong.
         f.refresh_assets = false;
         f.manifest["assets"]["squat"]["bytes"] = f.images["squat"].size() + 1;
       },
       "asset length"},
      {"digest differs",
       [](auto& f) {
         f.refresh_assets = false;
         // Sixty-four lower-case hex digits have the right form, so this digest gets past the
         // manifest rules and fails only when compared with the image.
         f.manifest["assets"]["idle"]["sha256"] = std::string(64, 'a');
       },
       "asset digest"},
      {"not a PNG", [](auto& f) { f.images["character"] = to_bytes("not a png at all"); }, "PNG"},
      {"sheet of a 256 frame in a 64 frame package",
       [](auto& f) { f.images["walk"] = rgba_png(1024, 1024); }, "PNG geometry"},
      {"16-bit RGBA",
       [](auto& f) {
         // A sheet is four frames wide and four high, so 256 by 256 is right for 64 pixel frames
         // and the bit depth alone is wrong. The 1024 by 1024 sheet above would suit 256 pixel
         // frames. The recorded size and digest follow the new image, so the geometry check is
         // reached.
         f.images["idle"] = write_png({.width = 256, .height = 256, .bit_depth = 16});
       },
       "PNG geometry"},
      {"grey",
       [](auto& f) {
         // The character image is a single frame, so 64 by 64 is correct and only the colour type
         // is refused.
         f.images["character"] = write_png({.width = 64, .height = 64, .colour = PngColour::Grey});
       },
       "PNG geometry"},
      {"RGB",
       [](auto& f) {
         f.images["squat"] = write_png({.width = 256, .height = 256, .colour = PngColour::Rgb});
       },
       "PNG geometry"},
  });
}

class PackageFileTest : public ::testing::Test {
 protected:
  // Must stay declared before path, because members are initialised in declaration order and path
  // is built from it.
  TempDir temp;
  std::filesystem::path path = temp.path() / "network-package.zip";
};

TEST_F(PackageFileTest, ReadsAFileUpTo16MiBAndRefusesOneByteMoreBeforeParsing) {
  // The filler is not a zip archive, so the reason shows how far verification got. At the limit
  // the bytes are parsed and fail on structure, while one byte more is refused for size first.
  write_file(path, Bytes(package_size_cap, 0x55));
  EXPECT_TRUE(
      verify_character_package(path, test_signing_keys()).error().is_invalid("archive structure"));
  write_file(path, Bytes(package_size_cap + 1, 0x55));
  EXPECT_TRUE(
      verify_character_package(path, test_signing_keys()).error().is_invalid("archive size"));
}

TEST_F(PackageFileTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
  std::filesystem::create_directory(path);
  EXPECT_TRUE(
      verify_character_package(path, test_signing_keys()).error().is_invalid("archive size"));
  const auto fifo = temp.path() / "fifo";
  // Opening a FIFO for plain reading waits for a writer, and none exists here, so a verifier that
  // did so would hang instead of returning an error.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(
      verify_character_package(fifo, test_signing_keys()).error().is_invalid("archive size"));
  const auto missing = verify_character_package(temp.path() / "missing", test_signing_keys());
  EXPECT_EQ(missing.error().kind, PackageError::Kind::FileAccess);
}

TEST_F(PackageFileTest, VerifiesAPackageFileAndTheShippedVerifierRefusesTheTestKey) {
  write_file(path, make_package(256).build());
  EXPECT_TRUE(verify_character_package(path, test_signing_keys()));
  // The same file has just passed with the test keys. This verifier is given no keys by the
  // caller, so the test key must not be among those it accepts.
  EXPECT_FALSE(TrustedPackageVerifier().verify_package_file(path));
  // Neither accepting nor refusing a package may remove the file.
  EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace pelmoranth::character::library
