/*
 * Starts libsodium on first use and draws random bytes and numbers from it.
 */
#include "crypto/sodium.hpp"

#include <stdexcept>

#include <sodium.h>

namespace pelmoranth::crypto {

void ensure_sodium() {
  // Runs once, even with several threads; a failure is remembered, so later calls throw too.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

void fill_random(std::span<std::uint8_t> bytes) {
  ensure_sodium();
  randombytes_buf(bytes.data(), bytes.size());
}

std::uint32_t random_below(std::uint32_t bound) {
  ensure_sodium();
  return randombytes_uniform(bound);
}

}  // namespace pelmoranth::crypto
