#include "runtime/clock.hpp"

#include "engine_support/virtual_runtime.hpp"

#include <gtest/gtest.h>

namespace pelmoranth::runtime {
namespace {

using namespace std::chrono_literals;
using Kind = LocalResolution::Kind;

LocalSeconds local(const char* text) { return engine_support::parse_local(text); }

struct ResolutionCase {
    const char* zone;
    const char* local_time;
    Kind kind;
    std::chrono::seconds earliest_offset; // offset in force at the earliest instant
};

class ZoneResolution : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(ZoneResolution, MapsLocalTimeToNoneOneOrTwoInstants)
{
    const auto& param = GetParam();
    const auto zone = engine_support::zone(param.zone);
    const auto resolution = zone->resolve(local(param.local_time));
    ASSERT_EQ(resolution.kind, param.kind);
    if (param.kind == Kind::Nonexistent) {
        return;
    }
    EXPECT_EQ(zone->offset_at(resolution.earliest), param.earliest_offset);
    EXPECT_EQ(zone->at(resolution.earliest).local(), local(param.local_time));
    if (param.kind == Kind::Ambiguous) {
        EXPECT_EQ(resolution.latest - resolution.earliest, 1h);
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneResolution,
    ::testing::Values(ResolutionCase{"UTC", "2026-03-08T02:30:00", Kind::Unique, 0s},
        ResolutionCase{"America/New_York", "2026-03-08T02:30:00", Kind::Nonexistent, 0s},
        ResolutionCase{"America/New_York", "2026-03-08T03:00:00", Kind::Unique, -4h},
        ResolutionCase{"America/New_York", "2026-11-01T01:30:00", Kind::Ambiguous, -4h},
        ResolutionCase{"America/Havana", "2026-03-08T00:00:00", Kind::Nonexistent, 0s},
        ResolutionCase{"America/Havana", "2026-03-08T01:00:00", Kind::Unique, -4h},
        ResolutionCase{"America/Havana", "2026-11-01T00:30:00", Kind::Ambiguous, -4h}));

TEST(LocalDateTime, EpochMillisecondsRoundDownAndLocalDateUsesTheOffset)
{
    const LocalDateTime before_epoch{Instant{} - 1ns, 0s};
    EXPECT_EQ(before_epoch.epoch_ms(), -1);
    const LocalDateTime late{Instant{} + 1999999ns, 0s};
    EXPECT_EQ(late.epoch_ms(), 1);

    // 2026-01-02 03:00 UTC is still 2026-01-01 in New York.
    const auto zone = engine_support::zone("America/New_York");
    const auto instant = engine_support::local_instant(*engine_support::zone("UTC"), "2026-01-02T03:00:00");
    EXPECT_EQ(zone->at(instant).local_date_text(), "2026-01-01");
    EXPECT_EQ(zone->at(instant).offset, -5h);
}

TEST(ZoneInfoTimeZone, UnknownZoneIsRefusedWithItsName)
{
    const auto zone = ZoneInfoTimeZone::locate("Nowhere/Atlantis");
    ASSERT_FALSE(zone.has_value());
    EXPECT_NE(zone.error().find("Nowhere/Atlantis"), std::string::npos);
}

TEST(SystemClock, ReadsTheRealTimeInItsZone)
{
    const SystemClock clock(engine_support::zone("America/New_York"));
    const auto before = std::chrono::system_clock::now();
    const auto now = clock.now();
    EXPECT_GE(now.instant, before);
    EXPECT_TRUE(now.offset == -5h || now.offset == -4h);
}

} // namespace
} // namespace pelmoranth::runtime
