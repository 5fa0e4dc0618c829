// Kept apart from the tests so that no call of these functions is inlined beside the code that
// uses them.
#include "refused_allocations.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> refused_size{0};

}  // namespace

namespace pelmoranth::test_support::images {

void refuse_allocations_from(std::size_t size) {
  refused_size = size;
}

}  // namespace pelmoranth::test_support::images

void* operator new(std::size_t size) {
  const std::size_t refused = refused_size.load();
  if (refused != 0 && size >= refused) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
  std::free(block);
}
