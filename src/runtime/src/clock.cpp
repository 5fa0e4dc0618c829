#include "runtime/clock.hpp"

#include <date/tz.h>

#include <cstdlib>
#include <cstdio>
#include <stdexcept>

namespace pelmoranth::runtime {

std::int64_t LocalDateTime::epoch_ms() const
{
    return std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch().count();
}

date::local_time<std::chrono::nanoseconds> LocalDateTime::local() const
{
    return date::local_time<std::chrono::nanoseconds>{instant.time_since_epoch() + offset};
}

date::year_month_day LocalDateTime::local_date() const
{
    return date::year_month_day{date::floor<date::days>(local())};
}

std::string LocalDateTime::local_date_text() const { return format_date(local_date()); }

std::string format_date(date::year_month_day day)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
        static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

std::expected<std::shared_ptr<const ZoneInfoTimeZone>, std::string> ZoneInfoTimeZone::locate(std::string_view name)
{
    try {
        return std::make_shared<const ZoneInfoTimeZone>(date::locate_zone(name));
    } catch (const std::exception& error) {
        return std::unexpected("unknown time zone " + std::string(name) + ": " + error.what());
    }
}

std::shared_ptr<const ZoneInfoTimeZone> ZoneInfoTimeZone::local()
{
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
        // POSIX allows a leading colon before a zone name.
        const std::string_view name = tz[0] == ':' ? tz + 1 : tz;
        if (auto zone = locate(name)) {
            return *zone;
        }
    }
    try {
        return std::make_shared<const ZoneInfoTimeZone>(date::current_zone());
    } catch (const std::exception&) {
        return std::make_shared<const ZoneInfoTimeZone>(date::locate_zone("UTC"));
    }
}

LocalResolution ZoneInfoTimeZone::resolve(LocalSeconds local) const
{
    const auto info = zone_->get_info(local);
    const auto instant_with = [&](const date::sys_info& rule) {
        return Instant{local.time_since_epoch() - rule.offset};
    };
    switch (info.result) {
    case date::local_info::unique:
        return {LocalResolution::Kind::Unique, instant_with(info.first), instant_with(info.first)};
    case date::local_info::ambiguous:
        return {LocalResolution::Kind::Ambiguous, instant_with(info.first), instant_with(info.second)};
    default:
        return {};
    }
}

std::chrono::seconds ZoneInfoTimeZone::offset_at(Instant instant) const
{
    return zone_->get_info(std::chrono::floor<std::chrono::seconds>(instant)).offset;
}

std::string_view ZoneInfoTimeZone::name() const { return zone_->name(); }

LocalDateTime SystemClock::now() const
{
    return zone_->at(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

} // namespace pelmoranth::runtime
