/*
 * Checks that the autostart argument is recognised only when a whole argument equals it, case
 * included.
 */
#include <gtest/gtest.h>

#include "app/main_window.hpp"

namespace pelmoranth::app {
namespace {

TEST(AutostartArgument, MatchesOnlyTheWholeArgumentAtAnyPosition) {
  using Arguments = std::vector<std::string>;
  EXPECT_TRUE(has_autostart_argument(Arguments{"/usr/bin/pelmoranth", "--autostart"}));
  EXPECT_TRUE(
      has_autostart_argument(Arguments{"/usr/bin/pelmoranth", "--verbose", "x", "--autostart"}));
  EXPECT_FALSE(has_autostart_argument(Arguments{"/usr/bin/pelmoranth"}));
  EXPECT_FALSE(has_autostart_argument(Arguments{"/usr/bin/pelmoranth", "--Autostart"}));
  EXPECT_FALSE(has_autostart_argument(Arguments{"/usr/bin/pelmoranth", "--autostart=1"}));
  EXPECT_FALSE(has_autostart_argument(Arguments{"/usr/bin/pelmoranth", " --autostart"}));
  // The length 13 counts 11 characters, the null and the x. Without it the string would end at the
  // null and match, hiding a comparison that stops there.
  EXPECT_FALSE(
      has_autostart_argument(Arguments{"/usr/bin/pelmoranth", std::string("--autostart\0x", 13)}));
}

}  // namespace
}  // namespace pelmoranth::app
