/*
 * Replaces the global allocation operators with versions that share a failure countdown and a
 * secret to look for. The state is global, so a second search started while one is alive
 * overwrites the first.
 */
#include "support/heap/heap_watch.hpp"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace pelmoranth::test_support::heap {
namespace {

std::atomic<std::size_t> allocations_until_failure{0};

constexpr std::size_t max_secret = 128;
// A fixed array, so keeping the secret does not itself go through the operators below.
std::array<char, max_secret> secret_bytes{};
std::atomic<std::size_t> secret_size{0};
std::atomic<bool> secret_found{false};

void* allocate(std::size_t size) {
  std::size_t left = allocations_until_failure.load();
  // Counts down by one per allocation, and left keeps the value before the step. With a count of
  // 3, two allocations see 3 and 2 and succeed, the third sees 1 and throws, and the counter rests
  // at 0.
  while (left != 0 && !allocations_until_failure.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) throw std::bad_alloc();
  // malloc(0) may return null, which would look like exhaustion here.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  // What an earlier owner of the memory left there must not count as this block's.
  if (secret_size.load() != 0) std::memset(block, 0, ::malloc_usable_size(block));
  return block;
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  const std::size_t size = secret_size.load();
  // Searches the usable size, which can exceed the size requested; the zeroing in allocate covers
  // the same range.
  if (size != 0 &&
      ::memmem(block, ::malloc_usable_size(block), secret_bytes.data(), size) != nullptr) {
    secret_found = true;
  }
  std::free(block);
}

}  // namespace

void fail_allocation(std::size_t count) {
  allocations_until_failure = count;
}

FreedBlockSearch::FreedBlockSearch(std::string_view secret) {
  secret_found = false;
  const std::size_t size = std::min(secret.size(), max_secret);
  std::copy_n(secret.begin(), size, secret_bytes.begin());
  // Set last, because a nonzero size is what turns the search on in other threads.
  secret_size = size;
}

FreedBlockSearch::~FreedBlockSearch() {
  secret_size = 0;
}

bool FreedBlockSearch::found() const {
  return secret_found;
}

}  // namespace pelmoranth::test_support::heap

using pelmoranth::test_support::heap::allocate;
using pelmoranth::test_support::heap::release;

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void* block) noexcept {
  release(block);
}
void operator delete[](void* block) noexcept {
  release(block);
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
  release(block);
}
void operator delete[](void* block, std::size_t /*size*/) noexcept {
  release(block);
}
