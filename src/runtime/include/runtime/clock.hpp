// Wall-clock time and the local time zone, the two things the schedule is computed from. The system
// implementations read the real clock and the system zoneinfo (Howard Hinnant's date library); tests
// hand in a virtual clock and a fixed zone. Stateless apart from the zone looked up at construction;
// takes no lock of the program.
#pragma once

#include <date/date.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace pelmoranth::runtime {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
using LocalSeconds = date::local_seconds;

// An instant together with the local zone's offset from UTC at that instant.
struct LocalDateTime {
    Instant instant;
    std::chrono::seconds offset{0};

    // Whole epoch milliseconds, rounded down (also before 1970).
    std::int64_t epoch_ms() const;
    date::local_time<std::chrono::nanoseconds> local() const;
    date::year_month_day local_date() const;
    // The local date as "%Y-%m-%d".
    std::string local_date_text() const;

    bool operator==(const LocalDateTime&) const = default;
};

std::string format_date(date::year_month_day day);

// What one local wall-clock time is in a zone: no instant (the clock jumps over it), one, or two
// (the clock is set back over it; `earliest` is the first occurrence).
struct LocalResolution {
    enum class Kind { Nonexistent, Unique, Ambiguous };
    Kind kind = Kind::Nonexistent;
    Instant earliest{};
    Instant latest{};
};

class TimeZone {
public:
    virtual ~TimeZone() = default;
    virtual LocalResolution resolve(LocalSeconds local) const = 0;
    virtual std::chrono::seconds offset_at(Instant instant) const = 0;

    LocalDateTime at(Instant instant) const { return {instant, offset_at(instant)}; }
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalDateTime now() const = 0;
    virtual const TimeZone& time_zone() const = 0;
};

// A zone of the system's zoneinfo database.
class ZoneInfoTimeZone final : public TimeZone {
public:
    explicit ZoneInfoTimeZone(const date::time_zone* zone) : zone_(zone) {}

    // "UTC", "America/New_York", ...; fails with a sentence naming the zone.
    static std::expected<std::shared_ptr<const ZoneInfoTimeZone>, std::string> locate(std::string_view name);
    // The user's zone: $TZ when it names a known zone, else /etc/localtime, else UTC.
    static std::shared_ptr<const ZoneInfoTimeZone> local();

    LocalResolution resolve(LocalSeconds local) const override;
    std::chrono::seconds offset_at(Instant instant) const override;
    std::string_view name() const;

private:
    const date::time_zone* zone_;
};

class SystemClock final : public Clock {
public:
    explicit SystemClock(std::shared_ptr<const TimeZone> zone = ZoneInfoTimeZone::local()) : zone_(std::move(zone)) {}

    LocalDateTime now() const override;
    const TimeZone& time_zone() const override { return *zone_; }

private:
    std::shared_ptr<const TimeZone> zone_;
};

} // namespace pelmoranth::runtime
