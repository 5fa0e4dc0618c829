/*
 * Checks how character manifests, library and installation stores, wire messages and service
 * errors are turned into JSON and back. Manifest tests build one sample record, compare its
 * canonical form with stored golden files, then alter that text by single replacements to see what
 * the reader accepts or refuses. Library and wire tests use inline JSON instead, pairing exact
 * output strings with tables of malformed input and the error fragment expected for each. The
 * error tests map HTTP statuses and response bodies to error kinds, and kinds to fixed messages.
 * The sample record and the golden files have to change together, since several tests assume they
 * describe the same manifest.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crypto/sha256.hpp"
#include "records/client_errors.hpp"
#include "records/library_files.hpp"
#include "records/manifest.hpp"
#include "records/wire.hpp"
#include "support/files/temporary_directory.hpp"

namespace pelmoranth::records {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The directory comes from a macro that must expand to a string at build time, so the result does
// not depend on the working directory.
std::filesystem::path golden(std::string_view name) {
  return std::filesystem::path(PELMORANTH_RECORDS_GOLDEN) / name;
}

// Path is derived from the name, so "walk" gives "animations/walk.png". The three middle numbers
// are the same for each sample animation; only name and duration vary.
AnimationMetadata animation(std::string_view name, std::uint32_t duration) {
  return {"animations/" + std::string(name) + ".png", 4, 4, 16, duration};
}

// Repeating a two-character string 32 times gives the 64 characters of a SHA-256 in hex: "44"
// becomes sixty-four 4s. The repeated-asset test rebuilds that exact string, so the two must
// agree.
ManifestAsset asset(std::uint64_t bytes, std::string path, std::string_view digit_pair) {
  std::string sha;
  for (int i = 0; i < 32; ++i) sha += digit_pair;
  return {std::move(path), sha, bytes};
}

// Animations and assets are listed out of alphabetical order on purpose for the tests: walk comes
// first here, while the canonical text begins with idle. Changing any value alters the canonical
// bytes and so breaks the comparison with both golden files.
CharacterManifest sample_manifest() {
  CharacterManifest manifest;
  manifest.schema_version = 2;
  manifest.character_id = "c0ffee00-1234-4abc-8def-0123456789ab";
  manifest.display_name = "Custom Character";
  manifest.created_at = "2026-01-15T10:20:30.000Z";
  manifest.signing_key_id = "pmc-2026-01";
  manifest.frame = {256, 256};
  manifest.animations = {animation("walk", 100), animation("idle", 150), animation("squat", 120)};
  manifest.assets = {{"walk", asset(4096, "animations/walk.png", "44")},
                     {"character", asset(1234, "character.png", "11")},
                     {"squat", asset(1, "animations/squat.png", "33")},
                     {"idle", asset(8388608, "animations/idle.png", "22")}};
  return manifest;
}

// Works on its own copy and changes the first match only, so the pattern must be specific enough
// to hit the intended place. A missing pattern is recorded as a failure showing the pattern; the
// expectation does not stop the function, and replace then throws std::out_of_range because the
// position is npos.
std::string replace_once(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// ---- manifest --------------------------------------------------------------------------------

TEST(Manifest, CanonicalBytesAndDigestMatchTheGoldenFiles) {
  const std::string expected = test_support::files::read_text(golden("manifest.json"));
  const std::string bytes = canonical_manifest_bytes(sample_manifest()).value();
  EXPECT_EQ(bytes, expected);
  // These two anchors hold the sorted key order without relying on the golden file: animations
  // leads the object, idle leads the animations, and signingKeyId closes the text with no newline
  // after it.
  EXPECT_THAT(bytes, StartsWith(R"({"animations":{"idle":{"columns":4,"frameCount":16,)"));
  EXPECT_THAT(bytes, ::testing::EndsWith(R"(,"schemaVersion":2,"signingKeyId":"pmc-2026-01"})"));
  // The digest is taken over the exact canonical bytes, so one changed space or key position would
  // give a different hash.
  EXPECT_EQ(crypto::sha256_hex(bytes),
            test_support::files::read_text(golden("manifest.json.sha256")));

  // Reading the canonical text must restore an equal record, and writing that record again must
  // give the same bytes. Without this round trip, a manifest that was read could not be checked
  // against a digest of its canonical form.
  const auto read = json::read_json<CharacterManifest>(bytes);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, sample_manifest());
  EXPECT_EQ(canonical_manifest_bytes(*read).value(), bytes);
}

// The reader tolerates different spellings of the same manifest, so a successful read does not
// prove the text was canonical. Writing the record again and comparing with the input does reveal
// the difference, and that is what the loop checks.
TEST(Manifest, OtherByteFormsReadAlikeButAreNotCanonical) {
  const std::string canonical = test_support::files::read_text(golden("manifest.json"));
  const std::vector<std::string> variants{
      replace_once(canonical, R"("frame":{)", R"("frame": {)"),
      replace_once(canonical, R"(,"schemaVersion")", R"(, "schemaVersion")"),
      canonical + "\n",
      replace_once(canonical, "Custom Character", "Custom \\u0043haracter"),
      replace_once(canonical, R"("frame":{"height":256,"width":256})",
                   R"("frame":{"width":256,"height":256})"),
      json::write_json(sample_manifest()).value(),  // declaration order instead of sorted
  };
  for (const std::string& variant : variants) {
    const auto read = json::read_json<CharacterManifest>(variant);
    ASSERT_TRUE(read) << variant << ": " << read.error().message;
    EXPECT_EQ(*read, sample_manifest());
    EXPECT_NE(canonical_manifest_bytes(*read).value(), variant);
  }
}

TEST(Manifest, EscapesTextsAsTheSignatureExpects) {
  CharacterManifest manifest = sample_manifest();
  // Covers four kinds of character: newline, another control character, a slash, and a two-byte
  // UTF-8 letter. The slash also ends the \x1f escape, because C++ hex escapes run on for as long
  // as hex digits follow.
  manifest.display_name = "line\nunit\x1f/slash \xC3\xA9";
  EXPECT_THAT(canonical_manifest_bytes(manifest).value(),
              HasSubstr(R"("displayName":"line\nunit\u001f/slash )"
                        "\xC3\xA9\""));
  // A lone 0xC3 starts a two-byte UTF-8 sequence that never finishes, so the canonical writer has
  // to report an error instead of emitting invalid text.
  manifest.display_name = "\xC3";
  EXPECT_FALSE(canonical_manifest_bytes(manifest));
}

TEST(Manifest, CanonicalOrderIsTheByteOrderOfTheWrittenKeys) {
  CharacterManifest manifest = sample_manifest();
  // Keys sort by byte value: B (0x42) comes before a (0x61), then a followed by 0x01, then b
  // (0x62), then the key starting with 0xC3. A locale-aware or case-insensitive sort would place B
  // elsewhere.
  manifest.assets = {{"b", {}}, {"a", {}}, {"B", {}}, {"\xC3\xA9", {}}, {"a\x01", {}}};
  const std::string bytes = canonical_manifest_bytes(manifest).value();
  // Cutting the text at the assets member keeps the searches below from matching anything written
  // earlier in the manifest.
  const auto assets = bytes.substr(bytes.find(R"("assets":)"));
  const std::vector<std::size_t> positions{assets.find(R"("B":)"), assets.find(R"("a":)"),
                                           assets.find(R"("a\u0001":)"), assets.find(R"("b":)"),
                                           assets.find("\"\xC3\xA9\":")};
  EXPECT_TRUE(std::ranges::is_sorted(positions)) << assets;
  // The sort check alone is not enough: npos is the largest size_t, so a missing last key would
  // still look sorted.
  EXPECT_EQ(std::ranges::count(positions, std::string::npos), 0);
}

TEST(Manifest, ReaderRefusals) {
  const std::string canonical = test_support::files::read_text(golden("manifest.json"));
  struct Case {
    std::string text;
    std::string_view fragment;
  };
  // Each entry breaks the golden text in one way. Unknown fields are refused at the top level and
  // inside an animation, here idle, the one written just before squat. Numbers are not coerced:
  // 4294967296 is 2^32, one past the u32 range, and 16.0 is refused although its value is whole. A
  // UTF-8 byte order mark fails at the first column. The last entry uses the positional array
  // form, which must supply all 8 elements.
  const std::vector<Case> cases{
      {replace_once(canonical, R"("schemaVersion":2)", R"("schemaVersion":2,"extra":1)"),
       "unknown field `extra`"},
      {replace_once(canonical, R"("rows":4},"squat")", R"("rows":4,"loop":true},"squat")"),
       "unknown field `loop`"},
      {replace_once(canonical, R"("frame":{"height":256,"width":256},)", ""),
       "missing field `frame`"},
      {replace_once(canonical, R"("bytes":1234)", R"("bytes":-1)"),
       "invalid value: integer `-1`, expected u64"},
      {replace_once(canonical, R"("width":256)", R"("width":4294967296)"), "expected u32"},
      {replace_once(canonical, R"("width":256)", R"("width":16.0)"), "floating point `16.0`"},
      {replace_once(canonical, R"("width":256)", R"("width":"256")"), "invalid type: string"},
      {replace_once(canonical, R"("width":256)", R"("width":null)"), "invalid type: null"},
      {replace_once(canonical, R"("schemaVersion":2)", R"("schemaVersion":2,"schemaVersion":2)"),
       "duplicate field `schemaVersion`"},
      {"\xEF\xBB\xBF" + canonical, "expected value at line 1 column 1"},
      {canonical + "{}", "trailing characters"},
      {R"([2,"id","Custom Character","2026-01-15T10:20:30.000Z","k",{"width":1,"height":1}])",
       "invalid length 6, expected struct CharacterManifest with 8 elements"},
  };
  for (const Case& c : cases) {
    const auto read = json::read_json<CharacterManifest>(c.text);
    ASSERT_FALSE(read) << c.text;
    // Only a fragment is compared, so the rest of the message may vary; the input is printed to
    // identify the failing entry.
    EXPECT_THAT(read.error().message, HasSubstr(c.fragment)) << c.text;
  }
}

TEST(Manifest, LargestAssetSizeReadsAndARepeatedAssetKeepsTheLaterValue) {
  const std::string canonical = test_support::files::read_text(golden("manifest.json"));
  const auto largest = json::read_json<CharacterManifest>(canonical);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->assets.at("idle").bytes, 8'388'608u);

  // Must match the golden text byte for byte, including the key order bytes, path, sha256, or the
  // replacement below finds nothing.
  const std::string walk = R"("walk":{"bytes":4096,"path":"animations/walk.png","sha256":")" +
                           std::string(64, '4') + "\"}";
  // Asset names are map keys, so a repeated one is not an error, unlike a repeated record field
  // such as schemaVersion. The second walk entry wins: bytes goes from 4096 to 5 while the count
  // stays at 4.
  const std::string twice =
      replace_once(canonical, walk, walk + R"(,"walk":{"bytes":5,"path":"x","sha256":"y"})");
  const auto read = json::read_json<CharacterManifest>(twice);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->assets.at("walk").bytes, 5u);
  EXPECT_EQ(read->assets.size(), 4u);
  // The dropped duplicate cannot be seen in the record that was read, but it shows once the record
  // is written again and compared with the input.
  EXPECT_NE(canonical_manifest_bytes(*read).value(), twice);
}

// ---- library files ---------------------------------------------------------------------------

const InstalledCharacter installed{
    "c0ffee00-1234-4abc-8def-0123456789ab",    "Custom Character",        1, std::string(64, 'a'),
    "c0ffee00-1234-4abc-8def-0123456789ab/v1", "2026-01-15T10:20:30.000Z"};

TEST(LibraryFiles, CompactFormsInDeclarationOrderAndBack) {
  // A default-constructed store already carries version 1 and a selected character, with an empty
  // list. Keys follow declaration order, so schemaVersion precedes characters, whereas canonical
  // manifests sort them.
  EXPECT_EQ(
      json::write_json(CharacterLibraryStore{}).value(),
      R"({"schemaVersion":1,"selectedCharacterId":"pelmoranth-athlete-two","characters":[]})");
  EXPECT_EQ(
      json::write_json(installed).value(),
      R"({"id":"c0ffee00-1234-4abc-8def-0123456789ab","displayName":"Custom Character","packageVersion":1,)"
      R"("manifestSha256":")" +
          std::string(64, 'a') +
          R"(","relativeRoot":"c0ffee00-1234-4abc-8def-0123456789ab/v1","installedAt":"2026-01-15T10:20:30.000Z"})");
  const CharacterLibraryStore store{1, installed.id, {installed}};
  EXPECT_EQ(json::read_json<CharacterLibraryStore>(json::write_json(store).value()).value(), store);
  const InstallationStore installation{1, "6f1c2e4a-0000-4000-8000-000000000000"};
  EXPECT_EQ(json::write_json(installation).value(),
            R"({"schemaVersion":1,"installationId":"6f1c2e4a-0000-4000-8000-000000000000"})");
  // Records can also be read from an array holding the fields in declaration order, and whitespace
  // around the value is ignored.
  EXPECT_EQ(json::read_json<InstallationStore>(R"(  [1, "6f1c2e4a-0000-4000-8000-000000000000"] )")
                .value(),
            installation);
  // The id differs from the default one ending in "two", which shows that the stored selection
  // replaces the default.
  const auto library = json::read_json<CharacterLibraryStore>(
      R"({"schemaVersion":1,"selectedCharacterId":"pelmoranth-athlete-one","characters":[]})");
  ASSERT_TRUE(library);
  EXPECT_EQ(library->selected_character_id, "pelmoranth-athlete-one");
}

TEST(LibraryFiles, StrictReading) {
  std::string extra_key =
      json::write_json(CharacterLibraryStore{1, installed.id, {installed}}).value();
  // The extra key lands inside the nested character, not in the store itself, so the entry below
  // proves that strictness reaches list elements.
  extra_key =
      replace_once(extra_key, R"("packageVersion":1)", R"("packageVersion":1,"color":"red")");
  struct Case {
    std::string text;
    std::string_view fragment;
  };
  // The defaults of a fresh store do not fill gaps when reading: a missing characters list is an
  // error, and so is an object in its place or an array form that is one element short.
  const std::vector<Case> cases{
      {extra_key, "unknown field `color`"},
      {R"({"schemaVersion":1,"selectedCharacterId":"x"})", "missing field `characters`"},
      {R"({"schemaVersion":1,"selectedCharacterId":"x","characters":{}})",
       "invalid type: map, expected a sequence"},
      {R"([1,"x"])", "invalid length 2, expected struct CharacterLibraryStore with 3 elements"},
      {R"({"schemaVersion":-1,"selectedCharacterId":"x","characters":[]})", "expected u32"},
  };
  for (const Case& c : cases) {
    const auto read = json::read_json<CharacterLibraryStore>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_THAT(read.error().message, HasSubstr(c.fragment)) << c.text;
  }
  const auto installation = json::read_json<InstallationStore>(
      R"({"schemaVersion":1,"installationId":"6f1c2e4a-0000-4000-8000-000000000000","installationId":"x"})");
  ASSERT_FALSE(installation);
  EXPECT_THAT(installation.error().message, StartsWith("duplicate field `installationId`"));
}

// ---- wire records ----------------------------------------------------------------------------

constexpr std::string_view status_with_optionals =
    R"({"characterId":"c","status":"draft","message":"Character draft created.","inputError":null,)"
    R"("candidates":[],"rerollAvailable":true,"selectedCandidateId":null,"ready":false,"updatedAt":"t"})";

// An absent prompt drops the key altogether instead of writing null. When present it is written
// first, with inner quotes escaped.
TEST(WireRecords, RequestsAreCompactAndLeaveOutAMissingPrompt) {
  EXPECT_EQ(json::write_json(InputUpdateRequest{std::nullopt, false, true}).value(),
            R"({"expectsReference":false,"rightsConfirmed":true})");
  EXPECT_EQ(json::write_json(InputUpdateRequest{"a \"cat\"", true, true}).value(),
            R"({"prompt":"a \"cat\"","expectsReference":true,"rightsConfirmed":true})");
  EXPECT_EQ(json::write_json(CandidateSelectionRequest{"x"}).value(), R"({"candidateId":"x"})");
  EXPECT_EQ(json::write_json(InstallationRequest{"i"}).value(), R"({"installationId":"i"})");
}

TEST(WireRecords, StatusOptionalsMayBeMissingOrNull) {
  const auto with_nulls = json::read_json<CharacterStatusWire>(status_with_optionals);
  ASSERT_TRUE(with_nulls) << with_nulls.error().message;
  // The explicit std::string is needed because a string_view does not convert to one implicitly,
  // and replace_once takes its text by value.
  std::string without =
      replace_once(std::string(status_with_optionals), R"("inputError":null,)", "");
  without = replace_once(without, R"("selectedCandidateId":null,)", "");
  const auto missing = json::read_json<CharacterStatusWire>(without);
  ASSERT_TRUE(missing) << missing.error().message;
  // Comparing whole records shows that null and a missing key lead to the same result, so callers
  // cannot tell the two apart.
  EXPECT_EQ(*missing, *with_nulls);
  EXPECT_EQ(missing->input_error, std::nullopt);

  // One list mixes an object and a positional array; both forms are accepted element by element,
  // and the array's order is id, label, imageUrl, selected.
  const auto candidates = json::read_json<CharacterStatusWire>(replace_once(
      std::string(status_with_optionals), R"("candidates":[])",
      R"("candidates":[{"id":"a","label":"A","imageUrl":"https://x/a.png","selected":false},["b","B","u",true]])"));
  ASSERT_TRUE(candidates) << candidates.error().message;
  ASSERT_EQ(candidates->candidates.size(), 2u);
  EXPECT_EQ(candidates->candidates[1], (CandidateWire{"b", "B", "u", true}));
}

TEST(WireRecords, StrictReading) {
  struct Case {
    std::string text;
    std::string_view fragment;
    // Chooses which record type the text is read as; a value other than "status" or "input" falls
    // through to the import record.
    std::string_view record;
  };
  // Whole-number fields accept neither quoted digits nor exponents: 1e3 equals 1000 but counts as
  // floating point. 18446744073709551616 is 2^64, one more than a u64 can hold.
  const std::vector<Case> cases{
      {replace_once(std::string(status_with_optionals), R"("ready":false)",
                    R"("ready":false,"eta":1)"),
       "unknown field `eta`", "status"},
      {replace_once(
           std::string(status_with_optionals), R"("candidates":[])",
           R"("candidates":[{"id":"a","label":"A","imageUrl":"u","selected":false,"score":1}])"),
       "unknown field `score`", "status"},
      {R"({"characterId":"c","inputRevision":-1,"updatedAt":"t"})",
       "invalid value: integer `-1`, expected u64", "input"},
      {R"({"characterId":"c","inputRevision":"3","updatedAt":"t"})",
       "invalid type: string \"3\", expected u64", "input"},
      {R"({"characterId":"c","inputRevision":1e3,"updatedAt":"t"})", "floating point", "input"},
      {R"({"characterId":"c","inputRevision":18446744073709551616,"updatedAt":"t"})",
       "expected u64", "input"},
      {R"({})", "missing field `imported`", "import"},
      {R"({"imported":"yes"})", "expected a boolean", "import"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> error;
    if (c.record == "status") {
      error = json::read_json<CharacterStatusWire>(c.text).error().message;
    } else if (c.record == "input") {
      error = json::read_json<InputUpdateWire>(c.text).error().message;
    } else {
      error = json::read_json<ImportCompleteWire>(c.text).error().message;
    }
    EXPECT_THAT(*error, HasSubstr(c.fragment)) << c.text;
  }
  // The largest u64, 2^64 - 1, must survive exactly. A reader passing it through a double would
  // round it, since a double holds only 53 significant bits.
  const auto largest = json::read_json<InputUpdateWire>(
      R"({"characterId":"c","inputRevision":18446744073709551615,"updatedAt":"t"})");
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->input_revision, 18446744073709551615u);
  EXPECT_TRUE(
      json::read_json<InputUpdateWire>(R"({"characterId":"c","inputRevision":0,"updatedAt":"t"})"));
  EXPECT_TRUE(json::read_json<ReferenceDeleteWire>(
      R"({"characterId":"c","deleted":true,"inputRevision":2})"));
  EXPECT_TRUE(json::read_json<ReferenceUploadWire>(R"(["c",2,true])"));
  EXPECT_TRUE(json::read_json<RerollWire>(R"({"rerollRequested":true,"characterId":"c"})"));
  EXPECT_TRUE(json::read_json<SelectionWire>(R"({"characterId":"c","selectedCandidateId":"s"})"));
  EXPECT_EQ(json::read_json<DownloadAuthorizationWire>(
                R"({"characterId":"c","downloadToken":"t","expiresAt":"e"})")
                .value()
                .download_token,
            "t");
}

TEST(WireRecords, DraftStatusesAndTheirMessages) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Each element names Case explicitly so that the braced list has a single deducible type for the
  // range-for.
  for (const Case& c :
       {Case{"draft", "Character draft created."},
        Case{"generatingBase", "Creating base character options."},
        Case{"awaitingSelection", "Choose a character option."},
        Case{"generatingAnimations", "Creating character animations."},
        Case{"packaging", "Packaging character."}, Case{"ready", "Character is ready."},
        Case{"actionRequired", "Action is required."},
        Case{"underReview", "Character creation could not be completed. Contact support for help."},
        Case{"failed", "Character creation failed."}}) {
    const auto status = parse_draft_public_status(c.text);
    // Parsing has to succeed before the value is dereferenced. The text is then turned back into
    // itself, so the parse and print tables must be kept in step when a status is added.
    ASSERT_TRUE(status) << c.text;
    EXPECT_EQ(draft_public_status_text(*status), c.text);
    EXPECT_EQ(draft_public_status_message(*status), c.message);
  }
  // Matching is exact: neither a different capital nor a snake_case spelling is accepted.
  EXPECT_FALSE(parse_draft_public_status("Ready"));
  EXPECT_FALSE(parse_draft_public_status("generating_base"));
}

// ---- client errors ---------------------------------------------------------------------------

TEST(ClientErrors, StatusRuleAndCodeTable) {
  // 429 and the 5xx range count as network trouble, with 599 the last status inside and 600 the
  // first outside. Other client errors such as 400 and 409 give nullopt, so the status alone does
  // not settle their kind.
  EXPECT_EQ(api_error_kind_for_status(503), CharacterApiErrorKind::Network);
  EXPECT_EQ(api_error_kind_for_status(429), CharacterApiErrorKind::Network);
  EXPECT_EQ(api_error_kind_for_status(500), CharacterApiErrorKind::Network);
  EXPECT_EQ(api_error_kind_for_status(599), CharacterApiErrorKind::Network);
  EXPECT_EQ(api_error_kind_for_status(600), std::nullopt);
  EXPECT_EQ(api_error_kind_for_status(400), std::nullopt);
  EXPECT_EQ(api_error_kind_for_status(409), std::nullopt);

  struct Case {
    std::string_view body;
    CharacterApiErrorKind kind;
  };
  using enum CharacterApiErrorKind;
  // A specific kind needs a known code, a message and no other field; otherwise the result is
  // Rejected, also for an empty or non-JSON body. Codes are case-sensitive and mostly snake_case,
  // but invalidReference and notReady are accepted in camelCase as well, while invalidPrompt is
  // not. Member order does not matter.
  for (const Case& c : {
           Case{R"({"code":"invalid_prompt","message":"x"})", InvalidPrompt},
           Case{R"({"code":"unsafe_request","message":"x"})", UnsafeRequest},
           Case{R"({"code":"invalid_reference","message":"x"})", InvalidReference},
           Case{R"({"code":"invalidReference","message":"x"})", InvalidReference},
           Case{R"({"code":"reference_too_large","message":"x"})", ReferenceTooLarge},
           Case{R"({"code":"unsupported_reference_format","message":"x"})",
                UnsupportedReferenceFormat},
           Case{R"({"code":"invalid_reference_dimensions","message":"x"})",
                InvalidReferenceDimensions},
           Case{R"({"code":"inputs_locked","message":"x"})", InputsLocked},
           Case{R"({"code":"not_ready","message":"x"})", NotReady},
           Case{R"({"message":"x","code":"notReady"})", NotReady},
           Case{R"({"code":"Invalid_prompt","message":"x"})", Rejected},
           Case{R"({"code":"invalidPrompt","message":"x"})", Rejected},
           Case{R"({"code":"inputs_locked"})", Rejected},
           Case{R"({"code":"invalid_prompt","message":"x","detail":1})", Rejected},
           Case{"", Rejected},
           Case{"<html>", Rejected},
       }) {
    EXPECT_EQ(api_error_kind_for_body(c.body), c.kind) << c.body;
  }
}

TEST(ClientErrors, FixedMessages) {
  using enum CharacterApiErrorKind;
  // Wording is compared in full, so any edit to a message needs the same edit here. Nothing walks
  // the enum itself: a new kind goes unchecked until it gets a row.
  const std::vector<std::pair<CharacterApiErrorKind, std::string_view>> messages{
      {Network, "the character service is temporarily unavailable"},
      {InvalidResponse, "the character service response was invalid"},
      {Rejected, "the character request could not be completed"},
      {InvalidPrompt, "the character description is invalid"},
      {UnsafeRequest, "the character request is not allowed"},
      {InvalidReference, "the reference image is invalid"},
      {ReferenceTooLarge, "the reference image is too large"},
      {UnsupportedReferenceFormat, "the reference image format is unsupported"},
      {InvalidReferenceDimensions, "the reference image dimensions are too large"},
      {InputsLocked, "the character inputs can no longer be changed"},
      {NotReady, "the character is not ready to import"},
      {Package, "the character package could not be downloaded"},
  };
  for (const auto& [kind, message] : messages)
    EXPECT_EQ(character_api_error_message(kind), message);
}

}  // namespace
}  // namespace pelmoranth::records
