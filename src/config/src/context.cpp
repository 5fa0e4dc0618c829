/*
 * Gathers the program's fixed settings into one ApplicationContext: names, version, main window,
 * content policies, icon, update source and permission tables. build_application_context is the
 * entry point; it copies the constants into owned strings, calls the local helpers for the window
 * and the icon, and takes the permission tables from build_permission_tables. Nothing is read at
 * run time and no state is kept, so two calls with the same assets give equal settings.
 */
#include "config/context.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

namespace pelmoranth::config {

// The window icon's pixels, compiled in from src/config/assets/window-icon.rgba.
std::span<const std::uint8_t> window_icon_rgba();

namespace {

// The adjacent literals are joined without a separator, so a piece that ends a directive must
// carry its own "; ".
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

// The window starts invisible and off the taskbar, so it stays unseen until something shows it. It
// opens at 440 by 680 and can shrink to 400 by 600.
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

// The program's logo (frontend/assets/brand/64x64.png, the desktop menu's icon) at 32 by 32, as
// raw RGBA: made with `convert 64x64.png -filter box -resize 32x32 -depth 8 RGBA:window-icon.rgba`.
WindowIcon logo_icon() {
  const auto pixels = window_icon_rgba();
  WindowIcon icon;
  // The count comes from the destination, so the compiled-in pixels must be at least that long: 32
  // by 32 pixels of 4 bytes make 4096 bytes.
  std::ranges::copy_n(pixels.begin(), static_cast<std::ptrdiff_t>(icon.rgba.size()),
                      icon.rgba.begin());
  return icon;
}

}  // namespace

// Version 1, 4, 2 becomes "1.4.2", with no leading zeros.
std::string version_text(const SemanticVersion& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.patch);
}

ApplicationContext build_application_context(EmbeddedAssets assets) {
  // Designated initialisers must follow the declaration order of the struct's members, so a new
  // field goes in at its declared place.
  return ApplicationContext{
      .package = PackageInfo{.name = std::string(product_name),
                             .version = program_version,
                             .package_name = std::string(package_name)},
      .identifier = std::string(application_identifier),
      .windows = {main_window()},
      .security_policy =
          ContentSecurityPolicy{.release = std::string(release_content_security_policy),
                                .development = std::string(development_policy)},
      .icon = logo_icon(),
      .updates = UpdateSettings{.endpoints = {std::string(update_endpoint)},
                                .public_key = std::string(update_public_key)},
      .permissions = build_permission_tables(),
      .assets = assets,
  };
}

}  // namespace pelmoranth::config
