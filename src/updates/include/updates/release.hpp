// The update feed's release description and the texts derived from it: semantic
// versions (the ordering of semver 2.0.0), the display form of the release
// date, and the checks a description must pass before the program trusts its
// address and signature. Pure functions: no state, no locks, no I/O.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmoranth::updates {

inline constexpr std::size_t release_description_cap = std::size_t{64} * 1024;
inline constexpr std::string_view platform_key = "linux-x86_64";
inline constexpr std::size_t version_length_cap = 64;

struct SemanticVersion {
  std::string major;
  std::string minor;
  std::string patch;
  std::vector<std::string> pre_release;  // empty: a release version
};

// "1.2.3", "1.2.3-rc.1", "1.2.3+build.5": no leading zeros in numbers,
// identifiers of [0-9A-Za-z-], build metadata checked and dropped.
[[nodiscard]] std::expected<SemanticVersion, std::string> parse_semantic_version(
    std::string_view text);

// Precedence: negative, zero or positive as `a` is lower than, equal to or
// higher than `b`.
[[nodiscard]] int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

// An RFC 3339 date-time as "Y-MM-DD H:MM:SS.F ±HH:MM:SS" in its own offset: the
// hour without a leading zero, the fraction without trailing zeros but at least
// one digit.
[[nodiscard]] std::expected<std::string, std::string> release_date_text(std::string_view rfc3339);

struct PlatformRelease {
  std::string url;
  std::string signature;  // the text of the artifact's minisign signature file
};

struct ReleaseDescription {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformRelease> platforms;
};

// What a check hands on for a newer release of this platform.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date_text;
  std::string url;
  std::string signature;
};

// The trusted comment that a release's signature carries, which binds the
// version the feed names to the signed artifact: "pelmoranth 0.2.0 linux-x86_64".
[[nodiscard]] std::string release_trusted_comment(std::string_view version);

// Reads the description (at most 64 KiB of strict JSON) and answers the release
// for this platform when it is newer than `current_version`, none when it is
// not.
[[nodiscard]] std::expected<std::optional<Release>, std::string> newer_release(
    std::string_view description, std::string_view current_version);

}  // namespace pelmoranth::updates
