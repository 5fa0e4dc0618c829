// The application's own origin, app://localhost/, served from the embedded page table.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "config/assets.hpp"

namespace pelmoranth::shell {

inline constexpr std::string_view application_scheme = "app";
inline constexpr std::string_view application_origin_prefix = "app://localhost/";

[[nodiscard]] bool is_application_page(const char* uri);

// Whether the address is one of the page documents the table holds (app://localhost/<page>).
[[nodiscard]] bool is_embedded_page_address(const config::EmbeddedAssets& assets, const char* uri);

// Registers the scheme on the context as secure and CORS-enabled, answered from `assets`
// (which must outlive the context).
void register_application_scheme(WebKitWebContext* context, const config::EmbeddedAssets& assets);

}  // namespace pelmoranth::shell
