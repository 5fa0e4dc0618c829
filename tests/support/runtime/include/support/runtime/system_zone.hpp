// The two things the system zone is read from, under a test's control: $TZ, set or cleared for one
// test and put back afterwards, and a stand-in for /etc/localtime that is relinked as the system
// relinks it when the user changes zone.
#pragma once

#include "support/files/temporary_directory.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace pelmoranth::test_support::runtime {

class ZoneVariable {
 public:
  // Sets $TZ to `value`, or clears it for nullptr.
  explicit ZoneVariable(const char* value);
  ~ZoneVariable();
  ZoneVariable(const ZoneVariable&) = delete;
  ZoneVariable& operator=(const ZoneVariable&) = delete;

  void set(const char* value);

 private:
  std::optional<std::string> saved_;
};

class LocaltimeLink {
 public:
  // Links to the zoneinfo file of `zone` ("America/New_York").
  explicit LocaltimeLink(const std::string& zone) { point_to(zone); }

  // A name with a folder in front ("../usr/share/zoneinfo/Asia/Tokyo") is linked as written.
  void point_to(const std::string& zone);
  std::filesystem::path path() const { return directory_ / "localtime"; }

 private:
  test_support::files::TemporaryDirectory directory_;
};

}  // namespace pelmoranth::test_support::runtime
