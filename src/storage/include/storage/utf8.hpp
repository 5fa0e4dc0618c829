// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF. A pure function: no locks, no state.
#pragma once

#include <string_view>

namespace pelmoranth::storage {

bool is_valid_utf8(std::string_view text);

}  // namespace pelmoranth::storage
