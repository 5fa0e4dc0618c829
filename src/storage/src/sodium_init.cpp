/*
 * Runs sodium_init once through a static; after a failure every call throws.
 */
#include "sodium_init.hpp"

#include <stdexcept>

#include <sodium.h>

namespace pelmoranth::storage {

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace pelmoranth::storage
