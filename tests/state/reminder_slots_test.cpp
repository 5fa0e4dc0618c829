/*
 * Checks which instant is the next reminder after a given moment, for a set of settings and a time
 * zone. Most checks are rows of a table: local times are turned into instants in the row's zone,
 * the settings are filled from the row, and the answer is compared as an instant plus its UTC
 * offset. Rows cover window edges, windows over midnight, weekdays, and hours that a clock change
 * skips or repeats. Two separate tests cover a year beyond the listed zone changes and a system
 * zone that changes between two computations.
 */
#include "state/reminder_slots.hpp"

#include "support/runtime/system_zone.hpp"
#include "support/runtime/virtual_runtime.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pelmoranth::state {
namespace {

using namespace std::chrono_literals;
using test_support::runtime::local_instant;

// One row of the table. The defaults describe office hours, Monday to Friday from 09:00 to 17:00
// on the hour, so a row names just what differs from that.
struct SlotCase {
  const char* name;
  const char* zone;
  // A slot must lie strictly after this moment: at 17:00 on a Friday the 17:00 slot is already
  // past and the answer is Monday 09:00.
  const char* now;                      // local wall-clock time
  // Empty means that no slot may be given, as with unfinished onboarding, no active days or a zero
  // interval.
  std::optional<const char*> expected;  // local wall-clock time of the answer (first occurrence)
  // Minutes after local midnight: 540 / 60 = 9, so 09:00. Slots are counted from here, not from
  // midnight or from now.
  std::uint16_t start = 540;
  // Also minutes after midnight, and itself a possible slot. An end before the start puts the end
  // on the next day: 1320 to 120 runs from 22:00 to 02:00. An end equal to the start leaves one
  // slot a day, not a full day of them.
  std::uint16_t end = 1020;
  // Minutes between slots. With 45 from 09:00, ten steps reach 16:30 and the next would be 17:15,
  // past the 17:00 end, so at 16:30 on a Friday the answer moves to Monday. Steps follow the local
  // clock: over a skipped hour, 01:00 is followed by 03:00, one real hour later.
  std::uint16_t interval = 60;
  // Weekdays from 1 for Monday to 7 for Sunday; order and repeats do not matter. A window over
  // midnight belongs to the day it starts on, so with {7} and 22:00 to 02:00 the slots at 00:00,
  // 01:00 and 02:00 on Monday count, while those early on Sunday do not.
  std::vector<std::uint8_t> days = {1, 2, 3, 4, 5};
  bool onboarded = true;
  // Added to the instant after parsing, to place a moment just before or just after a slot. One
  // millisecond past 02:00 is enough to end a window that closes at 02:00.
  std::chrono::milliseconds now_extra{0};
  // Needed because a repeated local time stands for two instants. In New York 01:30 on 2026-11-01
  // is first 05:30 UTC and then 06:30 UTC; from the second, the next hourly slot is 02:00, since
  // 01:00 was used up on its first pass.
  bool now_second_occurrence = false;  // `now` names the later of two repeated local times
};

// Must stay in the namespace of the row type, where the test library finds it by argument lookup.
void PrintTo(const SlotCase& slot, std::ostream* out) {
  *out << slot.name;
}

class NextReminderSlot : public ::testing::TestWithParam<SlotCase> {};

// Runs one row: builds the moment and the settings, asks for the next slot, then checks either its
// absence or its instant and offset.
TEST_P(NextReminderSlot, Answers) {
  const auto& param = GetParam();
  const auto zone = test_support::runtime::zone(param.zone);
  auto instant = local_instant(*zone, param.now);
  if (param.now_second_occurrence) {
    // Replaces the first occurrence with the later one. This comes before the extra milliseconds
    // are added, which would otherwise be lost.
    instant = zone->resolve(test_support::runtime::parse_local(param.now)).latest;
  }
  instant += param.now_extra;

  records::Settings settings;
  settings.onboarding_completed = param.onboarded;
  settings.start_minutes = param.start;
  settings.end_minutes = param.end;
  settings.interval_minutes = param.interval;
  settings.active_days = param.days;

  const auto slot = next_reminder_slot(zone->at(instant), *zone, settings);
  // An empty expectation has to end the test here, because the checks below read its value.
  if (!param.expected) {
    EXPECT_FALSE(slot.has_value());
    return;
  }
  ASSERT_TRUE(slot.has_value());
  // Compares instants, not local texts, so a slot in the wrong pass of a repeated hour fails. In
  // Havana on 2026-11-01, the slot after the first 00:30 is 01:00, a real 90 minutes later,
  // because the second 00:00 gives no slot.
  EXPECT_EQ(slot->instant, local_instant(*zone, *param.expected));
  // The offset must be the one in force at the slot, not at the moment of asking: from 01:30 in
  // New York on 2026-03-08 it goes from -5 to -4 hours by the 03:00 slot.
  EXPECT_EQ(slot->offset, zone->offset_at(slot->instant));
}

// 2026-03-06 is a Friday; 2026-03-08 and 2026-11-01 are the Sundays of the clock changes in New
// York (02:00 -> 03:00, 02:00 -> 01:00) and Havana (00:00 -> 01:00, 01:00 -> 00:00).
INSTANTIATE_TEST_SUITE_P(
    Zones, NextReminderSlot,
    ::testing::Values(SlotCase{.name = "NoneBeforeOnboarding",
                               .zone = "UTC",
                               .now = "2026-03-06T08:00:00",
                               .expected = {},
                               .onboarded = false},
                      SlotCase{.name = "NoneWithoutActiveDays",
                               .zone = "UTC",
                               .now = "2026-03-06T08:00:00",
                               .expected = {},
                               .days = {}},
                      SlotCase{.name = "NoneWithZeroInterval",
                               .zone = "UTC",
                               .now = "2026-03-06T08:00:00",
                               .expected = {},
                               .interval = 0},
                      SlotCase{.name = "FirstSlotOfTheDay",
                               .zone = "UTC",
                               .now = "2026-03-06T08:00:00",
                               .expected = "2026-03-06T09:00:00"},
                      SlotCase{.name = "EndIsIncluded",
                               .zone = "UTC",
                               .now = "2026-03-06T16:00:00",
                               .expected = "2026-03-06T17:00:00"},
                      SlotCase{.name = "JustBeforeTheLastSlot",
                               .zone = "UTC",
                               .now = "2026-03-06T16:59:59",
                               .expected = "2026-03-06T17:00:00",
                               .now_extra = 999ms},
                      SlotCase{.name = "SlotEqualToNowIsNotNext",
                               .zone = "UTC",
                               .now = "2026-03-06T17:00:00",
                               .expected = "2026-03-09T09:00:00"},
                      SlotCase{.name = "RepeatedWeekdaysChangeNothing",
                               .zone = "UTC",
                               .now = "2026-03-06T17:00:00",
                               .expected = "2026-03-09T09:00:00",
                               .days = {5, 1, 1, 5}},
                      SlotCase{.name = "OneWeekdayMeansNextWeek",
                               .zone = "UTC",
                               .now = "2026-03-06T17:00:00",
                               .expected = "2026-03-13T09:00:00",
                               .days = {5}},
                      SlotCase{.name = "Every45MinutesStopsBeforeTheEnd",
                               .zone = "UTC",
                               .now = "2026-03-06T16:30:00",
                               .expected = "2026-03-09T09:00:00",
                               .interval = 45},
                      SlotCase{.name = "Every45MinutesLastSlot",
                               .zone = "UTC",
                               .now = "2026-03-06T16:29:00",
                               .expected = "2026-03-06T16:30:00",
                               .interval = 45},
                      SlotCase{.name = "IntervalNotDividingTheWindow",
                               .zone = "UTC",
                               .now = "2026-03-06T09:00:00",
                               .expected = "2026-03-06T09:45:00",
                               .end = 600,
                               .interval = 45},
                      SlotCase{.name = "OneInstantWindow",
                               .zone = "UTC",
                               .now = "2026-03-05T10:00:00",
                               .expected = "2026-03-06T10:00:00",
                               .start = 600,
                               .end = 600},
                      SlotCase{.name = "WindowOverMidnightFromYesterday",
                               .zone = "UTC",
                               .now = "2026-03-09T00:30:00",
                               .expected = "2026-03-09T01:00:00",
                               .start = 1320,
                               .end = 120,
                               .days = {7}},
                      SlotCase{.name = "WindowOverMidnightRunsIntoAnInactiveDay",
                               .zone = "UTC",
                               .now = "2026-03-08T23:30:00",
                               .expected = "2026-03-09T00:00:00",
                               .start = 1320,
                               .end = 120,
                               .days = {7}},
                      SlotCase{.name = "WindowOverMidnightEnded",
                               .zone = "UTC",
                               .now = "2026-03-09T02:00:00",
                               .expected = "2026-03-15T22:00:00",
                               .start = 1320,
                               .end = 120,
                               .days = {7},
                               .now_extra = 1ms},
                      SlotCase{.name = "OnlyTheFirstDayOfTheWindowCounts",
                               .zone = "UTC",
                               .now = "2026-03-07T23:30:00",
                               .expected = "2026-03-08T22:00:00",
                               .start = 1320,
                               .end = 120,
                               .days = {7}},
                      SlotCase{.name = "NewYorkSkippedHourHasNoSlot",
                               .zone = "America/New_York",
                               .now = "2026-03-08T01:30:00",
                               .expected = "2026-03-08T03:00:00",
                               .start = 60,
                               .end = 300,
                               .days = {7}},
                      SlotCase{.name = "NewYorkBeforeTheJump",
                               .zone = "America/New_York",
                               .now = "2026-03-08T00:30:00",
                               .expected = "2026-03-08T01:00:00",
                               .start = 60,
                               .end = 300,
                               .days = {7}},
                      SlotCase{.name = "NewYorkOfficeHoursKeepLocalTimeAfterTheJump",
                               .zone = "America/New_York",
                               .now = "2026-03-08T17:00:00",
                               .expected = "2026-03-09T09:00:00"},
                      SlotCase{.name = "NewYorkRepeatedHourTakesTheFirst",
                               .zone = "America/New_York",
                               .now = "2026-11-01T00:30:00",
                               .expected = "2026-11-01T01:00:00",
                               .start = 60,
                               .end = 240,
                               .days = {7}},
                      SlotCase{.name = "NewYorkSecondRepeatedHourGivesNothing",
                               .zone = "America/New_York",
                               .now = "2026-11-01T01:30:00",
                               .expected = "2026-11-01T02:00:00",
                               .start = 60,
                               .end = 240,
                               .days = {7},
                               .now_second_occurrence = true},
                      SlotCase{.name = "HavanaSkippedMidnight",
                               .zone = "America/Havana",
                               .now = "2026-03-07T23:30:00",
                               .expected = "2026-03-08T01:00:00",
                               .start = 0,
                               .end = 180,
                               .days = {7}},
                      SlotCase{.name = "HavanaRepeatedMidnightHour",
                               .zone = "America/Havana",
                               .now = "2026-11-01T00:30:00",
                               .expected = "2026-11-01T01:00:00",
                               .start = 0,
                               .end = 120,
                               .days = {7}},
                      SlotCase{.name = "HavanaFirstMidnightSlot",
                               .zone = "America/Havana",
                               .now = "2026-10-31T23:30:00",
                               .expected = "2026-11-01T00:00:00",
                               .start = 0,
                               .end = 120,
                               .days = {7}}),
    [](const auto& test) { return std::string(test.param.name); });

// Settings with slots around the clock on each weekday, so that neither the window nor the day can
// hide the effect of a clock change.
records::Settings every_45_minutes_all_day() {
  records::Settings settings;
  settings.onboarding_completed = true;
  settings.start_minutes = 0;
  // 1439 is 23:59, the last minute of the day. The last slot is at 31 * 45 = 1395 minutes, 23:15,
  // and the next day starts again at 00:00.
  settings.end_minutes = 1439;
  settings.interval_minutes = 45;
  settings.active_days = {1, 2, 3, 4, 5, 6, 7};
  return settings;
}

// Past 2037 the zoneinfo file lists no changes; the zone's rule must still move the clocks.
TEST(NextReminderSlot, NewYorkStillSkipsAnHourIn2040) {
  const auto zone = test_support::runtime::zone("America/New_York");
  // Sunday 2040-03-11 01:59:59.999 -05:00; 02:15 does not exist that day.
  const auto now =
      local_instant(*test_support::runtime::zone("UTC"), "2040-03-11T06:59:59") + 999ms;
  // The local slots run 00:00, 00:45, 01:30, 02:15, 03:00. With 02:15 skipped, the answer is
  // 03:00, one millisecond after now.
  const auto slot = next_reminder_slot(zone->at(now), *zone, every_45_minutes_all_day());
  ASSERT_TRUE(slot.has_value());
  // The expected instant is written in UTC, so it does not rest on the New York rule under test:
  // 03:00 at -4 hours is 07:00 UTC.
  EXPECT_EQ(slot->instant,
            local_instant(*test_support::runtime::zone("UTC"), "2040-03-11T07:00:00"));
  EXPECT_EQ(slot->offset, -4h);
}

TEST(NextReminderSlot, FollowsTheSystemZoneChangedBetweenTwoComputations) {
  const test_support::runtime::ZoneVariable tz(nullptr);
  test_support::runtime::LocaltimeLink link("America/New_York");
  // One object reads the zone through the link for both computations, so a zone kept from the
  // first would show in the second.
  const runtime::SystemZone system(link.path());
  // Start, end and interval keep their defaults; both answers below are 09:00 local time.
  records::Settings settings;
  settings.onboarding_completed = true;
  settings.active_days = {1, 2, 3, 4, 5};
  // Friday 2026-03-06 12:00 UTC: 07:00 in New York, 21:00 in Tokyo.
  const auto now = local_instant(*test_support::runtime::zone("UTC"), "2026-03-06T12:00:00");

  auto zone = system.current();
  const auto in_new_york = next_reminder_slot(zone->at(now), *zone, settings);
  ASSERT_TRUE(in_new_york.has_value());
  // 09:00 in New York at -5 hours, still on the same Friday.
  EXPECT_EQ(in_new_york->instant,
            local_instant(*test_support::runtime::zone("UTC"), "2026-03-06T14:00:00"));

  // The user flies to Tokyo; the system relinks its zone.
  link.point_to("Asia/Tokyo");
  // The zone has to be asked for again after the relink; the moment stays the same, so the zone
  // alone changes the answer.
  zone = system.current();
  const auto in_tokyo = next_reminder_slot(zone->at(now), *zone, settings);
  ASSERT_TRUE(in_tokyo.has_value());
  // It is already 21:00 on Friday in Tokyo, past the window, so the answer is Monday 09:00 there,
  // which is midnight UTC.
  EXPECT_EQ(in_tokyo->instant,
            local_instant(*test_support::runtime::zone("UTC"), "2026-03-09T00:00:00"));
  EXPECT_EQ(in_tokyo->offset, 9h);
}

}  // namespace
}  // namespace pelmoranth::state
