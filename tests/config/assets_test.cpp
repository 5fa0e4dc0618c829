/*
 * Checks the table of embedded page files and the Brotli decoder. Bodies and script hashes are
 * worked out again from the page sources on disk, so a table that no longer matches its sources
 * fails. The table tests build their assets anew and look files up through serve_embedded_file(),
 * which returns the body, the content type and the security policy, or an error text.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <sodium.h>

#include <fstream>
#include <iterator>

#include "config/assets.hpp"
#include "support/gui/test_pages.hpp"

namespace pelmoranth::config {
namespace {

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty vector, not
// an error, and shows up as a mismatch in the comparison.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds a policy source in the form 'sha256-...', quotes included, from the padded standard
// Base64 of the digest. The 32 bytes become 44 characters, and the length macro adds one for the
// closing NUL, so the buffer can be read as a C string.
std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  std::array<char,
             sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
      text{};
  sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text.data()) + "'";
}

TEST(EmbeddedTable, EveryKeyIsServedByteForByteWithItsContentType) {
  const auto assets = test_support::gui::test_page_assets();
  // Without the count, an empty or shortened table would pass the loop below.
  ASSERT_EQ(assets.files.size(), 17U);
  for (const auto& file : assets.files) {
    const auto served = serve_embedded_file(assets, file.path);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->body, read_file(test_support::gui::test_page_source(file.path))) << file.path;
    const auto extension = std::filesystem::path(file.path).extension().string();
    const std::map<std::string, std::string> expected_types{{".html", "text/html"},
                                                            {".js", "text/javascript"},
                                                            {".css", "text/css"},
                                                            {".png", "image/png"}};
    // at() throws for an extension missing from the map, so a new kind of page file fails here
    // until its type is listed.
    EXPECT_EQ(served->content_type, expected_types.at(extension)) << file.path;
    // Only HTML files carry a policy; for scripts, styles and images it has to be empty.
    EXPECT_EQ(served->content_security_policy.empty(), extension != ".html") << file.path;
  }
}

TEST(EmbeddedTable, ScriptHashSourcesDescribeTheServedScriptsInPathOrder) {
  const auto assets = test_support::gui::test_page_assets();
  std::vector<std::string> expected;
  // The scripts are listed in path order, and the policy below has to name their hashes in that
  // same order.
  for (const auto* script :
       {"/assets/global-CfPwX7Q7.js", "/assets/main-C41ZcJLh.js", "/assets/reminder-BGAAU_v0.js"}) {
    expected.push_back(sha256_source(read_file(test_support::gui::test_page_source(script))));
  }
  ASSERT_EQ(assets.script_hash_sources.size(), 3U);
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(assets.script_hash_sources[i], expected[i]);

  const auto policy = serve_embedded_file(assets, "/index.html")->content_security_policy;
  EXPECT_EQ(policy,
            "default-src 'self'; connect-src ipc: http://ipc.localhost app://localhost/fetch/; "
            "img-src 'self' data:; "
            "script-src 'self' " +
                expected[0] + " " + expected[1] + " " + expected[2]);
  EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos);
}

TEST(EmbeddedTable, RequestsOutsideTheTableAreRefused) {
  const auto assets = test_support::gui::test_page_assets();
  // Lookup takes the path as it stands: "/" has no default page, a missing leading slash is not
  // added, ".." is not resolved and case counts.
  for (const auto* path :
       {"/", "/index.htm", "index.html", "/assets/../index.html", "/INDEX.HTML", "/missing.js"}) {
    const auto served = serve_embedded_file(assets, path);
    ASSERT_FALSE(served) << path;
    EXPECT_NE(served.error().find("has no page file"), std::string::npos);
  }
  // The query and the fragment are dropped before the lookup, so this finds "/reminder.html".
  const auto with_query = serve_embedded_file(assets, "/reminder.html?x=1#top");
  ASSERT_TRUE(with_query);
  EXPECT_EQ(with_query->content_type, "text/html");
}

TEST(BrotliStreams, DamagedStreamsAreRefusedNotServedHalf) {
  const std::string text(5000, 'p');
  std::vector<std::uint8_t> compressed(BrotliEncoderMaxCompressedSize(text.size()));
  // The encoder reads this as the buffer's capacity and overwrites it with the number of bytes
  // written. The buffer is then cut to that size, as leftover bytes would count as trailing data
  // and be refused.
  std::size_t size = compressed.size();
  ASSERT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                                    &size, compressed.data()));
  compressed.resize(size);
  const auto whole = decompress_brotli(compressed);
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::string(whole->begin(), whole->end()), text);

  // One byte less means that the stream never reaches its end, and one byte more means that input
  // is left after it. Both give an error instead of the part decoded so far.
  auto truncated = compressed;
  truncated.pop_back();
  EXPECT_FALSE(decompress_brotli(truncated));
  auto trailing = compressed;
  trailing.push_back(0);
  EXPECT_FALSE(decompress_brotli(trailing));
  EXPECT_FALSE(decompress_brotli(std::vector<std::uint8_t>{0xff, 0xff, 0xff}));
}

}  // namespace
}  // namespace pelmoranth::config
