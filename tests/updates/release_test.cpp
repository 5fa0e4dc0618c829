/*
 * Checks the parts of updating that turn text into values and back: ranking versions, rendering
 * release dates, picking a release out of the feed's description, and writing the JSON for the
 * page. The tests share no state and can run in any order. Two small helpers feed them, one
 * comparing two version texts and one building a feed description around a given version.
 */
#include "updates/release.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "updates/records.hpp"

namespace pelmoranth::updates {
namespace {

// Only the sign of the result matters. A text that does not parse makes value() throw, so a
// mistyped version fails the test instead of being compared.
int order(std::string_view a, std::string_view b) {
  return compare_versions(parse_semantic_version(a).value(), parse_semantic_version(b).value());
}

TEST(SemanticVersion, FollowsThePrecedenceOfSemver) {
  // Each version ranks below the next one (the example chain of semver 2.0.0
  // and a few more).
  const std::vector<std::string_view> ascending{"0.1.6-rc.1",
                                                "0.1.6",
                                                "0.1.7",
                                                "0.2.0",
                                                "1.0.0-alpha",
                                                "1.0.0-alpha.1",
                                                "1.0.0-alpha.beta",
                                                "1.0.0-beta",
                                                "1.0.0-beta.2",
                                                "1.0.0-beta.11",
                                                "1.0.0-rc.1",
                                                "1.0.0",
                                                "2.0.0",
                                                "10.0.0",
                                                "18446744073709551616.0.0"};
  // Neighbours are compared in both directions, which also catches a comparison that is not
  // symmetric. The pairs beta.2 and beta.11, and 2.0.0 and 10.0.0, fail if numbers are compared as
  // text. The last major number is 2 to the power of 64, one more than a 64-bit integer holds.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(order(ascending[i], ascending[i + 1]), 0)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(order(ascending[i + 1], ascending[i]), 0)
        << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata after the plus sign takes no part in the ranking.
  EXPECT_EQ(order("1.2.3+build.5", "1.2.3+other"), 0);
  EXPECT_EQ(order("1.2.3-x.7", "1.2.3-x.7"), 0);
}

TEST(SemanticVersion, RefusesWhatIsNotOne) {
  // Among these are leading zeros in each core number and in a numeric pre-release part, empty
  // parts, and a stray prefix or space.
  for (const std::string_view text :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-01", "1.2.3-", "1.2.3-a..b",
        "1.2.3+", "1.2.3-a_b", "v1.2.3", "1.2.-3", " 1.2.3"}) {
    const auto parsed = parse_semantic_version(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(),
              "the version \"" + std::string(text) + "\" is not a semantic version");
  }
  // The near misses that are allowed: "0a" has a letter and so is not a number with a leading
  // zero, "rc-1" may hold a hyphen, and build parts such as "001" may start with zeros.
  EXPECT_TRUE(parse_semantic_version("1.2.3-0a.rc-1+001.x").has_value());
}

TEST(ReleaseDateText, IsWrittenInTheReleasesOwnOffset) {
  // The clock time is kept and not shifted to UTC: 21:30:00.250+02:00 stays 21:30. The hour loses
  // its leading zero, the fraction loses trailing zeros but keeps at least one digit, and the
  // offset gains seconds. Lower-case "t" and "z" are accepted, and -00:00 comes out as +00:00:00.
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {"2026-01-15T09:30:00Z", "2026-01-15 9:30:00.0 +00:00:00"},
      {"2026-01-15T21:30:00.250+02:00", "2026-01-15 21:30:00.25 +02:00:00"},
      {"2026-01-15T00:05:09.000001-05:30", "2026-01-15 0:05:09.000001 -05:30:00"},
      {"2026-12-31T23:59:59.9z", "2026-12-31 23:59:59.9 +00:00:00"},
      {"2026-01-15t09:30:00-00:00", "2026-01-15 9:30:00.0 +00:00:00"},
  };
  for (const auto& [rfc3339, text] : cases)
    EXPECT_EQ(release_date_text(rfc3339).value(), text) << rfc3339;
  // Well formed, but February has no 30th day, so checking the shape alone is not enough.
  EXPECT_FALSE(release_date_text("2026-02-30T09:30:00Z").has_value());
  EXPECT_FALSE(release_date_text("15 January 2026").has_value());
}

// The extra text lands between two members, so it must end with a comma when it is not empty.
// Windows is listed first, so taking the first platform instead of the matching one would give the
// wrong address.
std::string description(std::string_view version, std::string_view extra = "") {
  return R"({"version":")" + std::string(version) + R"(",)" + std::string(extra) +
         R"("platforms":{"windows-x86_64":{"url":"https://x/w.msi","signature":"w"},)"
         R"("linux-x86_64":{"url":"https://files.example/p.tar.gz","signature":"sig text"}}})";
}

TEST(NewerRelease, OffersOnlyAGreaterVersionForThisPlatform) {
  const auto offered = newer_release(
      description("0.2.0", R"("notes":"Faster squats","pub_date":"2026-01-15T09:30:00Z",)"),
      "0.1.6");
  ASSERT_TRUE(offered.has_value()) << offered.error();
  ASSERT_TRUE(offered->has_value());
  EXPECT_EQ((*offered)->version, "0.2.0");
  EXPECT_EQ((*offered)->notes, "Faster squats");
  EXPECT_EQ((*offered)->date_text, "2026-01-15 9:30:00.0 +00:00:00");
  EXPECT_EQ((*offered)->url, "https://files.example/p.tar.gz");
  EXPECT_EQ((*offered)->signature, "sig text");

  // Absent notes and dates stay nullopt, so they can be told apart from empty text.
  const auto bare = newer_release(description("0.1.7"), "0.1.6");
  EXPECT_EQ((*bare)->notes, std::nullopt);
  EXPECT_EQ((*bare)->date_text, std::nullopt);

  // Having nothing to offer is a success holding an empty optional, not an error. "0.1.6+rebuild"
  // ranks equal to the current version and "0.1.6-rc.9" below it.
  for (const std::string_view same_or_older : {"0.1.6", "0.1.6+rebuild", "0.1.6-rc.9", "0.0.99"}) {
    const auto none = newer_release(description(same_or_older), "0.1.6");
    ASSERT_TRUE(none.has_value()) << same_or_older;
    EXPECT_FALSE(none->has_value()) << same_or_older;
  }
}

TEST(NewerRelease, RefusesADescriptionItCannotTrust) {
  // The notes alone fill the cap, so the JSON around them pushes the whole over it.
  const std::string oversized =
      description("0.2.0", R"("notes":")" + std::string(release_description_cap, 'n') + R"(",)");
  EXPECT_EQ(newer_release(oversized, "0.1.6").error(),
            "the update feed's release description is larger than 64 KiB");

  const auto no_platform = newer_release(R"({"version":"0.2.0","platforms":{}})", "0.1.6");
  EXPECT_EQ(no_platform.error(), "the update 0.2.0 has no download for linux-x86_64");

  // In order: a repeated key, a missing version, JSON that breaks off, a leading byte order mark,
  // and a version that does not parse. Only the start of the sentence is compared, as the reason
  // differs.
  for (const std::string_view broken :
       {R"({"version":"0.2.0","version":"0.3.0","platforms":{}})", R"({"platforms":{}})", "[1,2",
        "\xEF\xBB\xBF{}", R"({"version":"two","platforms":{}})"}) {
    const auto refused = newer_release(broken, "0.1.6");
    ASSERT_FALSE(refused.has_value()) << broken;
    EXPECT_TRUE(refused.error().starts_with("the update feed's release description is not valid: "))
        << refused.error();
  }
  // An unreadable date refuses the whole release; it is not treated as absent.
  EXPECT_FALSE(
      newer_release(description("0.2.0", R"("pub_date":"yesterday",)"), "0.1.6").has_value());

  // The version names a folder and shows in every sentence about the update.
  const std::string at_cap = "0.2.0-" + std::string(58, 'a');
  EXPECT_TRUE(newer_release(description(at_cap), "0.1.6").has_value());
  EXPECT_EQ(newer_release(description(at_cap + "a"), "0.1.6"),
            std::unexpected(std::string("the update feed's release description is not valid: its "
                                        "version is longer than 64 characters")));
}

// Whole strings are compared, so the order of members counts as well, and an empty optional must
// be written as null instead of being left out.
TEST(UpdateJson, WritesThePagesFormsByteForByte) {
  const UpdateInfo full{
      .version = "0.2.0", .body = "Faster \"squats\"", .date = "2026-01-15 9:30:00.0 +00:00:00"};
  EXPECT_EQ(
      json::write_json(full).value(),
      R"({"version":"0.2.0","body":"Faster \"squats\"","date":"2026-01-15 9:30:00.0 +00:00:00"})");

  const UpdateInfo bare{.version = "0.2.0", .body = std::nullopt, .date = std::nullopt};
  const std::vector<std::pair<UpdateStatus, std::string_view>> statuses{
      {UpdateStatus::Available, "available"},
      {UpdateStatus::DeferredUntilReminder, "deferredUntilReminder"},
      {UpdateStatus::Installing, "installing"},
      {UpdateStatus::InstalledAwaitingRestart, "installedAwaitingRestart"}};
  for (const auto& [status, text] : statuses) {
    const UpdateSnapshot snapshot{
        .update = bare, .install_status = status, .error = std::nullopt, .revision = 7};
    EXPECT_EQ(json::write_json(snapshot).value(),
              R"({"update":{"version":"0.2.0","body":null,"date":null},)"
              R"("installStatus":")" +
                  std::string(text) + R"(","error":null,"revision":7})");
  }
  // The revision is the largest unsigned 64-bit value. Passing it through a double would round it,
  // so the exact digits show that it is written as an integer.
  const UpdateSnapshot failed{.update = bare,
                              .install_status = UpdateStatus::Available,
                              .error = "download broke off",
                              .revision = 18446744073709551615ULL};
  EXPECT_EQ(json::write_json(std::optional<UpdateSnapshot>(failed)).value(),
            R"({"update":{"version":"0.2.0","body":null,"date":null},"installStatus":"available",)"
            R"("error":"download broke off","revision":18446744073709551615})");
  EXPECT_EQ(json::write_json(std::optional<UpdateSnapshot>()).value(), "null");

  // The result is a bare JSON string, so its quotes are part of the expected text.
  EXPECT_EQ(records::write_install_update_result(UpdateInstallOutcome::DeferredUntilReminder),
            "\"deferredUntilReminder\"");
  EXPECT_EQ(records::write_install_update_result(UpdateInstallOutcome::RestartDeferred),
            "\"restartDeferred\"");
  EXPECT_EQ(records::write_install_update_result(UpdateInstallOutcome::RestartRequested),
            "\"restartRequested\"");
}

}  // namespace
}  // namespace pelmoranth::updates
