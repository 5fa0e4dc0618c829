// Measures what one call costs, in a forked child of its own: the most resident memory it adds at
// its peak and the processor time it takes. The test process's own high-water mark neither hides
// the call's peak nor adds to it, and whatever the call takes is returned when the child ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace pelmoranth::test_support::packages {

struct CallCost {
  std::size_t peak_memory_growth = 0;  // bytes
  std::chrono::microseconds processor_time{0};
};

// Throws when the child cannot be started or measured; a measurement is never guessed. The call
// runs in the child only: what it changes stays there.
[[nodiscard]] CallCost cost_in_child(const std::function<void()>& call);

}  // namespace pelmoranth::test_support::packages
