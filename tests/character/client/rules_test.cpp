// The pure rules: Authorization values, declared lengths, candidate PNGs and the retry waits.
#include "character/client/rules.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/packages/call_cost.hpp"
#include "support/packages/png_writer.hpp"

namespace pelmoranth::character::client {
namespace {

using Kind = CharacterApiErrorKind;
namespace packages = pelmoranth::test_support::packages;

TEST(AuthorizationValue, AcceptsSecretsUpTo4096BytesWithoutControlBytes) {
  struct Case {
    const char* name;
    std::string secret;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"one byte", "x", true},
      {"4,096 bytes", std::string(4096, 'a'), true},
      {"4,097 bytes", std::string(4097, 'a'), false},
      {"empty", "", false},
      {"tab inside", "ab\tcd", true},
      {"bytes from 0x80", "caf\xC3\xA9\xFF", true},
      {"line feed", "ab\ncd", false},
      {"carriage return", "ab\rcd", false},
      {"NUL", std::string("ab\0cd", 5), false},
      {"DEL", "ab\x7F", false},
  };
  for (const Case& c : cases) {
    const auto value = build_authorization_value("Draft", c.secret);
    EXPECT_EQ(value.has_value(), c.accepted) << c.name;
    if (value) {
      EXPECT_EQ(std::string(crypto::view_of(*value)), "Draft " + c.secret) << c.name;
    } else {
      EXPECT_EQ(value.error(), Kind::Rejected) << c.name;
    }
  }
}

TEST(ContentLength, AcceptsOnlyPlainDecimalsWithinTheCap) {
  struct Case {
    std::optional<std::string_view> declared;
    bool zero_allowed;
    bool accepted;
  };
  const std::vector<Case> cases{
      {std::nullopt, false, true},
      {"10", true, true},
      {"+10", true, true},
      {"65536", true, true},
      {"65537", true, false},
      {"0", true, true},
      {"0", false, false},
      {"", true, false},
      {" 10", true, false},
      {"1 0", true, false},
      {"-1", true, false},
      {"+", true, false},
      {"0x10", true, false},
      {"1\x01", true, false},
      {"18446744073709551615", true, false},
      {"18446744073709551616", true, false},
  };
  for (const Case& c : cases) {
    const auto checked = check_content_length(c.declared, 65'536, c.zero_allowed);
    EXPECT_EQ(checked.has_value(), c.accepted)
        << c.declared.value_or("(none)") << " zero " << c.zero_allowed;
    if (!checked) {
      EXPECT_EQ(checked.error(), Kind::InvalidResponse);
    }
  }
  EXPECT_TRUE(check_content_length("18446744073709551615", UINT64_MAX, true));
}

TEST(CandidatePng, AcceptsOnly8BitRgbaOf256Or64Pixels) {
  using packages::PngColour;
  struct Case {
    const char* name;
    packages::PngSpec spec;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"256 RGBA", {.width = 256, .height = 256}, true},
      {"64 RGBA", {.width = 64, .height = 64}, true},
      {"128 RGBA", {.width = 128, .height = 128}, false},
      {"300 RGBA", {.width = 300, .height = 300}, false},
      {"64 by 256", {.width = 64, .height = 256}, false},
      {"256 RGB", {.width = 256, .height = 256, .colour = PngColour::Rgb}, false},
      {"256 RGB with tRNS",
       {.width = 256, .height = 256, .colour = PngColour::Rgb, .transparency_chunk = true},
       true},
      {"64 palette with tRNS", {.colour = PngColour::Palette, .transparency_chunk = true}, true},
      {"64 palette", {.colour = PngColour::Palette}, false},
      {"64 grey alpha", {.colour = PngColour::GreyAlpha}, false},
      {"64 RGBA 16-bit", {.bit_depth = 16}, false},
  };
  for (const Case& c : cases) {
    const packages::Bytes png = packages::write_png(c.spec);
    const std::string bytes(png.begin(), png.end());
    EXPECT_EQ(check_candidate_png(bytes).has_value(), c.accepted) << c.name;
  }
}

TEST(CandidatePng, RefusesDamagedImages) {
  const packages::Bytes png = packages::rgba_png(64, 64);
  const std::string whole(png.begin(), png.end());
  EXPECT_FALSE(check_candidate_png(whole.substr(0, whole.size() / 2)));
  EXPECT_FALSE(check_candidate_png(""));
  std::string corrupted = whole;
  corrupted[corrupted.size() / 2] = static_cast<char>(corrupted[corrupted.size() / 2] ^ 0x5A);
  EXPECT_FALSE(check_candidate_png(corrupted));
}

TEST(CandidatePng, IgnoresCompressedTextsWithinAFixedMemoryBudget) {
  // A valid candidate carrying 400 MB of compressed comments in about 400 KB of body.
  const packages::Bytes png =
      packages::write_png({.width = 64, .height = 64, .text_chunks = 100, .text_bytes = 4'000'000});
  const std::string bomb(png.begin(), png.end());
  const std::size_t growth =
      packages::cost_in_child([&] { (void)check_candidate_png(bomb); }).peak_memory_growth;
  EXPECT_LT(growth, std::size_t{64} << 20);
  EXPECT_TRUE(check_candidate_png(bomb));
}

TEST(RetryWait, StaysInsideTheJitterRanges) {
  for (std::uint64_t nanos : {0ULL, 1ULL, 40ULL, 123'456'789ULL, 999'999'999ULL}) {
    const auto first = retry_wait(0, nanos);
    const auto second = retry_wait(1, nanos);
    EXPECT_GE(first.count(), 80);
    EXPECT_LE(first.count(), 120);
    EXPECT_GE(second.count(), 160);
    EXPECT_LE(second.count(), 240);
  }
  // 2654435769 mod 41 = 34 and (2 * 2654435769) mod 81 = 75.
  EXPECT_EQ(retry_wait(0, 0).count(), 80 + 2'654'435'769ULL % 41);
  EXPECT_EQ(retry_wait(1, 0).count(), 160 + (2 * 2'654'435'769ULL) % 81);
}

}  // namespace
}  // namespace pelmoranth::character::client
