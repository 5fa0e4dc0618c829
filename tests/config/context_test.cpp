/*
 * Builds the application context from the test page assets and pins its fixed values: the window,
 * the package, the update feed, the policies and the icon. Each test builds a context of its own,
 * so they share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include "config/context.hpp"
#include "support/gui/test_pages.hpp"

namespace pelmoranth::config {
namespace {

TEST(ApplicationContext, MainWindowIsTheOnlyConfiguredWindow) {
  const auto context = build_application_context(test_support::gui::test_page_assets());
  ASSERT_EQ(context.windows.size(), 1U);
  const auto& main = context.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Pelmoranth");
  EXPECT_EQ(std::tie(main.width, main.height, main.min_width, main.min_height),
            std::tuple(440, 680, 400, 600));
  EXPECT_TRUE(main.centered);
  // The window starts hidden and stays out of the taskbar, so nothing appears until it is shown.
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.skip_taskbar);
  EXPECT_TRUE(main.resizable && main.maximizable && main.minimizable && main.closable &&
              main.decorated);
  EXPECT_FALSE(main.transparent || main.always_on_top);
  EXPECT_EQ(version_text(context.package.version), "0.1.6");
  EXPECT_EQ(context.identifier, "com.pelmoranth.desktop");
  EXPECT_EQ(context.package.package_name, "pelmoranth-desktop");
  EXPECT_EQ(context.assets.files.size(), 17U);
}

TEST(ApplicationContext, TheBuildCarriesTheConfigurationsVersion) {
  const auto context = build_application_context(test_support::gui::test_page_assets());
  // The literal version in the test above and this build constant have to move together when the
  // version changes.
  EXPECT_EQ(version_text(context.package.version), PELMORANTH_BUILD_VERSION);
}

TEST(ApplicationContext, UpdateFeedIsOneHttpsEndpointAndAMinisignKey) {
  const auto context = build_application_context(test_support::gui::test_page_assets());
  ASSERT_EQ(context.updates.endpoints.size(), 1U);
  EXPECT_TRUE(context.updates.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(context.updates.endpoints[0].ends_with("/latest.json"));
  ASSERT_EQ(context.updates.public_key.size(), 152U);
  // 152 Base64 characters decode to at most 152 / 4 * 3 = 114 bytes; padding makes it fewer, hence
  // the resize to the reported length.
  std::string decoded(114, '\0');
  std::size_t length = 0;
  // With no end pointer given, libsodium fails unless the whole text is consumed, so stray
  // characters after the key are caught.
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                              context.updates.public_key.data(), context.updates.public_key.size(),
                              nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  decoded.resize(length);
  EXPECT_TRUE(decoded.starts_with("untrusted comment: "));
  // The key is on the line after the comment. Without a line break, npos + 1 wraps to 0 and the
  // check below sees the comment again, which does not start with "RW".
  const auto key_line = decoded.substr(decoded.find('\n') + 1);
  EXPECT_TRUE(key_line.starts_with("RW")) << key_line;
}

TEST(ApplicationContext, PoliciesAndIcon) {
  const auto context = build_application_context(test_support::gui::test_page_assets());
  EXPECT_EQ(context.security_policy.release,
            "default-src 'self'; connect-src ipc: http://ipc.localhost app://localhost/fetch/; "
            "img-src 'self' data:");
  // The development policy adds a WebSocket source that the release text above does not have.
  EXPECT_NE(context.security_policy.development.find("ws:"), std::string::npos);
  // 32 by 32 pixels of four bytes make 4096.
  EXPECT_EQ(context.icon.rgba.size(), 4096U);
  EXPECT_EQ(context.icon.rgba[3], 0);                         // a transparent corner
  // Alpha is the fourth byte of a pixel, so row 16, column 16 has it at (16 * 32 + 16) * 4 + 3 =
  // 2115.
  EXPECT_EQ(context.icon.rgba[(16 * 32 + 16) * 4 + 3], 255);  // an opaque centre
}

}  // namespace
}  // namespace pelmoranth::config
