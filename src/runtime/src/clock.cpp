/*
 * Works out the machine's time zone, loads zone rules through Abseil and turns instants into local
 * dates and text. SystemZone::current looks at TZ, or at the localtime link when TZ is unset or
 * empty, on each call and reloads the zone only when that source differs from the cached one.
 * ZoneInfoTimeZone answers both directions: the offset at an instant, and the instants a local
 * time may mean.
 */
#include "runtime/clock.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace pelmoranth::runtime {
namespace {

constexpr std::string_view zoneinfo_folder = "zoneinfo/";

Instant instant_of(absl::Time time) {
  return Instant{std::chrono::seconds{absl::ToUnixSeconds(time)}};
}

// The zone $TZ names; POSIX allows a leading colon before a zone name.
std::optional<std::string> zone_in_environment() {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr || *tz == '\0') {
    return std::nullopt;
  }
  return std::string(tz[0] == ':' ? tz + 1 : tz);
}

// Where `localtime` links to, as written in the link; nothing when it is no link.
std::optional<std::string> link_target(const std::filesystem::path& localtime) {
  std::array<char, 4096> target{};
  const auto length = ::readlink(localtime.c_str(), target.data(), target.size());
  // readlink cuts a long target without saying so, so a full buffer is refused too: 4095 bytes is
  // the longest target accepted.
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
    return std::nullopt;
  }
  return std::string(target.data(), static_cast<std::size_t>(length));
}

// The zone a link target names: the part after the zoneinfo folder (so "../usr/share/zoneinfo/
// Europe/Berlin" is "Europe/Berlin"), else the file it leads to.
std::string zone_of_link(const std::filesystem::path& localtime, const std::string& target) {
  if (const auto folder = target.rfind(zoneinfo_folder); folder != std::string::npos) {
    return target.substr(folder + zoneinfo_folder.size());
  }
  // A relative target counts from the link's folder: /etc/localtime linking to ../srv/zone gives
  // /srv/zone. An absolute target replaces the folder.
  return (localtime.parent_path() / target).lexically_normal().string();
}

std::shared_ptr<const TimeZone> zone_or_utc(const std::string& name) {
  if (auto zone = ZoneInfoTimeZone::locate(name)) {
    return *zone;
  }
  return std::make_shared<const ZoneInfoTimeZone>(absl::UTCTimeZone());
}

}  // namespace

std::int64_t LocalDateTime::epoch_ms() const {
  // Floor keeps the order before 1970: one nanosecond before the epoch gives -1, where truncation
  // would give 0.
  return std::chrono::floor<std::chrono::milliseconds>(instant).time_since_epoch().count();
}

date::local_time<std::chrono::nanoseconds> LocalDateTime::local() const {
  return date::local_time<std::chrono::nanoseconds>{instant.time_since_epoch() + offset};
}

date::year_month_day LocalDateTime::local_date() const {
  return date::year_month_day{date::floor<date::days>(local())};
}

std::string LocalDateTime::local_date_text() const {
  return format_date(local_date());
}

std::string format_date(date::year_month_day day) {
  // Room for a negative five-digit year: -32767-12-31 takes 12 characters and the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

std::expected<std::shared_ptr<const ZoneInfoTimeZone>, std::string> ZoneInfoTimeZone::locate(
    std::string_view name) {
  absl::TimeZone zone;
  if (!absl::LoadTimeZone(std::string(name), &zone)) {
    return std::unexpected("unknown time zone " + std::string(name));
  }
  return std::make_shared<const ZoneInfoTimeZone>(zone);
}

LocalResolution ZoneInfoTimeZone::resolve(LocalSeconds local) const {
  const auto civil = absl::CivilSecond(1970, 1, 1, 0, 0, 0) + local.time_since_epoch().count();
  const auto info = zone_.At(civil);
  switch (info.kind) {
    case absl::TimeZone::TimeInfo::UNIQUE:
      return {LocalResolution::Kind::Unique, instant_of(info.pre), instant_of(info.pre)};
    case absl::TimeZone::TimeInfo::REPEATED:
      // When clocks go back from +02:00 to +01:00, local 02:30 is 00:30 UTC by the old offset
      // (pre) and 01:30 UTC by the new one (post), so the earlier instant comes first.
      return {LocalResolution::Kind::Ambiguous, instant_of(info.pre), instant_of(info.post)};
    // A local time skipped when clocks go forward gets the default result.
    default:
      return {};
  }
}

std::chrono::seconds ZoneInfoTimeZone::offset_at(Instant instant) const {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
  return std::chrono::seconds{zone_.At(absl::FromUnixSeconds(seconds)).offset};
}

std::shared_ptr<const TimeZone> SystemZone::current() const {
  const auto named = zone_in_environment();
  const auto target = named ? std::nullopt : link_target(localtime_);
  // What the zone was chosen from; the same source gives the same zone.
  const auto source = named ? "TZ " + *named : target ? "link " + *target : "file";
  std::lock_guard lock(mutex_);
  if (zone_ && source == source_) {
    return zone_;
  }
  std::shared_ptr<const TimeZone> zone;
  if (named) {
    if (auto found = ZoneInfoTimeZone::locate(*named)) {
      zone = *found;
    }
  }
  if (!zone) {
    // A TZ naming an unknown zone falls back to the link, which was not read above because TZ was
    // set. Without a link the localtime file itself is loaded, and UTC stands in if that fails.
    const auto link = named ? link_target(localtime_) : target;
    zone = zone_or_utc(link ? zone_of_link(localtime_, *link) : localtime_.string());
  }
  source_ = source;
  zone_ = zone;
  return zone_;
}

LocalDateTime SystemClock::now() const {
  return time_zone()->at(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

}  // namespace pelmoranth::runtime
