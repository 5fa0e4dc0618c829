/*
 * Checks the store that keeps long texts until a page fetches them with one-time tokens. Keeping a
 * text cuts it into slices and returns one token per slice, and taking the tokens in that order
 * gives the whole text back. A token is bound to one page document and is lost when it is used,
 * when its lifetime ends, when its window is forgotten or when the window's share overflows. The
 * tests pass the time in themselves, so expiry needs no waiting.
 */
#include "shell/fetch_tokens.hpp"

#include <gtest/gtest.h>

#include <set>

namespace pelmoranth::shell {
namespace {

using Clock = FetchTokens::Clock;

// A document is identified by its window label and its number together, so another page in the
// same window counts as a stranger.
const PageDocument main_page{.window_label = "main", .number = 1};

std::shared_ptr<const std::string> text_of(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// Joins the slices in the order of their tokens, which is the order of the text. Since a token
// works once, calling this a second time with the same tokens fails.
std::string take_all(FetchTokens& tokens, const std::vector<std::string>& kept,
                     Clock::time_point now) {
  std::string whole;
  for (const auto& token : kept) {
    auto slice = tokens.take(token, main_page, now);
    // EXPECT is needed because ASSERT cannot be used in a function that returns a value. The error
    // is read only when the check fails, so it is not touched while a slice is present.
    EXPECT_TRUE(slice.has_value()) << slice.error();
    if (slice) whole += slice->view();
  }
  return whole;
}

TEST(FetchTokens, ServesEachTokenOnceToTheDocumentItWasKeptFor) {
  FetchTokens tokens;
  const auto now = Clock::now();
  const auto kept = tokens.keep(text_of(R"({"ok":true,"value":[1,2,3]})"), main_page, now);
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(kept[0].size(), fetch_token_length);
  EXPECT_EQ(kept[0].find_first_not_of("0123456789abcdef"), std::string::npos);

  const std::vector<std::pair<const char*, PageDocument>> strangers = {
      {"another window", {.window_label = "reminder", .number = 1}},
      {"the page before", {.window_label = "main", .number = 0}},
      {"the page after", {.window_label = "main", .number = 2}},
  };
  // A refusal must not use the token up: after all three strangers have been turned away, the
  // right document still gets the text.
  for (const auto& [name, stranger] : strangers) {
    const auto refused = tokens.take(kept[0], stranger, now);
    ASSERT_FALSE(refused.has_value()) << name;
    EXPECT_EQ(refused.error(), "what waits at this address is for another page") << name;
  }
  EXPECT_EQ(take_all(tokens, kept, now), R"({"ok":true,"value":[1,2,3]})");
  const auto again = tokens.take(kept[0], main_page, now);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "nothing is waiting to be fetched at this address");
  EXPECT_EQ(tokens.size(), 0U);
}

TEST(FetchTokens, RefusesUnknownTokens) {
  FetchTokens tokens;
  const auto now = Clock::now();
  const auto kept = tokens.keep(text_of("[]"), main_page, now);
  for (const auto* token : {"", "0", "not-a-token", "../index.html"}) {
    EXPECT_FALSE(tokens.take(token, main_page, now).has_value()) << token;
  }
  // A token has to match in full; one character too many or too few is refused, and the last check
  // shows that the real token survives these attempts.
  EXPECT_FALSE(tokens.take(kept[0] + "0", main_page, now).has_value());
  EXPECT_FALSE(tokens.take(kept[0].substr(1), main_page, now).has_value());
  EXPECT_TRUE(tokens.take(kept[0], main_page, now).has_value());
}

TEST(FetchTokens, ForgetsTokensOnceTheirDeadlineHasPassed) {
  FetchTokens tokens;
  const auto start = Clock::now();
  const auto first = tokens.keep(text_of("1"), main_page, start);
  const auto second = tokens.keep(text_of("2"), main_page, start + fetch_token_lifetime / 2);
  const auto third = tokens.keep(text_of("3"), main_page, start);

  EXPECT_TRUE(tokens.take(first[0], main_page, start + fetch_token_lifetime / 2).has_value());
  // The deadline itself is already too late: a text kept at the start is refused at exactly one
  // lifetime.
  EXPECT_FALSE(tokens.take(third[0], main_page, start + fetch_token_lifetime).has_value());
  tokens.forget_expired(start + fetch_token_lifetime);
  // The first text was taken and the third has expired. Only the second is left, because it was
  // kept half a lifetime later and lasts until one and a half lifetimes after the start.
  EXPECT_EQ(tokens.size(), 1U);
  EXPECT_TRUE(tokens.take(second[0], main_page, start + fetch_token_lifetime).has_value());
}

TEST(FetchTokens, ForgetsOnlyTheClosedOrReplacedWindowsTokens) {
  FetchTokens tokens;
  const auto now = Clock::now();
  const PageDocument reminder{.window_label = "reminder", .number = 4};
  const auto of_main = tokens.keep(text_of("main"), main_page, now);
  const auto of_reminder = tokens.keep(text_of("reminder"), reminder, now);
  // Forgetting goes by the window label alone, whatever the number of the document.
  tokens.forget_window("main");
  EXPECT_FALSE(tokens.take(of_main[0], main_page, now).has_value());
  EXPECT_TRUE(tokens.take(of_reminder[0], reminder, now).has_value());
}

// A page that never fetches holds at most its window's share: its oldest texts make way, whole,
// and say so when fetched; the texts it fetches at once and the other window's are untouched.
TEST(FetchTokens, DropsAWindowsOldestTextsBeyondItsShare) {
  FetchTokens tokens;
  const auto now = Clock::now();
  const PageDocument reminder{.window_label = "reminder", .number = 1};
  // The same string is kept five times without being copied here, but each keep counts towards its
  // window's share.
  const auto third_of_share = text_of(std::string(fetch_bytes_per_window_cap / 3, 'x'));
  std::vector<std::vector<std::string>> kept(4);
  for (std::size_t i = 0; i < 3; ++i) kept[i] = tokens.keep(third_of_share, main_page, now);
  const auto of_reminder = tokens.keep(third_of_share, reminder, now);
  // Three thirds fit into the main window's share, and the reminder's text does not count towards
  // it. This fourth one would make four thirds, so the first has to go.
  kept[3] = tokens.keep(third_of_share, main_page, now);

  // The first and the last token of the dropped text both give this answer, so no part of it can
  // still be fetched.
  for (const auto& token : {kept[0].front(), kept[0].back()}) {
    const auto dropped = tokens.take(token, main_page, now);
    ASSERT_FALSE(dropped.has_value());
    EXPECT_EQ(dropped.error(),
              "the text that waited at this address was dropped: the page left more than 128 MiB "
              "of long texts unfetched");
  }
  for (std::size_t i = 1; i < kept.size(); ++i)
    EXPECT_EQ(take_all(tokens, kept[i], now).size(), third_of_share->size()) << i;
  for (const auto& token : of_reminder) EXPECT_TRUE(tokens.take(token, reminder, now).has_value());
}

// Characters of one, two, three and four bytes, so that slice ends fall inside characters.
TEST(FetchTokens, SlicesALongTextWithoutSplittingACharacter) {
  std::string text;
  std::size_t n = 0;
  // The extra 1000 bytes make sure of a fourth slice: three slices of at most 3 bytes over the
  // slice length leave at least 991 bytes.
  while (text.size() < 3 * fetch_slice_length + 1000) {
    text += std::to_string(n++);
    text += "a\u00e9\u2603\U0001F600";
  }
  FetchTokens tokens;
  const auto now = Clock::now();
  const auto kept = tokens.keep(text_of(text), main_page, now);
  ASSERT_EQ(kept.size(), 4U);
  // A set drops duplicates, so equal sizes mean that no two slices share a token.
  EXPECT_EQ(std::set<std::string>(kept.begin(), kept.end()).size(), kept.size());
  std::string whole;
  for (const auto& token : kept) {
    const auto slice = tokens.take(token, main_page, now);
    ASSERT_TRUE(slice.has_value());
    const auto bytes = slice->view();
    // The last slice is recognised by its address and left out of the length check, as it holds
    // only what remains.
    if (&token != &kept.back()) {
      EXPECT_GE(bytes.size(), fetch_slice_length);
      // A slice that would end inside a character is extended to that character's end, which takes
      // at most 3 more bytes in UTF-8.
      EXPECT_LE(bytes.size(), fetch_slice_length + 3);
    }
    // UTF-8 continuation bytes have the top bits 10. For the two-byte character C3 A9, a slice
    // starting at A9 gives 80 under the mask and fails, while one starting at C3 gives C0 and
    // passes.
    EXPECT_NE(static_cast<unsigned char>(bytes.front()) & 0xC0U, 0x80U)
        << "a slice starts inside a character";
    whole += bytes;
  }
  EXPECT_EQ(whole, text);
}

TEST(FetchTokens, KeepsAnEmptyTextUnderOneToken) {
  FetchTokens tokens;
  const auto now = Clock::now();
  const auto kept = tokens.keep(text_of(""), main_page, now);
  // An empty text still needs a token, so that fetching it succeeds with no bytes and is not taken
  // for an unknown address.
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(take_all(tokens, kept, now), "");
}

}  // namespace
}  // namespace pelmoranth::shell
