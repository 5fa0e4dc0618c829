/*
 * Fixes which texts may serve as a single path component and how built-in character ids are told
 * apart from custom ones.
 */
#include "names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pelmoranth::character::library {
namespace {

TEST(SafePathComponent, AcceptsAndRefusesByTheNameRule) {
  struct Case {
    std::string text;
    bool safe;
  };
  // The length limit is tested on both sides, at 128 and 129. Reserved device names are refused
  // only as the whole text, so "con" fails but "con1" and "aux-one" pass, and the numbered ones
  // exclude 0.
  const Case cases[] = {
      {"a", true},
      {"0", true},
      {"abc_1-x", true},
      {std::string(128, 'a'), true},
      {"", false},
      {std::string(129, 'a'), false},
      {"Abc", false},
      {"-abc", false},
      {"_abc", false},
      {"a.b", false},
      {"a b", false},
      {"a/b", false},
      {"caf\xc3\xa9", false},
      {"con", false},
      {"prn", false},
      {"aux", false},
      {"nul", false},
      {"com1", false},
      {"lpt9", false},
      {"com0", true},
      {"lpt0", true},
      {"con1", true},
      {"console", true},
      {"aux-one", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_path_component(c.text), c.safe) << c.text;
}

TEST(BuiltinCharacters, AreKnownByExactId) {
  EXPECT_TRUE(is_builtin_character_id("pelmoranth-athlete-one"));
  EXPECT_TRUE(is_builtin_character_id("pelmoranth-athlete-two"));
  // The trailing space shows that ids are compared without trimming.
  EXPECT_FALSE(is_builtin_character_id("pelmoranth-athlete-two "));
  EXPECT_FALSE(is_custom_character_id("pelmoranth-athlete-one"));
  EXPECT_TRUE(is_custom_character_id("hero"));
}

}  // namespace
}  // namespace pelmoranth::character::library
