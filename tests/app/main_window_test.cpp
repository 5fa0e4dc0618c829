#include <gtest/gtest.h>

#include "app/main_window.hpp"

namespace pelmoranth::app {
namespace {

class FakeWindow final : public WindowControl {
 public:
  std::optional<std::string> show_error, focus_error, hide_error;
  std::vector<std::string> calls;

  std::expected<void, std::string> show_window() override { return act("show", show_error); }
  std::expected<void, std::string> focus_window() override { return act("focus", focus_error); }
  std::expected<void, std::string> hide_window() override { return act("hide", hide_error); }

 private:
  std::expected<void, std::string> act(const char* what, const std::optional<std::string>& error) {
    calls.emplace_back(what);
    if (error) return std::unexpected(*error);
    return {};
  }
};

TEST(ShowAndFocus, ShowsThenFocuses) {
  FakeWindow window;
  EXPECT_TRUE(show_and_focus_window(&window));
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus"}));
}

TEST(ShowAndFocus, FailuresNameTheirStepAndAFailedShowTriesNoFocus) {
  EXPECT_EQ(show_and_focus_window(nullptr).error(), "main window is not available");

  FakeWindow unshowable;
  unshowable.show_error = "no display";
  EXPECT_EQ(show_and_focus_window(&unshowable).error(), "failed to show main window: no display");
  EXPECT_EQ(unshowable.calls, (std::vector<std::string>{"show"}));

  FakeWindow unfocusable;
  unfocusable.focus_error = "refused";
  EXPECT_EQ(show_and_focus_window(&unfocusable).error(), "failed to focus main window: refused");
}

TEST(HideOrReport, HidesOrNamesTheFailure) {
  EXPECT_EQ(hide_window_or_report(nullptr).error(), "main window is not available");
  FakeWindow window;
  EXPECT_TRUE(hide_window_or_report(&window));
  EXPECT_EQ(window.calls, (std::vector<std::string>{"hide"}));
  window.hide_error = "gone";
  EXPECT_EQ(hide_window_or_report(&window).error(), "failed to hide main window: gone");
}

TEST(AutostartArgument, MatchesOnlyTheWholeArgumentAtAnyPosition) {
  using Arguments = std::vector<std::string>;
  EXPECT_TRUE(has_autostart_argument(Arguments{"/usr/bin/pelmoranth", "--autostart"}));
  EXPECT_TRUE(
      has_autostart_argument(Arguments{"/usr/bin/pelmoranth", "--verbose", "x", "--autostart"}));
  EXPECT_FALSE(has_autostart_argument(Arguments{"/usr/bin/pelmoranth"}));
  EXPECT_FALSE(has_autostart_argument(Arguments{"/usr/bin/pelmoranth", "--Autostart"}));
  EXPECT_FALSE(has_autostart_argument(Arguments{"/usr/bin/pelmoranth", "--autostart=1"}));
  EXPECT_FALSE(has_autostart_argument(Arguments{"/usr/bin/pelmoranth", " --autostart"}));
  EXPECT_FALSE(
      has_autostart_argument(Arguments{"/usr/bin/pelmoranth", std::string("--autostart\0x", 13)}));
}

}  // namespace
}  // namespace pelmoranth::app
