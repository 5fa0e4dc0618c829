// The application context: every fixed value the shell is built from (identity, the "main"
// window, the content security policy, the window icon, the update feed, the permission tables
// and the embedded asset table). Built once on the start-up thread, read-only afterwards.
// Takes no lock; must never read anything from a file or the environment.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.hpp"
#include "config/permissions.hpp"
#include "config/version.hpp"

namespace pelmoranth::config {

inline constexpr std::string_view product_name = "Pelmoranth";
inline constexpr std::string_view application_identifier = "com.pelmoranth.desktop";
inline constexpr std::string_view package_name = "pelmoranth-desktop";
inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view reminder_window_label = "reminder";
// Where a page fetches an answer or an event payload too large for a message, by its one-time
// token; the policies let the pages fetch from there and from no other address of the origin.
inline constexpr std::string_view page_fetch_address = "app://localhost/fetch/";
inline constexpr std::string_view release_content_security_policy =
    "default-src 'self'; connect-src ipc: http://ipc.localhost app://localhost/fetch/; "
    "img-src 'self' data:";
static_assert(release_content_security_policy.find(page_fetch_address) != std::string_view::npos);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string package_name;
};

// How the shell builds one window. Sizes are logical pixels.
struct WindowSpec {
  std::string label;
  std::string page;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centered = false;
  bool visible = false;
  bool focused = true;
  bool skip_taskbar = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool shadow = true;
  bool transparent = false;
  bool always_on_top = false;
};

struct ContentSecurityPolicy {
  std::string release;
  std::string development;
};

struct UpdateSettings {
  std::vector<std::string> endpoints;
  std::string public_key;
};

inline constexpr int icon_size = 32;
struct WindowIcon {
  // 8-bit RGBA, rows from the top.
  std::array<std::uint8_t, static_cast<std::size_t>(icon_size) * icon_size * 4> rgba{};
};

struct ApplicationContext {
  PackageInfo package;
  std::string identifier;
  std::vector<WindowSpec> windows;
  ContentSecurityPolicy security_policy;
  WindowIcon icon;
  UpdateSettings updates;
  PermissionTables permissions;
  EmbeddedAssets assets;
};

[[nodiscard]] std::string version_text(const SemanticVersion& version);

// Has no failure of its own: every value is a constant.
[[nodiscard]] ApplicationContext build_application_context(EmbeddedAssets assets);

}  // namespace pelmoranth::config
