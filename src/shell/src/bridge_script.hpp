// The page side of the bridge, injected at document start into the top frame of every page.
#pragma once

#include <string>

namespace pelmoranth::shell {

// The script with the limits of a page call written in, so that a call the backend would refuse,
// or one WebKit could not carry, is rejected in the page at once.
[[nodiscard]] std::string bridge_script();

}  // namespace pelmoranth::shell
