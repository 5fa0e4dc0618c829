/*
 * Pins the JSON text that the character records are read from and written to. Command arguments go
 * through read_input, which wraps a raw fragment in an argument object and hands it to the strict
 * reader; answers and draft stores go straight through write_json and read_json. Comparisons are
 * made on text, so key names, key order, explicit nulls and error wording are part of what is
 * checked, and renaming or reordering a field shows up here as a mismatch.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/character_views.hpp"
#include "records/draft_files.hpp"

namespace pelmoranth::records {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ---- CharacterGenerationInput as a command argument ------------------------------------------

std::expected<CharacterGenerationInput, std::string> read_input(std::string_view input_json) {
  // The fragment is pasted in without quoting, so it must be complete JSON:
  // `[null,null,null,true]` becomes `{"input":[null,null,null,true]}`. Malformed text makes
  // nlohmann's parse throw, so it never reaches the error branch that the tests look at.
  const auto arguments = nlohmann::json::parse("{\"input\":" + std::string(input_json) + "}");
  return json::read_command_argument<CharacterGenerationInput>(arguments, "submit_character_inputs",
                                                               "input");
}

TEST(CharacterGenerationInput, AbsentAndNullOptionalsReadAlike) {
  const auto nulls = read_input(
      R"({"prompt":null,"referenceBytes":null,"referenceContentType":null,"rightsConfirmed":true})");
  // Stops the test on a refusal, because `*nulls` below may only be used when the expected holds a
  // value.
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_EQ(*nulls, (CharacterGenerationInput{std::nullopt, std::nullopt, std::nullopt, true}));
  EXPECT_EQ(read_input(R"({"rightsConfirmed":true})").value(), *nulls);
  // An array is read by position, one element for each member, with the rights flag in fourth
  // place. Reordering the struct's members would change what this form means.
  EXPECT_EQ(read_input(R"([null,null,null,true])").value(), *nulls);

  // The keys stand in reverse order here, which shows that the object form is matched by name and
  // not by position.
  const auto full = read_input(
      R"({"rightsConfirmed":false,"referenceBytes":[137,80,78,71],"referenceContentType":"image/png","prompt":"a fox"})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->prompt, "a fox");
  EXPECT_EQ(full->reference_bytes, (std::vector<std::uint8_t>{137, 80, 78, 71}));
  EXPECT_EQ(full->reference_content_type, "image/png");
}

// Compares each refusal in full, so both the fixed lead-in with the argument and command names and
// the reason after it are held to the letter.
TEST(CharacterGenerationInput, StrictRefusalsAnswerWithTheInvalidArgumentsText) {
  struct Case {
    std::string_view json;
    std::string_view reason;
  };
  // The cases sit just past a limit: 256 is one above the largest u8, and text is refused where a
  // sequence of byte numbers is wanted. Null is refused for rightsConfirmed although the optional
  // members accept it. Arrays of three and five elements miss the length of four from either side
  // and get different messages.
  for (const Case& c : {
           Case{R"({"prompt":"a fox","rightsConfirmed":true,"style":"pixel"})",
                "unknown field `style`, expected one of `prompt`, `referenceBytes`, "
                "`referenceContentType`, `rightsConfirmed`"},
           Case{R"({"prompt":"a fox"})", "missing field `rightsConfirmed`"},
           Case{R"({"referenceBytes":[256],"rightsConfirmed":true})",
                "invalid value: integer `256`, expected u8"},
           Case{R"({"referenceBytes":"iVBORw==","rightsConfirmed":true})",
                "invalid type: string \"iVBORw==\", expected a sequence"},
           Case{R"({"rightsConfirmed":"true"})",
                "invalid type: string \"true\", expected a boolean"},
           Case{R"({"rightsConfirmed":null})", "invalid type: null, expected a boolean"},
           Case{R"({"prompt":5,"rightsConfirmed":true})",
                "invalid type: integer `5`, expected a string"},
           Case{R"([null,null,null])",
                "invalid length 3, expected struct CharacterGenerationInput with 4 elements"},
           Case{R"([null,null,null,true,1])", "fewer elements in array"},
           Case{R"("a fox")",
                "invalid type: string \"a fox\", expected struct CharacterGenerationInput"},
       }) {
    const auto read = read_input(c.json);
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error(), "invalid args `input` for command `submit_character_inputs`: " +
                                std::string(c.reason));
  }
}

// The same type is read in two ways. The optional reader takes both an absent key and a null as a
// successful read of nothing, while the required reader turns an absent key into an error.
TEST(CharacterGenerationInput, OptionalForRerollRequiredForSubmit) {
  for (const std::string_view call :
       {R"({"characterId":"c"})", R"({"characterId":"c","input":null})"}) {
    const auto input = json::read_optional_command_argument<CharacterGenerationInput>(
        nlohmann::json::parse(call), "request_character_reroll", "input");
    // `input` is an expected around an optional: this line checks that reading succeeded, the next
    // that the value inside is empty.
    ASSERT_TRUE(input) << call;
    EXPECT_EQ(*input, std::nullopt);
  }
  // The error names the command twice, once in the common lead-in and once in the reason, both
  // taken from the arguments passed here.
  const auto missing = json::read_command_argument<CharacterGenerationInput>(
      nlohmann::json::parse(R"({"characterId":"c"})"), "submit_character_inputs", "input");
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error(),
      "invalid args `input` for command `submit_character_inputs`: command submit_character_inputs "
      "missing required key input");
}

// ---- answers ---------------------------------------------------------------------------------

TEST(CharacterViews, StatusWithoutCandidatesHasNulls) {
  const CharacterStatus status{"c",          "draft", "Character draft created.",
                               std::nullopt, {},      true,
                               std::nullopt, false,   "2026-01-01T00:00:00Z"};
  // Empty optionals are written as null and an empty list as `[]`; no key is left out, so a reader
  // of this answer finds the same set of keys in every state.
  EXPECT_EQ(
      json::write_json(status).value(),
      R"({"characterId":"c","status":"draft","message":"Character draft created.","inputError":null,)"
      R"("candidates":[],"rerollAvailable":true,"selectedCandidateId":null,"ready":false,)"
      R"("updatedAt":"2026-01-01T00:00:00Z"})");
  // Starts from the copy with no candidates and changes two members, so only the stretch of text
  // from the candidates to the selected id needs comparing.
  CharacterStatus chosen = status;
  chosen.candidates = {{"a", "A", "data:image/png;base64,AA==", true}};
  chosen.selected_candidate_id = "a";
  EXPECT_THAT(
      json::write_json(chosen).value(),
      HasSubstr(R"("candidates":[{"id":"a","label":"A","imageUrl":"data:image/png;base64,AA==",)"
                R"("selected":true}],"rerollAvailable":true,"selectedCandidateId":"a")"));
}

// The type held in `assets` decides the `kind` tag, which is written ahead of that type's own
// fields. A builtin carries just its id, while a custom character also carries a display name and
// its image URLs.
TEST(CharacterViews, SelectedAssetsAreTaggedByKind) {
  EXPECT_EQ(
      json::write_json(
          SelectedCharacterAnswer{BuiltinCharacterAssets{"pelmoranth-athlete-one"}, std::nullopt})
          .value(),
      R"({"assets":{"kind":"builtin","characterId":"pelmoranth-athlete-one"},"warning":null})");
  // The second member is the warning: given as text it is written as a string, whereas the empty
  // optional in the builtin case came out as null.
  const SelectedCharacterAnswer custom{
      CustomCharacterAssets{"c", "Custom Character", "data:c", "data:w", "data:i", "data:s"},
      "fallback"};
  EXPECT_EQ(json::write_json(custom).value(),
            R"({"assets":{"kind":"custom","characterId":"c","displayName":"Custom Character",)"
            R"("canonicalUrl":"data:c","walkUrl":"data:w","idleUrl":"data:i","squatUrl":"data:s"},)"
            R"("warning":"fallback"})");
  // A vector at the top level is written as a bare array, without an object around it.
  EXPECT_EQ(json::write_json(std::vector<InstalledCharacterPreview>{{"c", "data:p"}}).value(),
            R"([{"characterId":"c","previewUrl":"data:p"}])");
}

// The snapshot nests the installed and pending records with their full set of keys, so a change to
// the keys of either record also changes this answer.
TEST(CharacterViews, SnapshotCarriesTheStoredRecordsKeys) {
  const CharacterSnapshot snapshot{
      "pelmoranth-athlete-two",
      {InstalledCharacter{"c", "Custom Character", 1, "ab", "c/v1", "2026-01-01T00:00:00Z"}},
      {PendingDraftSummary{"d", "2026-01-01T00:00:00Z", "draft", std::nullopt}},
      true,
      std::nullopt};
  EXPECT_EQ(
      json::write_json(snapshot).value(),
      R"({"selectedCharacterId":"pelmoranth-athlete-two","installed":[{"id":"c","displayName":)"
      R"("Custom Character","packageVersion":1,"manifestSha256":"ab","relativeRoot":"c/v1",)"
      R"("installedAt":"2026-01-01T00:00:00Z"}],"pending":[{"characterId":"d","createdAt":)"
      R"("2026-01-01T00:00:00Z","lastPublicStatus":"draft","lastCheckedAt":null}],)"
      R"("vaultAvailable":true,"warning":null})");
}

// ---- draft stores ----------------------------------------------------------------------------

TEST(DraftFiles, LastCheckedAtMayBeMissingOrNullAndIsWrittenAsNull) {
  // Three spellings of a pending entry share one list: an object without lastCheckedAt, a
  // positional array with null in fourth place, and an object with a value. The first two must end
  // up equal in that member.
  const auto read = json::read_json<PendingDraftStore>(
      R"({"schemaVersion":1,"pending":[{"characterId":"a","createdAt":"t","lastPublicStatus":"draft"},)"
      R"(["b","t","ready",null],{"characterId":"c","createdAt":"t","lastPublicStatus":"x","lastCheckedAt":"u"}]})");
  ASSERT_TRUE(read) << read.error().message;
  // Guards the indexing below, which would read past the end of a shorter vector.
  ASSERT_EQ(read->pending.size(), 3u);
  EXPECT_EQ(read->pending[0].last_checked_at, std::nullopt);
  EXPECT_EQ(read->pending[1].last_checked_at, std::nullopt);
  EXPECT_EQ(read->pending[2].last_checked_at, "u");
  // Writing the store back settles on one form: the entry that came in without lastCheckedAt
  // leaves with an explicit null. Only the first entry is compared.
  EXPECT_THAT(json::write_json(*read).value(),
              StartsWith(R"({"schemaVersion":1,"pending":[{"characterId":"a","createdAt":"t",)"
                         R"("lastPublicStatus":"draft","lastCheckedAt":null},)"));
  // A default-constructed store already carries schema version 1, so a fresh one can be written
  // without setting any member.
  EXPECT_EQ(json::write_json(PendingDraftStore{}).value(), R"({"schemaVersion":1,"pending":[]})");
  EXPECT_EQ(json::write_json(ImportCompletionStore{1, {{"c", "i"}}}).value(),
            R"({"schemaVersion":1,"pending":[{"characterId":"c","installationId":"i"}]})");
}

// Shows that strictness reaches into nested entries: an extra key inside a pending record or a
// positional entry that is too short refuses the entire store.
TEST(DraftFiles, StrictReading) {
  struct Case {
    std::string_view json;
    std::string_view fragment;
  };
  // 4294967296 is 2^32, one more than a u32 can hold, so it must be refused and not wrap round to
  // 0.
  for (
      const Case& c : {
          Case{
              R"({"schemaVersion":1,"pending":[{"characterId":"a","createdAt":"t","lastPublicStatus":"d",)"
              R"("lastCheckedAt":null,"token":"x"}]})",
              "unknown field `token`"},
          Case{R"({"schemaVersion":1,"pending":[["a","t"]]})",
               "invalid length 2, expected struct PendingDraftSummary with 4 elements"},
          Case{R"({"schemaVersion":1})", "missing field `pending`"},
          Case{R"({"schemaVersion":4294967296,"pending":[]})", "expected u32"},
      }) {
    const auto read = json::read_json<PendingDraftStore>(c.json);
    ASSERT_FALSE(read) << c.json;
    // Only a fragment is looked for, which leaves any other text in the message free to change.
    EXPECT_THAT(read.error().message, HasSubstr(c.fragment));
  }
  // A repeated key is an error; neither "i" nor "j" quietly wins.
  const auto completion = json::read_json<ImportCompletionStore>(
      R"({"schemaVersion":1,"pending":[{"characterId":"c","installationId":"i","installationId":"j"}]})");
  ASSERT_FALSE(completion);
  EXPECT_THAT(completion.error().message, StartsWith("duplicate field `installationId`"));
}

}  // namespace
}  // namespace pelmoranth::records
