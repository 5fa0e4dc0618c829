/*
 * Decides whether an update feed offers something newer than the running version, and prepares
 * what is needed to show and fetch it. The feed's JSON is read through the field tables below, its
 * version is parsed and ranked against the current one, and only then are this platform's download
 * and the release date looked at. Parsing and comparing depend on each other: the comparison is
 * right only for identifiers that the parser has checked for leading zeros. Refused input comes
 * back as a readable sentence, while "nothing newer" is an empty optional and not an error.
 */
#include "updates/release.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <tuple>

#include "json/json.hpp"
#include "records/time_text.hpp"

namespace pelmoranth::json {

template <>
struct JsonRecord<updates::PlatformRelease> {
  static constexpr std::string_view name = "PlatformRelease";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Skip;
  static constexpr auto fields =
      std::make_tuple(field("url", &updates::PlatformRelease::url),
                      field("signature", &updates::PlatformRelease::signature));
};

// The names in quotes are the feed's keys and must stay as the feed writes them. notes and
// pub_date are marked Defaulted, and newer_release leaves the date text empty when pub_date has no
// value.
template <>
struct JsonRecord<updates::ReleaseDescription> {
  static constexpr std::string_view name = "ReleaseDescription";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Skip;
  static constexpr auto fields = std::make_tuple(
      field("version", &updates::ReleaseDescription::version),
      field("notes", &updates::ReleaseDescription::notes, Presence::Defaulted),
      field("pub_date", &updates::ReleaseDescription::pub_date, Presence::Defaulted),
      field("platforms", &updates::ReleaseDescription::platforms));
};

}  // namespace pelmoranth::json

namespace pelmoranth::updates {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_numeric(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, is_digit);
}
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// There is one more part than there are separators, and empty parts are kept: "1..2" gives "1", ""
// and "2", and empty text gives one empty part. The callers rely on this to refuse stray dots.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The flag is set for pre-release identifiers and clear for build metadata. With it, "01" is
// refused, while "0" and "01a" pass, the latter because it is not purely numeric.
bool valid_identifiers(std::string_view text, bool numbers_without_leading_zero) {
  for (const auto part : split(text, '.')) {
    if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) return false;
    if (numbers_without_leading_zero && is_numeric(part) && part.size() > 1 && part.front() == '0')
      return false;
  }
  return true;
}

// Numbers without leading zeros order by length first, then digit by digit,
// whatever their size.
int compare_numbers(std::string_view a, std::string_view b) {
  // "9" against "10" is settled here as smaller; a plain text comparison would put "10" first.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) return compare_numbers(a, b);
  // A numeric identifier ranks below one with letters or hyphens, so "1" comes before "alpha".
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : (order == 0 ? 0 : 1);
}

std::string invalid_version(std::string_view text) {
  return "the version \"" + std::string(text) + "\" is not a semantic version";
}

// "Z" or "z" is UTC; otherwise the text ends in "+HH:MM" or "-HH:MM".
std::chrono::seconds offset_of(std::string_view text) {
  // The text must already have passed parse_rfc3339, since back() and the six-character tail are
  // read without a length check.
  if (text.back() == 'Z' || text.back() == 'z') return std::chrono::seconds(0);
  // For "+05:30" the digits give 5 hours and 30 minutes, which is 19800 seconds.
  const std::string_view tail = text.substr(text.size() - 6);
  const int hours = (tail[1] - '0') * 10 + (tail[2] - '0');
  const int minutes = (tail[4] - '0') * 10 + (tail[5] - '0');
  const std::chrono::seconds magnitude = std::chrono::hours(hours) + std::chrono::minutes(minutes);
  return tail[0] == '-' ? -magnitude : magnitude;
}

// The fraction digits as written (after the seconds), without trailing zeros,
// at least "0".
std::string fraction_of(std::string_view text) {
  std::string digits;
  // The date and time up to the seconds, as in "2026-03-06T10:00:00", fill positions 0 to 18, so a
  // fraction's point stands at 19. ".1200Z" yields "12".
  if (text.size() > 19 && text[19] == '.') {
    for (std::size_t at = 20; at < text.size() && is_digit(text[at]); ++at) digits += text[at];
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits.empty() ? "0" : digits;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  std::string_view rest = text;
  // Build metadata is cut off before the hyphen is looked for, because it may hold hyphens itself:
  // "1.0.0+a-b" has no pre-release. It is checked but not stored, so it has no part in the
  // ranking.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(rest.substr(plus + 1), false))
      return std::unexpected(invalid_version(text));
    rest = rest.substr(0, plus);
  }
  SemanticVersion version;
  // Only the first hyphen separates, so "1.0.0-a-b" has the single pre-release identifier "a-b".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    const std::string_view pre = rest.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return std::unexpected(invalid_version(text));
    for (const auto part : split(pre, '.')) version.pre_release.emplace_back(part);
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  // is_numeric refuses an empty part before front() is reached. "1.2" fails on the count and
  // "1.02.3" on the leading zero, while "0.0.0" passes.
  const bool valid_core = core.size() == 3 && std::ranges::all_of(core, [](std::string_view part) {
                            return is_numeric(part) && (part.size() == 1 || part.front() != '0');
                          });
  if (!valid_core) return std::unexpected(invalid_version(text));
  // The numbers stay text and are never converted to integers, so a long one cannot overflow.
  version.major = core[0];
  version.minor = core[1];
  version.patch = core[2];
  return version;
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  // Major, minor and patch are taken in this order, and the first difference decides.
  for (const auto& [x, y] :
       {std::tie(a.major, b.major), std::tie(a.minor, b.minor), std::tie(a.patch, b.patch)}) {
    if (const int order = compare_numbers(x, y); order != 0) return order;
  }
  // A release ranks above every pre-release of the same core version.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
  }
  // "alpha.2" ranks below "alpha.10" at the second identifier. If all shared identifiers are
  // equal, the longer list ranks higher, so "alpha" is below "alpha.1".
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const int order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0)
      return order;
  }
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

std::expected<std::string, std::string> release_date_text(std::string_view rfc3339) {
  const auto instant = records::parse_rfc3339(rfc3339);
  if (!instant)
    return std::unexpected("the release date \"" + std::string(rfc3339) +
                           "\" is not valid: " + instant.error());
  const std::chrono::seconds offset = offset_of(rfc3339);
  // Adding the offset brings back the wall clock as the feed wrote it. "2026-03-06T00:30:00+02:00"
  // is 22:30 UTC on the day before, and comes out as "2026-03-06 0:30:00.0 +02:00:00".
  const auto local = std::chrono::floor<std::chrono::seconds>(*instant) + offset;
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(local - day);
  // The sign is printed apart from the digits, so "-00:30" keeps its minus although its hours are
  // zero.
  const auto magnitude = std::chrono::abs(offset).count();
  char text[96];
  std::snprintf(
      text, sizeof text, "%04d-%02u-%02u %lld:%02lld:%02lld.%s %c%02lld:%02lld:%02lld",
      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
      static_cast<unsigned>(date.day()), static_cast<long long>(time.hours().count()),
      static_cast<long long>(time.minutes().count()),
      static_cast<long long>(time.seconds().count()), fraction_of(rfc3339).c_str(),
      offset < std::chrono::seconds(0) ? '-' : '+', static_cast<long long>(magnitude / 3600),
      static_cast<long long>(magnitude / 60 % 60), static_cast<long long>(magnitude % 60));
  return std::string(text);
}

std::string release_trusted_comment(std::string_view version) {
  return "pelmoranth " + std::string(version) + " " + std::string(platform_key);
}

std::expected<std::optional<Release>, std::string> newer_release(std::string_view description,
                                                                 std::string_view current_version) {
  // The size is tested before the JSON reader sees the text, which bounds the work a feed can
  // cause.
  if (description.size() > release_description_cap) {
    return std::unexpected(
        std::string("the update feed's release description is larger than 64 KiB"));
  }
  auto parsed = json::read_json<ReleaseDescription>(description);
  if (!parsed)
    return std::unexpected("the update feed's release description is not valid: " +
                           parsed.error().message);
  // The version names a folder and shows in sentences: a long one is no version of ours.
  if (parsed->version.size() > version_length_cap) {
    return std::unexpected(
        "the update feed's release description is not valid: its version is "
        "longer than " +
        std::to_string(version_length_cap) + " characters");
  }
  const auto offered = parse_semantic_version(parsed->version);
  if (!offered)
    return std::unexpected("the update feed's release description is not valid: " +
                           offered.error());
  // A fault in the running program's own version is passed on without the words that blame the
  // feed.
  const auto current = parse_semantic_version(current_version);
  if (!current) return std::unexpected(current.error());
  // This also covers an equal version, and one that differs only in build metadata. It comes
  // before the platform lookup, so a feed without a download for this platform is no error when
  // there is nothing newer.
  if (compare_versions(*offered, *current) <= 0) return std::optional<Release>{};

  const auto platform = parsed->platforms.find(std::string(platform_key));
  if (platform == parsed->platforms.end()) {
    return std::unexpected("the update " + parsed->version + " has no download for " +
                           std::string(platform_key));
  }
  std::optional<std::string> date;
  // A missing date is accepted, but an invalid one refuses the whole release.
  if (parsed->pub_date) {
    auto text = release_date_text(*parsed->pub_date);
    if (!text) return std::unexpected(text.error());
    date = std::move(*text);
  }
  // The url and signature are moved out of the map entry that platform points to, so parsed must
  // still be alive here.
  return Release{.version = std::move(parsed->version),
                 .notes = std::move(parsed->notes),
                 .date_text = std::move(date),
                 .url = std::move(platform->second.url),
                 .signature = std::move(platform->second.signature)};
}

}  // namespace pelmoranth::updates
