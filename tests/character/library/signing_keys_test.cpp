/*
 * Checks which signing keys are accepted and how strictly a signature is verified. The first tests
 * load the key table and select it by service address. The others decode PEM text, build a table
 * from entries, and verify signatures made by TestSigner, each spoiled in one way so that a
 * refusal has a single cause.
 */
#include "signing_keys.hpp"

#include <gtest/gtest.h>

#include "config/service_addresses.hpp"
#include "support/packages/package_builder.hpp"

namespace pelmoranth::character::library {
namespace {

using test_support::packages::TestSigner;
using test_support::packages::to_bytes;

TEST(SigningKeys, TheShippedTableTrustsOnlyTheProductionKey) {
  auto table = load_trusted_signing_keys();
  ASSERT_TRUE(table) << table.error().debug();
  ASSERT_EQ(table->size(), 1u);
  EXPECT_TRUE(table->contains(production_signing_key_id));
}

TEST(SigningKeys, TheStagingKeyJoinsOnlyForTheStagingAddressWithAnyTrailingSlashes) {
  // Trailing slashes are ignored but a path is not: ".../v1/" below still differs from the staging
  // address once its slash is gone.
  for (const std::string address : {"https://staging.api.characters.pelmoranth.com",
                                    "https://staging.api.characters.pelmoranth.com///"}) {
    auto table = trusted_signing_keys_for(address);
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->contains(staging_signing_key_id)) << address;
  }
  EXPECT_FALSE(trusted_signing_keys_for("https://staging.api.characters.pelmoranth.com/v1/")
                   ->contains(staging_signing_key_id));
  EXPECT_FALSE(trusted_signing_keys_for(config::character_service_base_address)
                   ->contains(staging_signing_key_id));
}

TEST(SigningKeys, ATableFailsOnAKeyThatDoesNotDecodeOrAnIdGivenTwice) {
  const TestSigner signer;
  const auto pem = signer.pem();
  // With CRLF line ends: 26 + 2 for the BEGIN line, 60 + 2 for the base64 of the 44-byte key
  // structure, 24 + 2 for the END line, 116 in all.
  ASSERT_EQ(pem.size(), 116u);
  EXPECT_EQ(decode_ed25519_public_key_pem(pem), signer.public_key());

  // Both entries carry the same key, so the repeated id alone is enough for a refusal.
  const SigningKeyEntry twice[] = {{"a", pem}, {"a", pem}};
  EXPECT_EQ(build_signing_key_table(twice).error().kind, PackageError::Kind::KeyTable);
  std::string lf_only = pem;
  std::erase(lf_only, '\r');
  std::string rsa = pem;
  // The base64 starts at 28, after the BEGIN line and its CRLF. Its character 9 holds bits 54 to
  // 59 of the decoded structure, which fall within the algorithm's object identifier.
  rsa[28 + 9] = 'z';  // breaks the Ed25519 algorithm identifier
  for (const auto& bad : {lf_only, rsa, std::string("garbage")}) {
    const auto key = decode_ed25519_public_key_pem(bad);
    ASSERT_FALSE(key) << bad;
    EXPECT_EQ(key.error().kind, PackageError::Kind::KeyTable) << bad;
  }
}

TEST(SigningKeys, StrictVerificationRefusesWhatPlainVerificationWouldAccept) {
  const TestSigner signer;
  const auto message = to_bytes("{\"a\":1}");
  const std::string text(message.begin(), message.end());
  EXPECT_TRUE(verify_ed25519_strict(signer.sign(text), message, signer.public_key()));

  auto flipped = signer.sign(text);
  // The first 32 bytes of a signature are R and the last 32 are S, so this changes R.
  flipped[10] ^= 0x01;
  EXPECT_FALSE(verify_ed25519_strict(flipped, message, signer.public_key()));

  // R = identity: [S]B = R + [k]A holds, yet R has small order.
  EXPECT_FALSE(
      verify_ed25519_strict(signer.sign_with_identity_r(text), message, signer.public_key()));

  // S + L is the same scalar, written non-canonically.
  auto non_canonical = signer.sign(text);
  static constexpr std::uint8_t group_order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                                   0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                                   0,    0,    0,    0,    0,    0,    0,    0,
                                                   0,    0,    0,    0,    0,    0,    0,    0x10};
  // S is little-endian, so the addition starts at its lowest byte and carries upwards: 0x20 + 0xed
  // is 0x10d, which stores 0x0d and carries 1. S is below L and 2L is below 2^254, so the sum fits
  // into the 32 bytes.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = non_canonical[32 + i] + group_order[i] + carry;
    non_canonical[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  EXPECT_FALSE(verify_ed25519_strict(non_canonical, message, signer.public_key()));
  const auto good = signer.sign(text);
  EXPECT_FALSE(verify_ed25519_strict(std::span(good).first(63), message, signer.public_key()));
}

}  // namespace
}  // namespace pelmoranth::character::library
