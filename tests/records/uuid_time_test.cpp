/*
 * Checks identifier and time parsing at the edges of what is accepted, and the text written back.
 * The accepted UUID spellings all lead to one canonical text, and date-times lead to a count of
 * microseconds since 1970 in UTC, so each case compares one expected result. The lists of refused
 * texts hold near misses, which keep a parser from becoming lenient unnoticed.
 */
#include <gtest/gtest.h>

#include <set>

#include "records/time_text.hpp"
#include "records/uuid.hpp"

namespace pelmoranth::records {
namespace {

using namespace std::chrono;

// The forms are hyphenated, plain digits, braced and URN, with lengths of 36, 32, 38 and 45. The
// output is lower case with hyphens whatever came in.
TEST(Uuid, AcceptsTheFourStandardFormsInEitherCase) {
  const std::string expected = "6f1c2e4a-1b2c-4d3e-8f40-0123456789ab";
  for (const std::string_view text :
       {"6f1c2e4a-1b2c-4d3e-8f40-0123456789ab", "6F1C2E4A-1B2C-4D3E-8F40-0123456789AB",
        "6f1c2e4a1b2c4d3e8f400123456789ab", "{6f1c2e4a-1b2c-4d3e-8f40-0123456789ab}",
        "urn:uuid:6f1c2e4a-1b2c-4d3e-8f40-0123456789ab"}) {
    const auto parsed = Uuid::parse(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(parsed->to_string(), expected);
    EXPECT_EQ(parsed->version(), 4);
  }
}

// Several of these have an accepted length, so length alone cannot refuse them: the parenthesised
// text has 38 characters and the one with the upper-case URN prefix has 45. Braces round plain
// digits make 34, which matches no form.
TEST(Uuid, RefusesEverythingElseWithAReason) {
  for (const std::string_view text :
       {"6f1c2e4a1b2c4d3e8f400123456789a", "6f1c2e4a-1b2c-4d3e-8f40-0123456789a",
        "6f1c2e4a-1b2c-4d3e-8f40_0123456789ab", "6f1c2e4a-1b2c-4d3e-8f40-0123456789ag",
        "(6f1c2e4a-1b2c-4d3e-8f40-0123456789ab)", "URN:UUID:6f1c2e4a-1b2c-4d3e-8f40-0123456789ab",
        "6f1c2e4a-1b2c4-d3e-8f40-0123456789ab", "", "{6f1c2e4a1b2c4d3e8f400123456789ab}"}) {
    const auto parsed = Uuid::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_FALSE(parsed.error().empty());
  }
  // Every character is a valid hex digit, so the length is the only thing that can be wrong.
  EXPECT_EQ(Uuid::parse(std::string(35, 'a')).error(),
            "invalid length: expected 32, 36, 38 or 45 characters, found 35");
}

TEST(Uuid, RandomVersionFourWithVariantBitsAndNoRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid id = Uuid::random_v4();
    EXPECT_EQ(id.version(), 4);
    // The mask keeps the top two bits of byte 8, which must be 10, so the byte lies between 0x80
    // and 0xBF.
    EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);
    const std::string text = id.to_string();
    EXPECT_EQ(text.size(), 36u);
    EXPECT_EQ(Uuid::parse(text).value(), id);
    seen.insert(text);
  }
  // A set drops duplicates, so 64 entries mean that no text came up twice.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(TimeText, ReadsRfc3339DateTimes) {
  struct Case {
    std::string_view text;
    std::int64_t micros;
  };
  // An offset is subtracted to reach UTC: 01:00 at +01:00 and 23:30 at -00:30 on the day before
  // are both zero. Digits beyond microseconds are cut off, and the leap second 23:59:60 reads as
  // the first second of 1999.
  for (const Case& c : {
           Case{"1970-01-01T00:00:00Z", 0},
           Case{"1970-01-01t00:00:00z", 0},
           Case{"1970-01-01T01:00:00+01:00", 0},
           Case{"1969-12-31T23:30:00-00:30", 0},
           Case{"1970-01-01T00:00:00.5Z", 500'000},
           Case{"1970-01-01T00:00:00.123456789Z", 123'456},
           Case{"2024-02-29T12:00:00.000Z", 1'709'208'000'000'000},
           Case{"1998-12-31T23:59:60Z", 915'148'800'000'000},
           Case{"0000-01-01T00:00:00Z", -62'167'219'200'000'000},
           Case{"9999-12-31T23:59:59Z", 253'402'300'799'000'000},
       }) {
    const auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->time_since_epoch().count(), c.micros) << c.text;
  }
}

TEST(TimeText, RefusesWhatRfc3339DoesNotAllow) {
  for (const std::string_view text :
       {"2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-01-01 00:00:00Z",
        "2024-01-01T24:00:00Z", "2024-01-01T00:60:00Z", "2024-01-01T00:00:61Z",
        "2024-01-01T00:00:00", "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00+0100",
        "2024-01-01T00:00:00+24:00", "2024-01-01T00:00:00Z ", "2024-1-01T00:00:00Z",
        "2024-01-01T0:00:00Z", "", "2024-01-01"}) {
    EXPECT_FALSE(parse_rfc3339(text)) << text;
  }
}

TEST(TimeText, WritesUtcWithThreeFractionDigits) {
  EXPECT_EQ(format_utc_millis(sys_time<milliseconds>{0ms}), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_utc_millis(sys_time<milliseconds>{1'709'208'000'007ms}),
            "2024-02-29T12:00:00.007Z");
  // One millisecond before the epoch has to round down into the previous day; cutting towards zero
  // would give a wrong date or a negative fraction.
  EXPECT_EQ(format_utc_millis(sys_time<milliseconds>{-1ms}), "1969-12-31T23:59:59.999Z");
  // 05:06 at +02:00 is 03:06 in UTC. The floor is needed because parsing yields microseconds,
  // while the writer takes milliseconds.
  const auto parsed = parse_rfc3339("2026-03-04T05:06:07.890+02:00").value();
  EXPECT_EQ(format_utc_millis(floor<milliseconds>(parsed)), "2026-03-04T03:06:07.890Z");
}

TEST(TimeText, CalendarDates) {
  EXPECT_TRUE(parse_calendar_date("2024-02-29"));
  // A plus sign or full-width digits in the year are refused too, so only plain ASCII digits
  // count.
  for (const std::string_view text :
       {"2023-02-29", "2024-13-01", "2024-1-01", "2024-01-01T00", "2024/01/01", "2024-00-10",
        "2024-01-00", "+024-01-01", "２０24-01-01"}) {
    EXPECT_FALSE(parse_calendar_date(text)) << text;
  }
}

}  // namespace
}  // namespace pelmoranth::records
