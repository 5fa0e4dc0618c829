/*
 * Joins line and newline first so one call writes both to stderr, then flushes.
 */
#include "runtime/diagnostics.hpp"

#include <cstdio>
#include <string>

namespace pelmoranth::runtime {

void write_error_line(std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

}  // namespace pelmoranth::runtime
