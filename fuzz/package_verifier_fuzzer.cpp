// The whole package verification on any bytes, with the test key trusted so that packages signed
// in the seed corpus get past the signature and exercise the manifest and image checks.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "character/library/package.hpp"
#include "crypto/sodium.hpp"

using namespace pelmoranth::character::library;

namespace {

// The same fixed seed the test fixtures sign with.
TrustedSigningKeys fuzz_keys() {
  pelmoranth::crypto::ensure_sodium();
  std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
  seed.fill(0x5a);
  Ed25519PublicKey key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  crypto_sign_seed_keypair(key.data(), secret.data(), seed.data());
  return {{"test-signing-2026", key}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TrustedSigningKeys keys = fuzz_keys();
  (void)verify_character_package_bytes(std::span<const std::uint8_t>(data, size), keys);
  return 0;
}
