/*
 * Sets or clears TZ, restoring the earlier state on destruction, and keeps a symbolic link to a
 * zone file.
 */
#include "support/runtime/system_zone.hpp"

#include <cstdlib>

namespace pelmoranth::test_support::runtime {

ZoneVariable::ZoneVariable(const char* value) {
  if (const char* old = std::getenv("TZ")) {
    saved_ = old;
  }
  set(value);
}

ZoneVariable::~ZoneVariable() {
  set(saved_ ? saved_->c_str() : nullptr);
}

void ZoneVariable::set(const char* value) {
  if (value != nullptr) {
    ::setenv("TZ", value, 1);
  } else {
    ::unsetenv("TZ");
  }
}

void LocaltimeLink::point_to(const std::string& zone) {
  // create_symlink fails on an existing path, so the old link goes first; on the first call there
  // is nothing to remove.
  std::filesystem::remove(path());
  const auto target = zone.starts_with("../") ? zone : "/usr/share/zoneinfo/" + zone;
  std::filesystem::create_symlink(target, path());
}

}  // namespace pelmoranth::test_support::runtime
