/*
 * Tests the limits on calls that pages make. A call's arguments are checked by length alone and,
 * separately, by how many values their JSON text holds, with limits looked up per command in the
 * permission tables. CallsInFlight bounds what one window has waiting, in number of calls and in
 * argument text. A share returned by admit() counts against its window until its last copy is
 * gone, so the tests keep shares to fill a window and drop them to make room.
 */
#include "shell/page_calls.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "config/permissions.hpp"

namespace pelmoranth::shell {
namespace {

// The longest description the pages send: a maximal reference image of bytes written as "255", a
// description of 600 characters that each need an escape, and the draft's identifier.
std::string largest_character_input() {
  // Each escape added below is six characters of JSON text, so the description takes 600 x 6 =
  // 3600.
  std::string text = R"({"characterId":"0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a","input":{"prompt":")";
  for (int i = 0; i < 600; ++i) text += "\\u0001";
  text += R"(","referenceBytes":[)";
  // A byte takes three digits and a comma, except the first, which has no comma: 4 x cap - 1
  // characters for the whole list. Reserving them once avoids regrowing a text of this size.
  text.reserve(text.size() + 4 * config::reference_image_cap + 100);
  for (std::size_t i = 0; i < config::reference_image_cap; ++i) text += i == 0 ? "255" : ",255";
  return text + R"(],"referenceContentType":"image/jpeg","rightsConfirmed":true}})";
}

// A list of `count` copies of `item`.
std::string list_of(std::string_view item, std::size_t count) {
  std::string text = "[";
  // Room for the items, count - 1 commas and two brackets: nine copies of "0" take 9 + 8 + 2 = 19
  // characters, which is 9 x 2 + 1.
  text.reserve(count * (item.size() + 1) + 1);
  for (std::size_t i = 0; i < count; ++i) (text += i == 0 ? "" : ",") += item;
  return text + "]";
}

TEST(PageCallArguments, EachCommandTakesTheLengthItNeeds) {
  const auto tables = config::build_permission_tables();
  struct Case {
    std::string_view command;
    std::size_t units;
    bool taken;
  };
  // The two save_settings rows pin its limit exactly: 4096 units pass and 4097 do not.
  for (const auto& [command, units, taken] : {
           Case{"get_dashboard_snapshot", 2, true},
           Case{"get_dashboard_snapshot", 65, false},
           Case{"log_manual_squats", 4096, false},
           Case{"save_settings", 4096, true},
           Case{"save_settings", 4097, false},
           Case{"plugin:event|emit", std::size_t{64} * 1024, true},
           Case{"plugin:event|emit", 10'000'000, false},
           Case{"submit_character_inputs", config::page_call_arguments_cap, true},
           Case{"request_character_reroll", config::page_call_arguments_cap, true},
           Case{"submit_character_inputs", 41'943'040, false},
       }) {
    // The check takes a number of units instead of a text, so the rows with millions of them build
    // nothing.
    const auto checked = check_argument_length(tables, command, units);
    EXPECT_EQ(checked.has_value(), taken) << command << " " << units;
    if (!checked) {
      // The limit in the expected message comes from the same tables, so this pins the wording;
      // the rows above pin the numbers.
      EXPECT_EQ(checked.error(),
                "the arguments of " + std::string(command) + " are not JSON text of at most " +
                    std::to_string(config::page_call_limits(tables, command).text_units) +
                    " characters");
    }
  }
}

TEST(PageCallArguments, TheLargestCharacterInputPassesAndWhatWouldBuildMoreDoesNot) {
  const auto tables = config::build_permission_tables();
  const auto largest = largest_character_input();
  EXPECT_TRUE(check_argument_length(tables, "submit_character_inputs", largest.size()));
  EXPECT_TRUE(check_argument_values(tables, "submit_character_inputs", largest));
  EXPECT_TRUE(check_argument_values(tables, "request_character_reroll", largest));

  struct Case {
    std::string_view command;
    std::string text;
    std::string refusal;  // empty when taken
  };
  // The list of 11'000'000 objects also breaks the limit of 256 objects, but the expected refusal
  // names the values. The lists of 300 stay far below the limit on values and reach the other one.
  const std::vector<Case> cases{
      {"get_dashboard_snapshot", "{}", ""},
      {"save_settings", R"({"settings":{"activeDays":[1,2,3,4,5],"startMinutes":540}})", ""},
      {"get_dashboard_snapshot", list_of("0", 9), "hold more than 8 values"},
      {"submit_character_inputs", list_of("{}", 11'000'000), "hold more than 8388864 values"},
      {"submit_character_inputs", list_of("0", config::reference_image_cap + 300),
       "hold more than 8388864 values"},
      {"submit_character_inputs", list_of(R"("")", 300),
       "hold more than 256 texts, keys, objects and arrays"},
      {"submit_character_inputs", list_of("[]", 300),
       "hold more than 256 texts, keys, objects and arrays"},
      {"save_settings", "{\"settings\":", "are not JSON"},
  };
  for (const auto& [command, text, refusal] : cases) {
    const auto checked = check_argument_values(tables, command, text);
    // Some texts are millions of characters long, so a failure prints just the first 40.
    ASSERT_EQ(checked.has_value(), refusal.empty()) << command << " " << text.substr(0, 40);
    if (!checked) {
      EXPECT_EQ(checked.error(), "the arguments of " + std::string(command) + " " + refusal);
    }
  }
}

TEST(CallsInFlight, AWindowHasOnlyItsShareOfCallsWaiting) {
  CallsInFlight calls;
  std::vector<CallsInFlight::Share> shares;
  for (std::size_t i = 0; i < config::page_calls_in_flight_cap; ++i) {
    auto share = calls.admit("main", "get_dashboard_snapshot", 2);
    ASSERT_TRUE(share) << i;
    // Keeping the share keeps the call waiting; dropped at the end of each round, it would leave
    // the window empty and the cap unreached.
    shares.push_back(std::move(*share));
  }
  // A different command is refused too, because the count belongs to the window and not to the
  // command.
  const auto refused = calls.admit("main", "log_manual_squats", 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "the window \"main\" already has 64 calls waiting for an answer; log_manual_squats "
            "can be called again once they are answered");
  EXPECT_TRUE(calls.admit("reminder", "respond_to_reminder", 100));
  // An answered call gives its share back wherever its last copy goes.
  std::thread([share = std::move(shares.back())] {}).join();
  // The slot removed here was already moved from. The join above matters: it ensures the thread
  // has ended, and the share with it, before the next call asks for a place.
  shares.pop_back();
  EXPECT_TRUE(calls.admit("main", "log_manual_squats", 2));
}

TEST(CallsInFlight, AWindowHasOnlyItsShareOfArgumentTextWaiting) {
  CallsInFlight calls;
  auto first = calls.admit("main", "submit_character_inputs", config::page_call_arguments_cap);
  ASSERT_TRUE(first);
  const auto second =
      calls.admit("main", "request_character_reroll", config::page_call_arguments_cap);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            "the arguments of request_character_reroll do not fit beside those of the calls the "
            "window \"main\" has waiting for an answer; it can be called again once they are "
            "answered");
  // Small calls still fit beside one character description, and another window has its own share.
  EXPECT_TRUE(calls.admit("main", "save_settings", 4096));
  EXPECT_TRUE(calls.admit("reminder", "plugin:event|emit", config::page_call_arguments_cap));
  first->reset();
  EXPECT_TRUE(calls.admit("main", "request_character_reroll", config::page_call_arguments_cap));
}

}  // namespace
}  // namespace pelmoranth::shell
