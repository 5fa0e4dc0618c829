/*
 * Checks Base64 in both directions and SHA-256 against fixed values, with refusals for text that
 * is not the one exact encoding of its bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "crypto/base64.hpp"
#include "crypto/sha256.hpp"

namespace pelmoranth::crypto {
namespace {

TEST(Base64, EncodesAndDecodesStrictly) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  // One, two and three bytes cover both padding lengths and none. The explicit length keeps the
  // closing NUL byte of the last case.
  for (const Case& c :
       {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
        Case{"foob", "Zm9vYg=="}, Case{std::string_view("\xff\xfe\x00", 3), "//4A"}}) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    const auto decoded = base64_decode(c.text);
    ASSERT_TRUE(decoded) << c.text;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes);
  }
  // Refused are missing padding, line breaks, the URL alphabet and text after the padding. "Zh=="
  // would give the same "f" as "Zg==", but its unused low bits are not zero.
  for (const std::string_view bad :
       {"Zg", "Zg=", "Zh==", "Zm9v\n", "Zm-v", "Z===", "Zm9vYg==Zg=="}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  EXPECT_EQ(sha256_hex(std::string_view("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Splitting "abc" into "a" and "bc" must not change the digest.
  Sha256 pieces;
  pieces.update(std::string_view("a"));
  pieces.update(std::string_view("bc"));
  EXPECT_EQ(to_hex(pieces.finish()), sha256_hex(std::string_view("abc")));
}

}  // namespace
}  // namespace pelmoranth::crypto
