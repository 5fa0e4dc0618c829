// The two scripts of the page bridge, injected at document start into the top frame of every
// page: the page's `window.__shell` in the page's own script world, and the bridge's own world,
// the only one that reaches the native message handler. The two worlds share the document but no
// script value: the page asks the bridge's world through events on the document that carry text
// only, and the bridge's world checks every request before anything leaves the web process.
#pragma once

#include <string>
#include <string_view>

namespace pelmoranth::shell {

// The script world of the bridge's own script and of the native message handler.
inline constexpr std::string_view bridge_world_name = "pelmoranth-bridge";

// The request header that carries the document's bridge secret on a fetch of a kept text: only
// the bridge's world of the document a text was kept for knows it.
inline constexpr std::string_view bridge_secret_header = "Pelmoranth-Bridge-Secret";

// The page's `window.__shell`, with the limits of a page call written in, so that a call the
// backend would refuse is rejected in the page at once.
[[nodiscard]] std::string page_bridge_script();

// The bridge's own world: the message handler's one user, with the same limits written in.
[[nodiscard]] std::string bridge_world_script();

// Writes `value` in place of every `placeholder` in `text`, searching on after each value written,
// so a value may hold the placeholder itself.
void replace_placeholder(std::string& text, std::string_view placeholder, std::string_view value);

}  // namespace pelmoranth::shell
