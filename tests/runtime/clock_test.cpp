/*
 * Checks how instants and local times are turned into each other, and how the system's zone is
 * found. The table-driven cases resolve local times around clock changes and convert them back,
 * and offsets far in the future are compared with what the zdump tool prints. The SystemClock and
 * SystemZone tests first set the TZ variable or a localtime link through helper objects and then
 * ask for the zone, so those objects must stay alive while the zone is read.
 */
#include "runtime/clock.hpp"

#include "support/files/temporary_directory.hpp"
#include "support/runtime/system_zone.hpp"
#include "support/runtime/virtual_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pelmoranth::runtime {
namespace {

using namespace std::chrono_literals;
using Kind = LocalResolution::Kind;

LocalSeconds local(const char* text) {
  return test_support::runtime::parse_local(text);
}

// One row of the table. For a nonexistent local time the offset is not looked at, since the test
// returns before using it.
struct ResolutionCase {
  const char* zone;
  const char* local_time;
  Kind kind;
  std::chrono::seconds earliest_offset;  // offset in force at the earliest instant
};

class ZoneResolution : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(ZoneResolution, MapsLocalTimeToNoneOneOrTwoInstants) {
  const auto& param = GetParam();
  const auto zone = test_support::runtime::zone(param.zone);
  const auto resolution = zone->resolve(local(param.local_time));
  ASSERT_EQ(resolution.kind, param.kind);
  if (param.kind == Kind::Nonexistent) {
    return;
  }
  EXPECT_EQ(zone->offset_at(resolution.earliest), param.earliest_offset);
  // Converting the earliest instant back must give the local time that went in, which catches an
  // offset applied with the wrong sign.
  EXPECT_EQ(zone->at(resolution.earliest).local(), local(param.local_time));
  // In the ambiguous cases listed the clock goes back by one hour, so the two readings lie exactly
  // that far apart.
  if (param.kind == Kind::Ambiguous) {
    EXPECT_EQ(resolution.latest - resolution.earliest, 1h);
  }
}

// New York skips from 02:00 to 03:00 on 8 March, so 02:30 does not exist there although it does in
// UTC. On 1 November 01:30 comes twice, the first time still at -4h. Havana changes at midnight,
// so a local day can begin at 01:00 and a midnight can be missing or repeated.
INSTANTIATE_TEST_SUITE_P(
    Zones, ZoneResolution,
    ::testing::Values(
        ResolutionCase{"UTC", "2026-03-08T02:30:00", Kind::Unique, 0s},
        ResolutionCase{"America/New_York", "2026-03-08T02:30:00", Kind::Nonexistent, 0s},
        ResolutionCase{"America/New_York", "2026-03-08T03:00:00", Kind::Unique, -4h},
        ResolutionCase{"America/New_York", "2026-11-01T01:30:00", Kind::Ambiguous, -4h},
        ResolutionCase{"America/Havana", "2026-03-08T00:00:00", Kind::Nonexistent, 0s},
        ResolutionCase{"America/Havana", "2026-03-08T01:00:00", Kind::Unique, -4h},
        ResolutionCase{"America/Havana", "2026-11-01T00:30:00", Kind::Ambiguous, -4h}));

TEST(LocalDateTime, EpochMillisecondsRoundDownAndLocalDateUsesTheOffset) {
  // One nanosecond before the epoch is -1ms and not 0, while 1999999ns is 1ms: the count rounds
  // down on both sides of zero.
  const LocalDateTime before_epoch{Instant{} - 1ns, 0s};
  EXPECT_EQ(before_epoch.epoch_ms(), -1);
  const LocalDateTime late{Instant{} + 1999999ns, 0s};
  EXPECT_EQ(late.epoch_ms(), 1);

  // 2026-01-02 03:00 UTC is still 2026-01-01 in New York.
  const auto zone = test_support::runtime::zone("America/New_York");
  const auto instant = test_support::runtime::local_instant(*test_support::runtime::zone("UTC"),
                                                            "2026-01-02T03:00:00");
  EXPECT_EQ(zone->at(instant).local_date_text(), "2026-01-01");
  // 03:00 less five hours is 22:00 on the day before, which is why the date above is the first of
  // January.
  EXPECT_EQ(zone->at(instant).offset, -5h);
}

TEST(ZoneInfoTimeZone, UnknownZoneIsRefusedWithItsName) {
  const auto zone = ZoneInfoTimeZone::locate("Nowhere/Atlantis");
  ASSERT_FALSE(zone.has_value());
  EXPECT_NE(zone.error().find("Nowhere/Atlantis"), std::string::npos);
}

// Runs `zdump -v -c 2038,2101 <zone>` and answers each listed instant with the offset zdump gives.
std::vector<std::pair<Instant, std::chrono::seconds>> zdump_offsets(const std::string& zone) {
  const auto command = "zdump -v -c 2038,2101 " + zone;
  // pclose is the deleter, so the pipe is closed on every way out, including an exception thrown
  // while a line is parsed.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) {
    throw std::runtime_error("zdump cannot be run");
  }
  static constexpr std::array<std::string_view, 12> months{
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::vector<std::pair<Instant, std::chrono::seconds>> offsets;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) {
    // "America/New_York  Sun Mar 14 06:59:59 2038 UT = Sun Mar 14 01:59:59 2038 EST isdst=0
    // gmtoff=-18000"
    const std::string line(buffer.data());
    // Lines that lack either marker give no usable pair of instant and offset, so they are passed
    // over.
    const auto ut = line.find(" UT = ");
    const auto gmtoff = line.find("gmtoff=");
    if (ut == std::string::npos || gmtoff == std::string::npos) {
      continue;
    }
    // Takes the text between the zone name and " UT = ", which for the sample line is "  Sun Mar
    // 14 06:59:59 2038". The stream skips the leading blanks.
    std::istringstream fields(line.substr(zone.size(), ut - zone.size()));
    std::string weekday, month;
    unsigned day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char colon = 0;
    fields >> weekday >> month >> day >> hour >> colon >> minute >> colon >> second >> year;
    // The index counts from zero, so "Mar" gives 2 and the date below adds one to get month 3.
    const auto month_index = std::ranges::find(months, month) - months.begin();
    const auto date = date::year{static_cast<int>(year)} /
                      date::month{static_cast<unsigned>(month_index + 1)} / date::day{day};
    // The left-hand side is in UT, so the instant is built without any zone, and the expected
    // value does not depend on the code being tested.
    const auto instant = date::sys_days{date} + std::chrono::hours{hour} +
                         std::chrono::minutes{minute} + std::chrono::seconds{second};
    // The 7 skips "gmtoff=" itself; the number after it is in seconds, so -18000 is -5h.
    offsets.emplace_back(Instant{instant},
                         std::chrono::seconds{std::stol(line.substr(gmtoff + 7))});
  }
  return offsets;
}

// Past 2037 a zoneinfo file lists no more changes; its trailing rule carries the zone on.
TEST(ZoneInfoTimeZone, OffsetsFrom2038To2100AgreeWithZdump) {
  // The zones cover both hemispheres, and Lord Howe moves its clocks by half an hour, so a rule
  // that assumes whole hours would fail.
  for (const auto* name :
       {"America/New_York", "Europe/Berlin", "Australia/Lord_Howe", "America/Santiago"}) {
    SCOPED_TRACE(name);
    const auto zone = test_support::runtime::zone(name);
    // At least 4 * 62 = 248 entries are demanded below, so an empty list from zdump fails there
    // and does not pass as a loop with nothing to compare.
    const auto listed = zdump_offsets(name);
    // Two clock changes a year, each listed with the second before it and the second it starts.
    ASSERT_GE(listed.size(), 4U * (2100 - 2038));
    for (const auto& [instant, offset] : listed) {
      EXPECT_EQ(zone->offset_at(instant), offset) << date::format("%F %T UTC", instant);
    }
  }
}

using test_support::runtime::LocaltimeLink;
using test_support::runtime::ZoneVariable;

TEST(SystemClock, ReadsTheRealTimeInTheSystemZone) {
  const ZoneVariable tz("America/New_York");
  const SystemClock clock;
  const auto before = std::chrono::system_clock::now();
  const auto now = clock.now();
  EXPECT_GE(now.instant, before);
  // The test runs on the real date, so either the winter or the summer offset may be in force.
  EXPECT_TRUE(now.offset == -5h || now.offset == -4h);
}

TEST(SystemZone, FollowsTheLocaltimeLinkAndTzAsTheyChange) {
  // A fixed January instant keeps the expected offsets the same on any day the test runs; Sydney,
  // for one, is then on summer time at 11h.
  const auto winter = test_support::runtime::local_instant(*test_support::runtime::zone("UTC"),
                                                           "2026-01-15T12:00:00");
  ZoneVariable tz(nullptr);
  LocaltimeLink link("America/New_York");
  const SystemZone system(link.path());
  const auto first = system.current();
  EXPECT_EQ(first->offset_at(winter), -5h);
  // Compares the handles and not just the rules, so an unchanged link must not produce a new zone
  // object.
  EXPECT_EQ(system.current(), first) << "an unchanged link gives the zone it gave before";

  link.point_to("Asia/Tokyo");
  EXPECT_EQ(system.current()->offset_at(winter), 9h);
  // A zone handed out before keeps its rules for the computation that holds it.
  EXPECT_EQ(first->offset_at(winter), -5h);

  // TZ takes precedence over the link, and a leading colon before the name is accepted.
  tz.set(":Europe/Berlin");
  EXPECT_EQ(system.current()->offset_at(winter), 1h);
  // An unknown name in TZ falls back to the link, which still points to Tokyo, hence 9h again.
  tz.set("Nowhere/Atlantis");
  EXPECT_EQ(system.current()->offset_at(winter), 9h);
  tz.set(nullptr);
  // With TZ cleared the link decides once more, and a relative target with parent steps must lead
  // to the zone as well.
  link.point_to("../../../../../../usr/share/zoneinfo/Australia/Sydney");
  EXPECT_EQ(system.current()->offset_at(winter), 11h);
}

TEST(SystemZone, NoZoneFileMeansUtc) {
  const ZoneVariable tz(nullptr);
  const test_support::files::TemporaryDirectory directory;
  // Nothing was created under this path in the new directory, so there is no link to follow and
  // UTC is the answer.
  const SystemZone system(directory / "localtime");
  EXPECT_EQ(system.current()->offset_at(Instant{}), 0s);
}

}  // namespace
}  // namespace pelmoranth::runtime
