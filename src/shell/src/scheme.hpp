// The application's own origin, app://localhost/: the embedded page table, and the texts kept
// for one fetch by the page they were made for (under config::page_fetch_address).
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.hpp"

namespace pelmoranth::shell {

class Application;
struct Window;

inline constexpr std::string_view application_scheme = "app";
inline constexpr std::string_view application_origin_prefix = "app://localhost/";

// Texts at least this long reach a page by a fetch rather than inside the message itself: below
// it a message costs the main thread well under a millisecond, above it the fetch is cheaper.
inline constexpr std::size_t page_fetch_threshold = std::size_t{64} * 1024;

[[nodiscard]] bool is_application_page(const char* uri);

// Whether the address is one of the page documents the table holds (app://localhost/<page>).
[[nodiscard]] bool is_embedded_page_address(const config::EmbeddedAssets& assets, const char* uri);

// Registers the scheme on the context as secure and CORS-enabled, answered from the
// application's page table and fetch tokens (the application must outlive the context).
void register_application_scheme(WebKitWebContext* context, Application& app);

// Keeps `text` for the window's current document and answers the tokens its page fetches the
// text's slices by, in order. Main thread only.
[[nodiscard]] std::vector<std::string> keep_for_page_fetch(Application& app, const Window& window,
                                                           std::shared_ptr<const std::string> text);

}  // namespace pelmoranth::shell
