#pragma once

namespace pelmoranth::storage {

// libsodium must be initialised once before its generator or hashes are used; safe from any
// thread and any number of times.
void ensure_sodium();

}  // namespace pelmoranth::storage
