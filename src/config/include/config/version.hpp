// The program's version, in one place: the build reads it from this file (the top CMakeLists.txt
// matches the line of program_version), so a release changes this line and nothing else.
#pragma once

namespace pelmoranth::config {

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};

inline constexpr SemanticVersion program_version{.major = 0, .minor = 1, .patch = 6};

}  // namespace pelmoranth::config
