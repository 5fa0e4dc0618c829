// libsodium's start and its random generator. Safe from any thread.
#pragma once

#include <cstdint>
#include <span>

namespace pelmoranth::crypto {

// libsodium must be initialised once before its generator or hashes are used; safe from any
// thread and any number of times.
void ensure_sodium();

// Fills `bytes` from the system's cryptographic generator.
void fill_random(std::span<std::uint8_t> bytes);
// A uniformly drawn number below `bound` (which must not be 0).
std::uint32_t random_below(std::uint32_t bound);

}  // namespace pelmoranth::crypto
