// A test program that links this has its operator new and delete replaced by forms over malloc and
// free that can fail an allocation on request and search every freed block for a secret: how a
// test sees that a handle survives an exception or that a copy of a token was freed unwiped.
#pragma once

#include <cstddef>
#include <string_view>

namespace pelmoranth::test_support::heap {

// Makes the allocation numbered `count` from now (1 for the next one) throw std::bad_alloc, once;
// 0 disarms.
void fail_allocation(std::size_t count);

// While it lives, every block freed by any thread is searched for `secret` (at most 128 bytes), and
// every block allocated starts zeroed, so that only what was written into it while the search
// lives can be found.
class FreedBlockSearch {
 public:
  explicit FreedBlockSearch(std::string_view secret);
  ~FreedBlockSearch();
  FreedBlockSearch(const FreedBlockSearch&) = delete;
  FreedBlockSearch& operator=(const FreedBlockSearch&) = delete;

  // Whether a block freed so far held the secret.
  [[nodiscard]] bool found() const;
};

}  // namespace pelmoranth::test_support::heap
