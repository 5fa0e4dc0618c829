// The test page set: the seventeen keys of the real table with test content (the dashboard
// document carries an inline script and an inline event handler that must never run), embedded
// by the same build step as the program's pages. Immutable; no locks.
#pragma once

#include <filesystem>
#include <string_view>

#include "config/assets.hpp"

namespace pelmoranth::test_support::gui {

[[nodiscard]] config::EmbeddedAssets test_page_assets();

// The file a key of the table was built from, for byte-for-byte comparisons.
[[nodiscard]] std::filesystem::path test_page_source(std::string_view key);

}  // namespace pelmoranth::test_support::gui
