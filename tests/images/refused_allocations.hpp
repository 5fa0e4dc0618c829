// Replaces the test program's global allocation functions so that a test can refuse the large
// blocks an operation asks for, as an exhausted machine would.
#pragma once

#include <cstddef>

namespace pelmoranth::test_support::images {

// From now on, every block of at least `size` bytes is refused with std::bad_alloc; 0 refuses none.
void refuse_allocations_from(std::size_t size);

}  // namespace pelmoranth::test_support::images
