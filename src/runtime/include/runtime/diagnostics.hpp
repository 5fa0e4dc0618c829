// The program's one way to write to standard error, for failures that have no caller to report to
// (start-up, window events, background tasks, stale page events). One call writes one whole line,
// so lines from several threads never mix.
// Takes no lock of the program; never used for anything a user must see (that is a warning).
#pragma once

#include <string_view>

namespace pelmoranth::runtime {

void write_error_line(std::string_view line);

}  // namespace pelmoranth::runtime
