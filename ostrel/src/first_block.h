// A std::vector whose first storage is a block held by its owner: a vector
// that every document fills, in an object made once per document, then
// makes no allocation for a small document, while its code stays that of a
// std::vector (the allocator is asked for memory only when it grows).
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace ostrel {

// Room for kCount elements of T, lent to one vector at a time. Left
// uninitialized: the vector constructs an element before it reads it.
template <typename T, size_t kCount>
struct FirstBlock {
  alignas(T) std::byte bytes[kCount * sizeof(T)];
  bool lent = false;
};

// Gives out the block for a request that fits in it while it is not lent,
// the heap's memory otherwise. The block is not given back to the heap.
template <typename T, size_t kCount>
class FirstBlockAllocator {
 public:
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = FirstBlockAllocator<U, kCount>;
  };

  explicit FirstBlockAllocator(FirstBlock<T, kCount>& block) noexcept : block_(&block) {}

  T* allocate(size_t n) {
    if (n <= kCount && !block_->lent) {
      block_->lent = true;
      return reinterpret_cast<T*>(block_->bytes);
    }
    return std::allocator<T>{}.allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (p == reinterpret_cast<T*>(block_->bytes)) {
      block_->lent = false;
      return;
    }
    std::allocator<T>{}.deallocate(p, n);
  }

  friend bool operator==(const FirstBlockAllocator& a, const FirstBlockAllocator& b) noexcept {
    return a.block_ == b.block_;
  }

 private:
  FirstBlock<T, kCount>* block_;
};

template <typename T, size_t kCount>
using FirstBlockVector = std::vector<T, FirstBlockAllocator<T, kCount>>;

}  // namespace ostrel
