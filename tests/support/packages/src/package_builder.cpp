/*
 * Builds signed character packages for tests. make_package fills a fixture with generated PNG
 * images and a manifest that describes them; build() then turns the manifest into text, signs that
 * text, lays out the ZIP entries and writes the archive. Nothing is frozen before build(), so a
 * test can change the fixture's fields first and get a package that differs in just that respect.
 * A default TestSigner derives its keys from a fixed seed, which is why the signature made here
 * matches the key that test_signing_keys hands out. The remaining functions hash, encode and move
 * bytes to and from disk.
 */
#include "support/packages/package_builder.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

#include "crypto/sodium.hpp"

namespace pelmoranth::test_support::packages {
namespace {

// Goes in front of the raw public key in pem(); the two together form the DER body of the PEM
// block.
constexpr std::array<std::uint8_t, 12> spki_prefix{0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                   0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};

std::span<const std::uint8_t> as_span(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Four columns by four rows give the 16 frames, so the sheet has to be four frames wide and four
// high, as make_package draws it.
nlohmann::json animation(std::string_view name) {
  return {{"path", entry_name_of(name)},
          {"columns", 4},
          {"rows", 4},
          {"frameCount", 16},
          {"frameDurationMs", 100}};
}

}  // namespace

// The fixed seed gives each default-constructed signer the same key pair, so separate TestSigner()
// temporaries can sign and supply the matching public key.
TestSigner::TestSigner() {
  crypto::ensure_sodium();
  std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
  seed.fill(0x5a);
  crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), seed.data());
}

// The constructor runs first and sets up libsodium; the random pair then overwrites both halves of
// the fixed one. Signatures from this signer do not verify against test_signing_keys().
TestSigner TestSigner::fresh() {
  TestSigner signer;
  crypto_sign_keypair(signer.public_key_.data(), signer.secret_key_.data());
  return signer;
}

Bytes TestSigner::sign(std::string_view message) const {
  Bytes signature(crypto_sign_BYTES);
  const auto bytes = as_span(message);
  crypto_sign_detached(signature.data(), nullptr, bytes.data(), bytes.size(), secret_key_.data());
  return signature;
}

// Makes a signature whose nonce is zero. Verification compares [S]B with R + [H]A; with R as the
// identity and S = H * a, both sides come to [H * a]B, so the equation holds although R is a
// small-order point.
Bytes TestSigner::sign_with_identity_r(std::string_view message) const {
  // R = [0]B is the identity, encoded as 1 followed by zeros; S = H(R || A || M) * a.
  std::array<std::uint8_t, 32> identity{};
  identity[0] = 1;
  std::array<std::uint8_t, 64> expanded{};
  // libsodium keeps the seed in the first 32 bytes of the secret key. Its SHA-512 hash, with the
  // low three bits cleared, the top bit cleared and bit 254 set, gives the private scalar a.
  crypto_hash_sha512(expanded.data(), secret_key_.data(), 32);
  expanded[0] &= 248;
  expanded[31] &= 127;
  expanded[31] |= 64;
  std::array<std::uint8_t, 32> scalar{};
  std::array<std::uint8_t, 64> wide{};
  // The reduction reads 64 bytes, so the 32-byte scalar is widened with zeros, which in
  // little-endian order leaves its value unchanged.
  std::copy_n(expanded.begin(), 32, wide.begin());
  crypto_core_ed25519_scalar_reduce(scalar.data(), wide.data());

  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, identity.data(), identity.size());
  crypto_hash_sha512_update(&state, public_key_.data(), public_key_.size());
  const auto bytes = as_span(message);
  crypto_hash_sha512_update(&state, bytes.data(), bytes.size());
  std::array<std::uint8_t, 64> challenge_wide{};
  crypto_hash_sha512_final(&state, challenge_wide.data());
  std::array<std::uint8_t, 32> challenge{};
  crypto_core_ed25519_scalar_reduce(challenge.data(), challenge_wide.data());

  Bytes signature(64);
  std::copy(identity.begin(), identity.end(), signature.begin());
  // S fills the second half of the signature, right after the 32 bytes of R.
  crypto_core_ed25519_scalar_mul(signature.data() + 32, challenge.data(), scalar.data());
  return signature;
}

std::string TestSigner::pem() const {
  Bytes der(spki_prefix.begin(), spki_prefix.end());
  der.insert(der.end(), public_key_.begin(), public_key_.end());
  // The 12 prefix bytes and the 32-byte key make 44 bytes, which encode to 60 characters; with the
  // terminating zero that is 61, so 64 is enough. A longer prefix would need a larger buffer.
  std::array<char, 64> text{};
  sodium_bin2base64(text.data(), text.size(), der.data(), der.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return "-----BEGIN PUBLIC KEY-----\r\n" + std::string(text.data()) +
         "\r\n-----END PUBLIC KEY-----\r\n";
}

character::library::TrustedSigningKeys test_signing_keys() {
  return {{std::string(test_signing_key_id), TestSigner().public_key()}};
}

// The manifest's paths and the ZIP entry names both come from here, so they agree: "walk" becomes
// "animations/walk.png", while "character" sits at the top level.
std::string entry_name_of(std::string_view asset_name) {
  if (asset_name == "character") return "character.png";
  return "animations/" + std::string(asset_name) + ".png";
}

// dump() without an indent writes no extra whitespace, and nlohmann::json sorts object keys by
// default, so equal values give equal bytes to sign.
std::string canonical_json(const nlohmann::json& value) {
  return value.dump();
}

std::string sha256_hex_of(std::string_view bytes) {
  crypto::ensure_sodium();
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  const auto span = as_span(bytes);
  crypto_hash_sha256(digest.data(), span.data(), span.size());
  // sodium_bin2hex also writes a terminating zero, hence 65 characters for a 32-byte digest;
  // pop_back removes it and leaves 64.
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
}

std::string sha256_hex_of(const Bytes& bytes) {
  return sha256_hex_of(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string PackageFixture::manifest_bytes() const {
  // A text set by the test is used byte for byte, with no refresh of sizes or hashes, so it can
  // even be invalid JSON.
  if (manifest_text) return *manifest_text;
  nlohmann::json final_manifest = manifest;
  if (refresh_assets) {
    for (const auto& [name, bytes] : images) {
      // Indexing a missing name would create it, so an asset that a test removed from the manifest
      // stays removed even though its image is still in the fixture.
      if (!final_manifest["assets"].contains(name)) continue;
      final_manifest["assets"][name]["bytes"] = bytes.size();
      final_manifest["assets"][name]["sha256"] = sha256_hex_of(bytes);
    }
  }
  return canonical_json(final_manifest);
}

ZipSpec PackageFixture::zip_spec() const {
  const std::string text = manifest_bytes();
  ZipSpec spec;
  spec.entries.push_back(zip_entry("manifest.json", to_bytes(text)));
  // The signature covers the same text that was stored in manifest.json above. A signature set by
  // the test replaces it, whether or not it fits the manifest.
  spec.entries.push_back(zip_entry("manifest.sig", signature.value_or(TestSigner().sign(text))));
  for (const auto* name : {"character", "walk", "idle", "squat"}) {
    const auto found = images.find(name);
    if (found != images.end())
      spec.entries.push_back(zip_entry(entry_name_of(name), found->second));
  }
  // The edit comes last so that it sees the complete entry list; it runs after signing, so changes
  // to the manifest entry are not signed again.
  if (edit_zip) edit_zip(spec);
  return spec;
}

Bytes PackageFixture::build() const {
  return write_zip(zip_spec());
}

PackageFixture make_package(std::uint32_t frame, std::string character_id, std::uint32_t seed) {
  PackageFixture fixture;
  fixture.frame = frame;
  fixture.images["character"] = rgba_png(frame, frame, seed);
  // With a frame of 16, the character is 16 by 16 pixels and each sheet 64 by 64, matching the 4
  // by 4 grid in animation().
  fixture.images["walk"] = rgba_png(frame * 4, frame * 4, seed + 1);
  fixture.images["idle"] = rgba_png(frame * 4, frame * 4, seed + 2);
  fixture.images["squat"] = rgba_png(frame * 4, frame * 4, seed + 3);
  nlohmann::json assets = nlohmann::json::object();
  for (const auto& [name, bytes] : fixture.images) {
    assets[name] = {
        {"path", entry_name_of(name)}, {"sha256", sha256_hex_of(bytes)}, {"bytes", bytes.size()}};
  }
  fixture.manifest = {
      {"schemaVersion", 2},
      {"characterId", std::move(character_id)},
      {"displayName", "Custom Character"},
      {"createdAt", "2026-01-02T03:04:05.678Z"},
      {"signingKeyId", test_signing_key_id},
      {"frame", {{"width", frame}, {"height", frame}}},
      {"animations",
       {{"walk", animation("walk")}, {"idle", animation("idle")}, {"squat", animation("squat")}}},
      {"assets", std::move(assets)},
  };
  return fixture;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Writing to a stream that failed to open leaves it failed, so this check also catches a path
  // that cannot be opened.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  write_file(path, to_bytes(text));
}

Bytes to_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // Tested before the size is used, because file_size returns the largest possible value on error.
  // An empty file passes and gives an empty string, not nullopt.
  if (!in || error) return std::nullopt;
  std::string text(size, '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  if (!in) return std::nullopt;
  return text;
}

}  // namespace pelmoranth::test_support::packages
