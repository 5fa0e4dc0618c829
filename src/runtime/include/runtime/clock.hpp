// Wall-clock time and the local time zone, the two things the schedule is computed from. The
// system implementations read the real clock and the system's zoneinfo files in full (a file's
// trailing rule included, through absl's time zones), and follow the system zone as the user
// changes it; tests hand in a virtual clock and a fixed zone. A zone handed out never changes, so
// one computation sees one zone. Only the system zone locks (its own mutex, innermost of all).
#pragma once

#include <absl/time/time.h>
#include <date/date.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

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
  // The zone as it is now; keep it for the whole of one computation.
  virtual std::shared_ptr<const TimeZone> time_zone() const = 0;
};

// A zone of the system's zoneinfo database.
class ZoneInfoTimeZone final : public TimeZone {
 public:
  explicit ZoneInfoTimeZone(absl::TimeZone zone) : zone_(zone) {}

  // "UTC", "America/New_York", or a zoneinfo file's absolute path; fails with a sentence naming
  // the zone.
  static std::expected<std::shared_ptr<const ZoneInfoTimeZone>, std::string> locate(
      std::string_view name);

  LocalResolution resolve(LocalSeconds local) const override;
  std::chrono::seconds offset_at(Instant instant) const override;

 private:
  absl::TimeZone zone_;
};

// The system's current zone: $TZ when it names a zone, else the zone `localtime` (normally
// /etc/localtime) links to, else UTC. A read costs a getenv and one readlink; the zone is looked up
// again only when $TZ or the link's target changed. A `localtime` that is a copy instead of a link
// is read once.
class SystemZone {
 public:
  explicit SystemZone(std::filesystem::path localtime = "/etc/localtime")
      : localtime_(std::move(localtime)) {}

  std::shared_ptr<const TimeZone> current() const;

 private:
  const std::filesystem::path localtime_;
  mutable std::mutex mutex_;
  mutable std::string source_;
  mutable std::shared_ptr<const TimeZone> zone_;
};

class SystemClock final : public Clock {
 public:
  explicit SystemClock(
      std::shared_ptr<const SystemZone> zone = std::make_shared<const SystemZone>())
      : zone_(std::move(zone)) {}

  LocalDateTime now() const override;
  std::shared_ptr<const TimeZone> time_zone() const override { return zone_->current(); }

 private:
  std::shared_ptr<const SystemZone> zone_;
};

}  // namespace pelmoranth::runtime
