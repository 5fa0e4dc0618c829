// Builds character packages for tests: a valid package by default, and any malformed variant by
// editing the manifest, the images, the manifest text, the signature or the ZIP layout before
// build(). Unless the test sets the signature itself, build() signs the final manifest bytes with
// the test key (made from a fixed seed), so a mutation is never caught by the signature by mistake.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "character/library/package.hpp"
#include "support/packages/png_writer.hpp"
#include "support/packages/zip_writer.hpp"

namespace pelmoranth::test_support::packages {

inline constexpr std::string_view test_signing_key_id = "test-signing-2026";

// The holder of the test signing key.
class TestSigner {
 public:
  TestSigner();
  // A key made now from random bytes, for a test service whose key nothing else knows.
  [[nodiscard]] static TestSigner fresh();
  [[nodiscard]] Bytes sign(std::string_view message) const;
  // A signature whose R is the identity point (nonce 0): it satisfies the plain verification
  // equation, and only a strict verifier refuses it.
  [[nodiscard]] Bytes sign_with_identity_r(std::string_view message) const;
  [[nodiscard]] const character::library::Ed25519PublicKey& public_key() const {
    return public_key_;
  }
  // The key as a SubjectPublicKeyInfo PEM with CR LF line ends.
  [[nodiscard]] std::string pem() const;

 private:
  character::library::Ed25519PublicKey public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

// A key table that trusts the test key only.
[[nodiscard]] character::library::TrustedSigningKeys test_signing_keys();

[[nodiscard]] std::string entry_name_of(std::string_view asset_name);
// The canonical text of a JSON value (sorted keys, no white space): the only form packages use.
[[nodiscard]] std::string canonical_json(const nlohmann::json& value);
[[nodiscard]] std::string sha256_hex_of(std::string_view bytes);
[[nodiscard]] std::string sha256_hex_of(const Bytes& bytes);

struct PackageFixture {
  std::uint32_t frame = 64;
  nlohmann::json manifest;
  std::map<std::string, Bytes> images;  // asset name -> PNG bytes
  bool refresh_assets = true;           // recompute each asset's bytes and sha256 from the images
  std::optional<std::string> manifest_text;
  std::optional<Bytes> signature;
  std::function<void(ZipSpec&)> edit_zip;

  [[nodiscard]] std::string manifest_bytes() const;
  [[nodiscard]] ZipSpec zip_spec() const;
  [[nodiscard]] Bytes build() const;
};

// A valid package: sheets of 4 by 4 frames of the given size, the given id, signed by the test key.
[[nodiscard]] PackageFixture make_package(std::uint32_t frame = 64,
                                          std::string character_id = "custom-hero",
                                          std::uint32_t seed = 1);

void write_file(const std::filesystem::path& path, const Bytes& bytes);
void write_file(const std::filesystem::path& path, std::string_view text);
[[nodiscard]] Bytes to_bytes(std::string_view text);
// The file's bytes as text, or nothing when it cannot be opened.
[[nodiscard]] std::optional<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace pelmoranth::test_support::packages
