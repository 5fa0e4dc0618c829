/*
 * Checks how JSON text becomes typed values and goes back to text, down to the wording and
 * position of the refusals. Two records and an enumeration are declared first, with the
 * specialisations that tell the reader and writer their fields and names. The reading tests pass
 * text through read_json, or already parsed values through read_json_value, and compare the value
 * or the error message. The writing tests compare the output of the three styles, and the last
 * test picks command arguments by key, where the errors also name the command.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/counts.hpp"
#include "json/json.hpp"

namespace pelmoranth::json {

enum class Shade { Light, Dark };

// This has to stand before the first read or write of a Shade, because a template cannot be
// specialised once it has been instantiated for that type.
template <>
struct JsonEnum<Shade> {
  // The names for writing, one for each value: Light goes out as `light`, even when it was read
  // from `pale`.
  static constexpr std::array names{std::pair{Shade::Light, std::string_view("light")},
                                    std::pair{Shade::Dark, std::string_view("dark")}};
  // The names for reading may give a value twice, as `pale` and `light` do. Their order is also
  // the order in which the unknown-variant message lists them.
  static constexpr std::array accepted{std::pair{Shade::Light, std::string_view("pale")},
                                       std::pair{Shade::Light, std::string_view("light")},
                                       std::pair{Shade::Dark, std::string_view("dark")}};
};

// The tests fill this by position, so moving a member changes what {1, 2, -3, ...} means. The
// integers differ in width and sign, which gives them different limits in the refusals: 300 is too
// large for `level`, and the largest u64 is too large for `moment`.
struct Sample {
  std::uint32_t version = 0;
  std::uint8_t level = 0;
  std::int64_t moment = 0;
  std::string name;
  std::optional<std::string> note;
  // This value stays when the key is absent, since the field is declared with Presence::Defaulted.
  Shade shade = Shade::Dark;
  std::vector<std::uint16_t> counts;
  friend bool operator==(const Sample&, const Sample&) = default;
};

template <>
struct JsonRecord<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Skip;
  // The tuple's order is the order of the array form and of compact and pretty output: in
  // [1,255,-5,...] the second element is `level`. In the object form the keys may come in any
  // order. A missing `note` reads as empty and a missing `shade` keeps its default, but a missing
  // `name` is refused.
  static constexpr auto fields = std::make_tuple(
      field("version", &Sample::version), field("level", &Sample::level),
      field("moment", &Sample::moment), field("name", &Sample::name), field("note", &Sample::note),
      field("shade", &Sample::shade, Presence::Defaulted), field("counts", &Sample::counts));
};

struct Strict {
  std::string id;
  bool on = false;
  // The map keeps its keys sorted, so {"b", 1}, {"a", 0} is written with `a` first.
  std::map<std::string, std::uint64_t> sizes;
  friend bool operator==(const Strict&, const Strict&) = default;
};

template <>
struct JsonRecord<Strict> {
  static constexpr std::string_view name = "Strict";
  // An unknown key ends the read with a message listing the fields in tuple order, where Sample
  // would pass over the key and its value.
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::make_tuple(field("id", &Strict::id), field("on", &Strict::on),
                                                 field("sizes", &Strict::sizes));
};

// Any one JSON value, checked for syntax only.
struct Anything {};

template <>
struct JsonValue<Anything> {
  // The value is passed over and not stored, so the second parameter needs no name. What
  // skip_value met is not looked at here; a syntax error has to reach the caller through finish().
  static std::expected<void, JsonError> read(JsonReader& reader, Anything&) {
    reader.skip_value();
    return reader.finish();
  }
};

namespace {

using ::testing::HasSubstr;

// Gives the reason for a refusal, which the plain yes or no of is_json_text cannot.
std::expected<Anything, JsonError> check_syntax(std::string_view text) {
  return read_json<Anything>(text);
}

// 255 is the largest `level` that fits, and the null stands for an empty `note`.
constexpr std::string_view full_sample =
    R"({"version":1,"level":255,"moment":-5,"name":"a\"b","note":null,"shade":"light","counts":[1,2]})";

TEST(JsonReader, ReadsBothRecordFormsAlike) {
  const auto object = read_json<Sample>(full_sample);
  ASSERT_TRUE(object) << object.error().message;
  const Sample expected{1, 255, -5, "a\"b", std::nullopt, Shade::Light, {1, 2}};
  EXPECT_EQ(*object, expected);

  const auto array = read_json<Sample>(R"([1,255,-5,"a\"b",null,"light",[1,2]])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(*array, expected);
}

TEST(JsonReader, KeysInAnyOrderWhiteSpaceAndSkippedUnknownKeys) {
  // The unknown `extra` holds an object with an array and another object inside, so the reader
  // must pass over the whole nested value before it can find `name`.
  const auto read = read_json<Sample>(
      "\n { \"counts\" : [ ] , \"extra\": {\"deep\": [1, {\"x\": null}]}, \"name\":\"n\",\r\n"
      "\t\"moment\":0,\"level\":0,\"version\":7} \n");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->version, 7u);
  EXPECT_EQ(read->shade, Shade::Dark);  // defaulted
  EXPECT_EQ(read->note, std::nullopt);  // missing optional
}

TEST(JsonReader, EnumerationAliasesAndSingleMemberObjectForm) {
  struct Case {
    std::string_view json;
    Shade shade;
  };
  // The object form has one key, the variant's name, with null as its value. Aliases work there
  // too, as `pale` shows.
  for (const Case& c : {Case{R"("pale")", Shade::Light}, Case{R"("light")", Shade::Light},
                        Case{R"("dark")", Shade::Dark}, Case{R"({"dark":null})", Shade::Dark},
                        Case{R"( { "pale" : null } )", Shade::Light}}) {
    const auto read = read_json<Shade>(c.json);
    ASSERT_TRUE(read) << c.json << ": " << read.error().message;
    EXPECT_EQ(*read, c.shade) << c.json;
  }
}

struct Refusal {
  std::string_view json;
  std::string_view message;
};

// Holds no state; it only ties TEST_P to the Refusal parameter, so that each row below runs and
// fails as a test of its own.
class SampleRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(SampleRefusals, GiveTheReadersText) {
  const auto read = read_json<Sample>(GetParam().json);
  ASSERT_FALSE(read) << GetParam().json;
  EXPECT_EQ(read.error().message, GetParam().message);
}

// Columns count from 1 and name the byte reached when the fault shows. A repeated `version` is
// refused at 22, the closing quote of the second key, before its value is read; 300 for `level` at
// 12, its last digit; a missing `name` only at the closing brace, 46. In an array that is too
// long, the position is the first extra element, 27.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleRefusals,
    ::testing::Values(
        Refusal{R"({"version":1,"version":1})", "duplicate field `version` at line 1 column 22"},
        Refusal{R"({"version":1,"level":1,"moment":1,"counts":[]})",
                "missing field `name` at line 1 column 46"},
        Refusal{R"({"level":300})",
                "invalid value: integer `300`, expected u8 at line 1 column 12"},
        Refusal{R"({"level":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 11"},
        Refusal{R"({"version":4294967296})",
                "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        Refusal{R"({"version":16.0})",
                "invalid type: floating point `16.0`, expected u32 at line 1 column 15"},
        Refusal{R"({"version":1e2})",
                "invalid type: floating point `1e2`, expected u32 at line 1 column 14"},
        Refusal{R"({"version":"3"})",
                "invalid type: string \"3\", expected u32 at line 1 column 14"},
        Refusal{R"({"version":null})", "invalid type: null, expected u32 at line 1 column 15"},
        Refusal{R"({"moment":18446744073709551615})",
                "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 30"},
        Refusal{
            R"({"shade":"Dark"})",
            "unknown variant `Dark`, expected one of `pale`, `light`, `dark` at line 1 column 15"},
        Refusal{R"({"shade":{"dark":1}})",
                "invalid type: integer `1`, expected unit variant at line 1 column 18"},
        Refusal{R"({"shade":{"dark":null,"light":null}})",
                "invalid value: map, expected map with a single key at line 1 column 29"},
        Refusal{R"({"shade":null})",
                "invalid type: null, expected a variant name at line 1 column 13"},
        Refusal{R"([1,2,3])",
                "invalid length 3, expected struct Sample with 7 elements at line 1 column 7"},
        Refusal{R"([1,1,1,"n",null,"dark",[],9])", "trailing characters at line 1 column 27"},
        Refusal{R"("text")",
                "invalid type: string \"text\", expected struct Sample at line 1 column 6"},
        Refusal{"{\n\"version\": true}",
                "invalid type: boolean `true`, expected u32 at line 2 column 15"},
        Refusal{R"({"counts":[1,"2"]})",
                "invalid type: string \"2\", expected u16 at line 1 column 16"}));

TEST(JsonReader, RefusesEverythingButOneValue) {
  for (const std::string_view text :
       {std::string_view("{} {}"), std::string_view("{}x"), std::string_view("[1],"),
        std::string_view("\xEF\xBB\xBF{}"), std::string_view(""), std::string_view("   "),
        std::string_view("not json"), std::string_view("{\"a\":1,}"), std::string_view("[1 2]"),
        std::string_view("{\"a\" 1}"), std::string_view("\"\xFF\""), std::string_view("/*c*/{}"),
        std::string_view("{\"a\":1")}) {
    EXPECT_FALSE(is_json_text(text)) << text;
    const auto parsed = check_syntax(text);
    ASSERT_FALSE(parsed) << text;
    // The text ends up in a warning that is written as JSON later: it must not echo bad bytes.
    EXPECT_EQ(std::ranges::count_if(parsed.error().message, [](char c) { return c < 0; }), 0)
        << parsed.error().message;
  }
  // The record is already complete at column 31. The read still fails, because after the value
  // only white space may follow, and the x stands at 33.
  const auto trailing = read_json<Strict>(R"({"id":"x","on":true,"sizes":{}} x)");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message, "trailing characters at line 1 column 33");
  // A byte order mark is not skipped as white space, so the refusal comes at the very first
  // column.
  const auto bom = read_json<Strict>("\xEF\xBB\xBF{\"id\":\"x\",\"on\":true,\"sizes\":{}}");
  ASSERT_FALSE(bom);
  EXPECT_EQ(bom.error().message, "expected value at line 1 column 1");
}

TEST(JsonReader, AcceptsAnyOneValueAsJsonText) {
  for (const std::string_view text :
       {std::string_view(R"({"a":[1,-2.5e3,"x\u00e9\ud83d\ude00",true,false,null,{}],"a":{}})"),
        std::string_view(" 7 "), std::string_view("\"caf\xC3\xA9\""), std::string_view("null"),
        std::string_view("[[[]]]\n")}) {
    EXPECT_TRUE(is_json_text(text)) << text;
  }
}

TEST(JsonReader, CountsWhatParsingWouldBuild) {
  struct Case {
    std::string_view text;
    // Empty when the text is not exactly one valid value. Otherwise `values` counts containers,
    // their elements and also object keys, while `allocating` leaves out numbers, booleans and
    // null. In {"a":{"b":[0]},"c":"d"} there are two objects, three keys, one array, one number
    // and one string: 8 values, of which all but the 0 allocate, so 7. Empty containers count as
    // allocating too.
    std::optional<JsonTextCounts> counts;
  };
  for (const auto& [text, counts] : {
           Case{"7", JsonTextCounts{.values = 1, .allocating = 0}},
           Case{R"("x")", JsonTextCounts{.values = 1, .allocating = 1}},
           Case{"[1,2,255,true,null,-1.5]", JsonTextCounts{.values = 7, .allocating = 1}},
           Case{"[{},{},[]]", JsonTextCounts{.values = 4, .allocating = 4}},
           Case{R"({"a":{"b":[0]},"c":"d"})", JsonTextCounts{.values = 8, .allocating = 7}},
           Case{"[1,2", std::nullopt},
           Case{"[1] [2]", std::nullopt},
           Case{"{\"a\":1,}", std::nullopt},
       }) {
    const auto counted = count_json_values(text);
    // This must be an ASSERT: the lines below dereference `counted`, which is only allowed when
    // both sides hold a value.
    ASSERT_EQ(counted.has_value(), counts.has_value()) << text;
    if (!counts) continue;
    EXPECT_EQ(counted->values, counts->values) << text;
    EXPECT_EQ(counted->allocating, counts->allocating) << text;
  }
  // Counted without building: a text the reader's nesting limit refuses is not JSON text here.
  EXPECT_FALSE(count_json_values(std::string(200, '[') + std::string(200, ']')));
}

TEST(JsonReader, DecodesEscapesAndKeepsUtf8) {
  struct Case {
    std::string_view json;
    std::string_view text;
  };
  for (const Case& c : {Case{R"("a\"b\\c\/d")", "a\"b\\c/d"}, Case{R"("\b\f\n\r\t")", "\b\f\n\r\t"},
                        Case{R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
                        Case{R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
                        Case{"\"\xC3\xA9\xF0\x9F\x98\x80\"", "\xC3\xA9\xF0\x9F\x98\x80"},
                        Case{R"("\u0000")", std::string_view("\0", 1)}}) {
    const auto read = read_json<std::string>(c.json);
    ASSERT_TRUE(read) << c.json << ": " << read.error().message;
    EXPECT_EQ(*read, c.text) << c.json;
  }
  // In order: a high surrogate alone, a low one alone, a high one followed by an ordinary escape,
  // an unknown escape, too few hex digits and a raw line break. Then come bytes that are not
  // UTF-8: an overlong form, an encoded surrogate, a value above U+10FFFF and a sequence cut
  // short. The last string has no closing quote.
  for (const std::string_view bad :
       {R"("\ud83d")", R"("\ude00")", R"("\ud83d\u0041")", R"("\x41")", R"("\u12")", "\"a\nb\"",
        "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE2\x82\"", R"("open)"}) {
    EXPECT_FALSE(read_json<std::string>(bad)) << bad;
  }
}

TEST(JsonReader, NumbersAreExactIntegersOrRefused) {
  EXPECT_EQ(read_json<std::int64_t>("-9223372036854775808").value(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(read_json<std::uint64_t>("18446744073709551615").value(),
            std::numeric_limits<std::uint64_t>::max());
  // A minus sign alone does not rule out an unsigned type: negative zero reads as 0.
  EXPECT_EQ(read_json<std::uint64_t>("-0").value(), 0u);
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  // An integer beyond 64 bits is reported as floating point, not as an integer out of range. In 01
  // the number ends after the 0, so the 1 is what trails at column 2.
  for (const Case& c : {Case{"-9223372036854775809",
                             "invalid type: floating point `-9223372036854775809`, expected i64"},
                        Case{"18446744073709551616",
                             "invalid type: floating point `18446744073709551616`, expected u64"},
                        Case{"1.0", "invalid type: floating point `1.0`, expected u64"},
                        Case{"1E+2", "invalid type: floating point `1E+2`, expected u64"},
                        Case{"01", "trailing characters at line 1 column 2"},
                        Case{"1.", "invalid number at line 1 column 2"},
                        Case{"-", "invalid number at line 1 column 1"},
                        Case{"+1", "expected value at line 1 column 1"},
                        Case{".5", "expected value at line 1 column 1"}}) {
    const auto read = read_json<std::uint64_t>(c.json);
    const auto signed_read = read_json<std::int64_t>(c.json);
    ASSERT_FALSE(read) << c.json;
    ASSERT_FALSE(signed_read) << c.json;
    // Each text is read as both types, but a type message names only one of them: `expected i64`
    // can come only from the signed read. Joining both messages lets one search cover either case.
    EXPECT_THAT(read.error().message + "|" + signed_read.error().message, HasSubstr(c.message))
        << c.json;
  }
}

TEST(JsonReader, EveryTruncationAndByteChangeIsHandledWithoutHarm) {
  const Sample sample{1, 2, -3, "a\"\xC3\xA9\n", std::string("n"), Shade::Light, {4, 5}};
  // Pretty output ends with the closing brace and no line break, so each shorter prefix is an
  // unfinished object and must be refused.
  const std::string text = write_json(sample, JsonStyle::Pretty).value();
  for (std::size_t length = 0; length < text.size(); ++length) {
    EXPECT_FALSE(read_json<Sample>(std::string_view(text).substr(0, length))) << length;
  }
  // A changed byte may still read (a digit for a digit) but must never read into garbage.
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (const char replacement : {'\0', '"', '\\', '{', ']', '9', '\xFF'}) {
      std::string changed = text;
      changed[at] = replacement;
      const auto read = read_json<Sample>(changed);
      // Success is allowed here, but the result must be writable. Since the writer refuses text
      // that is not UTF-8, a stray 0xFF let through into `name` would show up as a failed write.
      if (read) {
        EXPECT_TRUE(write_json(*read)) << changed;
      }
    }
  }
}

TEST(JsonReader, LimitsNestingDepth) {
  // 128 open brackets are the deepest nesting accepted; the 129th is refused even though the text
  // is otherwise well formed.
  const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(check_syntax(deep_ok));
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  const auto refused = check_syntax(too_deep);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, HasSubstr("recursion limit exceeded"));
  // Far deeper than any stack could recurse: refused early, without a crash.
  const std::string hostile(1'000'000, '[');
  EXPECT_FALSE(check_syntax(hostile));
}

TEST(JsonReader, StrictRecordsRefuseUnknownKeysAndMapsKeepTheLaterValue) {
  // The refusal comes at column 17, the end of the key `extra`, before its value is read.
  const auto unknown = read_json<Strict>(R"({"id":"x","extra":1})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message,
            "unknown field `extra`, expected one of `id`, `on`, `sizes` at line 1 column 17");

  // Repeated keys are treated differently by kind: a record refuses a second `version`, while a
  // map lets the later entry replace the earlier one, so `b` goes from 1 to 3.
  const auto map = read_json<Strict>(R"({"id":"x","on":false,"sizes":{"b":1,"a":2,"b":3}})");
  ASSERT_TRUE(map) << map.error().message;
  EXPECT_EQ(map->sizes, (std::map<std::string, std::uint64_t>{{"a", 2}, {"b", 3}}));
}

TEST(JsonReader, ValuesFromTheShellHaveNoPositionsAndLongArraysHaveTheirOwnText) {
  // Strict has three fields and the array four elements. From text, an array that is too long
  // gives `trailing characters` with a position; an already parsed value has no position to give,
  // and the message differs.
  const auto longer = read_json_value<Strict>(nlohmann::json::parse(R"(["x",true,{},1])"));
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().message, "fewer elements in array");
  const auto wrong = read_json_value<Strict>(nlohmann::json::parse(R"("x")"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "invalid type: string \"x\", expected struct Strict");
}

// Compact is the style when none is given. An empty `note` is written as null rather than left
// out.
TEST(JsonWriter, CompactPrettyAndCanonicalForms) {
  const Sample sample{1, 2, -3, "x", std::nullopt, Shade::Light, {4, 5}};
  EXPECT_EQ(
      write_json(sample).value(),
      R"({"version":1,"level":2,"moment":-3,"name":"x","note":null,"shade":"light","counts":[4,5]})");
  EXPECT_EQ(write_json(sample, JsonStyle::Pretty).value(),
            "{\n  \"version\": 1,\n  \"level\": 2,\n  \"moment\": -3,\n  \"name\": \"x\",\n"
            "  \"note\": null,\n  \"shade\": \"light\",\n  \"counts\": [\n    4,\n    5\n  ]\n}");
  // Canonical sorts the record's own keys by name, so `counts` comes first and `version` last,
  // whatever the order of the field tuple.
  EXPECT_EQ(
      write_json(sample, JsonStyle::Canonical).value(),
      R"({"counts":[4,5],"level":2,"moment":-3,"name":"x","note":null,"shade":"light","version":1})");

  // An empty map stays on one line as {} even in the indented style.
  const Strict empty{"", false, {}};
  EXPECT_EQ(write_json(empty, JsonStyle::Pretty).value(),
            "{\n  \"id\": \"\",\n  \"on\": false,\n  \"sizes\": {}\n}");
  const Strict nested{"i", true, {{"b", 1}, {"a", 0}}};
  EXPECT_EQ(write_json(nested, JsonStyle::Canonical).value(),
            R"({"id":"i","on":true,"sizes":{"a":0,"b":1}})");
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  const Strict texts{std::string("q\" b\\ /\b\f\n\r\t\x01\x1f\x7f \xC3\xA9"), false, {}};
  EXPECT_EQ(write_json(texts, JsonStyle::Canonical).value(),
            "{\"id\":\"q\\\" b\\\\ /\\b\\f\\n\\r\\t\\u0001\\u001f\x7f "
            "\xC3\xA9\",\"on\":false,\"sizes\":{}}");
  const auto round_trip = read_json<Strict>(write_json(texts).value());
  ASSERT_TRUE(round_trip);
  EXPECT_EQ(*round_trip, texts);
}

TEST(JsonWriter, RefusesTextThatIsNotUtf8) {
  for (const std::string_view bad :
       {std::string_view("\xFF"), std::string_view("\xC0\x80"), std::string_view("\xED\xA0\x80"),
        std::string_view("\xF4\x90\x80\x80"), std::string_view("\xE2\x82")}) {
    const auto written = write_json(Strict{std::string(bad), false, {}});
    // The cast through unsigned char makes the failure message show 255 for 0xFF, where a signed
    // char would print as -1.
    EXPECT_FALSE(written) << "byte " << static_cast<int>(static_cast<unsigned char>(bad[0]));
  }
}

TEST(CommandArguments, ReadRequiredAndOptionalMembers) {
  // The three members stand for a good value, an explicit null and a value of the wrong type;
  // `tone` and `absent` are left out for the missing-key cases.
  const auto arguments =
      nlohmann::json::parse(R"({"shade":{"dark":null},"flag":null,"sample":"x"})");
  EXPECT_EQ(read_command_argument<Shade>(arguments, "paint", "shade").value(), Shade::Dark);

  // A required key that is absent is an error, and the message names the key and the command
  // twice.
  const auto missing = read_command_argument<Shade>(arguments, "paint", "tone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `tone` for command `paint`: command paint missing required key tone");

  const auto wrong = read_command_argument<Sample>(arguments, "paint", "sample");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(),
            "invalid args `sample` for command `paint`: invalid type: string \"x\", expected "
            "struct Sample");

  // For an optional argument, null and a missing key mean the same: success with no value.
  EXPECT_EQ(read_optional_command_argument<bool>(arguments, "paint", "flag").value(), std::nullopt);
  EXPECT_EQ(read_optional_command_argument<bool>(arguments, "paint", "absent").value(),
            std::nullopt);
  // Optional does not mean lenient: a key that is present with the wrong type, here a string for a
  // bool, is still an error and not an empty result.
  EXPECT_FALSE(read_optional_command_argument<bool>(arguments, "paint", "sample"));
}

}  // namespace
}  // namespace pelmoranth::json
