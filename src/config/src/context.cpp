#include "config/context.hpp"

#include <cmath>

namespace pelmoranth::config {
namespace {

constexpr std::string_view development_policy =
    "default-src 'self'; connect-src ipc: http://ipc.localhost app://localhost/fetch/ ws:; "
    "img-src 'self' data:; "
    "script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'";

constexpr std::string_view update_endpoint = "https://downloads.pelmoranth.com/desktop/latest.json";

// A minisign public-key file (comment line and key line), base64 encoded as the update facility
// expects it.
constexpr std::string_view update_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDk0NUJDQzE4RTE0MkIzQQpSV1E2S3hTT3dieEZDWE"
    "ZlODVLQmhQVHpW"
    "YUlYY3lDQ1cyRTNMZEY0WkI5OVlDd0UvViswWC9aUwo=";

WindowSpec main_window() {
  return WindowSpec{.label = std::string(main_window_label),
                    .page = "index.html",
                    .title = std::string(product_name),
                    .width = 440,
                    .height = 680,
                    .min_width = 400,
                    .min_height = 600,
                    .centered = true,
                    .visible = false,
                    .focused = true,
                    .skip_taskbar = true};
}

// A filled orange disc on a transparent ground.
WindowIcon draw_icon() {
  WindowIcon icon;
  constexpr double centre = (icon_size - 1) / 2.0;
  constexpr double radius = icon_size / 2.0 - 1.0;
  for (int y = 0; y < icon_size; ++y) {
    for (int x = 0; x < icon_size; ++x) {
      const auto at = static_cast<std::size_t>(y * icon_size + x) * 4;
      const bool inside = std::hypot(x - centre, y - centre) <= radius;
      icon.rgba[at] = 0xF2;
      icon.rgba[at + 1] = 0x8C;
      icon.rgba[at + 2] = 0x28;
      icon.rgba[at + 3] = inside ? 0xFF : 0x00;
    }
  }
  return icon;
}

}  // namespace

std::string version_text(const SemanticVersion& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.patch);
}

ApplicationContext build_application_context(EmbeddedAssets assets) {
  return ApplicationContext{
      .package = PackageInfo{.name = std::string(product_name),
                             .version = program_version,
                             .package_name = std::string(package_name)},
      .identifier = std::string(application_identifier),
      .windows = {main_window()},
      .security_policy =
          ContentSecurityPolicy{.release = std::string(release_content_security_policy),
                                .development = std::string(development_policy)},
      .icon = draw_icon(),
      .updates = UpdateSettings{.endpoints = {std::string(update_endpoint)},
                                .public_key = std::string(update_public_key)},
      .permissions = build_permission_tables(),
      .assets = assets,
  };
}

}  // namespace pelmoranth::config
