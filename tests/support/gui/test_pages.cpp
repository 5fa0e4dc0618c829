#include "support/gui/test_pages.hpp"

namespace pelmoranth::test_support::gui {

std::filesystem::path test_page_source(std::string_view key) {
  // The leading slash must go, since joining an absolute path would discard the base folder.
  const auto relative = std::filesystem::path(key.substr(key.starts_with('/') ? 1 : 0));
  const auto overlay = std::filesystem::path(PELMORANTH_TEST_PAGES) / relative;
  return std::filesystem::exists(overlay)
             ? overlay
             : std::filesystem::path(PELMORANTH_STAND_IN_PAGES) / relative;
}

}  // namespace pelmoranth::test_support::gui
