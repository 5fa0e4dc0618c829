// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF. Pure functions: no locks, no state.
#pragma once

#include <cstddef>
#include <string_view>

namespace pelmoranth::json {

bool is_valid_utf8(std::string_view text);

// The length of the well-formed sequence that starts at `at` (1 to 4), or 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

}  // namespace pelmoranth::json
