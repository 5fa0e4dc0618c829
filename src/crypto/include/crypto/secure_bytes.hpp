// Byte buffers for secrets, tokens, Authorization values and answer bodies: every allocation they
// ever made is overwritten with zeros, over its whole capacity, before it goes back to the heap.
// No state beyond the buffer and no locks. Their bytes must never be copied into a plain string
// that outlives their use, logged or put into an error.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <new>
#include <string_view>
#include <vector>

namespace pelmoranth::crypto {

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  explicit WipingAllocator(const WipingAllocator<U>& /*other*/) noexcept {}

  [[nodiscard]] T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
  void deallocate(T* pointer, std::size_t count) noexcept {
    sodium_memzero(pointer, count * sizeof(T));
    std::allocator<T>{}.deallocate(pointer, count);
  }
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) = default;
};

// A vector never keeps its bytes in the object itself, so no copy escapes the wiping allocator.
using SecureBytes = std::vector<char, WipingAllocator<char>>;

inline SecureBytes secure_copy(std::string_view text) {
  return {text.begin(), text.end()};
}
inline std::string_view view_of(const SecureBytes& bytes) {
  return {bytes.data(), bytes.size()};
}

}  // namespace pelmoranth::crypto
