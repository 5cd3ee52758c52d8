// An array for scratch data that is refilled for every token: clear() keeps
// the storage, and push_back stays inline and cheap. For trivially copyable
// element types only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

namespace ostrel {

template <typename T>
class ReusableArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  void clear() { size_ = 0; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_.get(); }
  T* end() { return data_.get() + size_; }
  const T* begin() const { return data_.get(); }
  const T* end() const { return data_.get() + size_; }

  void push_back(const T& value) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = value;
  }

  // Appends an element left uninitialized and returns it.
  T& emplaceBackForOverwrite() {
    if (size_ == capacity_) grow(size_ + 1);
    return data_[size_++];
  }

  size_t capacity() const { return capacity_; }

  // Makes the size n, at most capacity(), without touching the elements:
  // drops those from n on, or takes in those that a loop with a count of
  // its own wrote through data().
  void truncate(size_t n) { size_ = n; }

  // Makes the size n, leaving the elements uninitialized; returns data().
  T* resizeForOverwrite(size_t n) {
    if (n > capacity_) grow(n);
    size_ = n;
    return data_.get();
  }

 private:
  // The first storage holds a few hundred bytes: a small document then
  // fills each array with one allocation instead of several doublings.
  static constexpr size_t kFirstCapacity = std::max<size_t>(16, 512 / sizeof(T));

  void grow(size_t needed) {
    size_t capacity = capacity_ ? 2 * capacity_ : kFirstCapacity;
    if (capacity < needed) capacity = needed;
    auto bigger = std::make_unique_for_overwrite<T[]>(capacity);
    if (size_) std::memcpy(bigger.get(), data_.get(), size_ * sizeof(T));
    data_ = std::move(bigger);
    capacity_ = capacity;
  }

  std::unique_ptr<T[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace ostrel
