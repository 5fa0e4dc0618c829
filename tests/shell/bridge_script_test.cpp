// The placeholders of the bridge's scripts: every one is written in, and a value that holds its
// own placeholder is written once, not again and again.
#include "bridge_script.hpp"

#include <gtest/gtest.h>

namespace pelmoranth::shell {
namespace {

TEST(BridgeScriptPlaceholders, AreEachReplacedOnceEvenByAValueHoldingThem) {
  struct Case {
    const char* text;
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"a __X__ b __X__", "1", "a 1 b 1"},
      {"__X____X__", "<__X__>", "<__X__><__X__>"},
      {"no placeholder", "1", "no placeholder"},
      {"__X__", "", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    replace_placeholder(text, "__X__", c.value);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace pelmoranth::shell
