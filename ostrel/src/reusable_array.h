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

// Where an array's first storage is: allocated when it is first needed, or
// held in the array itself, for an array that every document fills, in an
// object made once per document: a small document then makes no
// allocation for it at all.
enum class FirstStorage { Allocated, Inline };

template <typename T, FirstStorage kFirst = FirstStorage::Allocated>
class ReusableArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  ReusableArray() = default;
  // data_ may point into the array itself.
  ReusableArray(const ReusableArray&) = delete;
  ReusableArray& operator=(const ReusableArray&) = delete;

  void clear() { size_ = 0; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }
  void push_back(const T& value) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = value;
  }
  void pop_back() { --size_; }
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
  // Makes room for n elements, keeping those there are; returns data().
  T* reserve(size_t n) {
    if (n > capacity_) grow(n);
    return data_;
  }
  // Makes the size n, leaving the elements uninitialized; returns data().
  T* resizeForOverwrite(size_t n) {
    if (n > capacity_) grow(n);
    size_ = n;
    return data_;
  }

 private:
  // The first storage holds a few hundred bytes: a small document then
  // fills each array with it alone instead of several doublings.
  static constexpr size_t kFirstCapacity = std::max<size_t>(16, 512 / sizeof(T));
  static constexpr bool kInline = kFirst == FirstStorage::Inline;
  static constexpr size_t kInlineCapacity = kInline ? kFirstCapacity : 0;

  void grow(size_t needed) {
    size_t capacity = capacity_ ? 2 * capacity_ : kFirstCapacity;
    if (capacity < needed) capacity = needed;
    auto bigger = std::make_unique_for_overwrite<T[]>(capacity);
    if (size_) std::memcpy(bigger.get(), data_, size_ * sizeof(T));
    owned_ = std::move(bigger);
    data_ = owned_.get();
    capacity_ = capacity;
  }

  T* firstData() {
    if constexpr (kInline) {
      return reinterpret_cast<T*>(inline_.bytes);
    } else {
      return nullptr;
    }
  }

  // Left uninitialized: an element is written before it is read.
  struct Inline {
    alignas(T) std::byte bytes[kFirstCapacity * sizeof(T)];
  };
  struct None {};
  [[no_unique_address]] std::conditional_t<kInline, Inline, None> inline_;
  T* data_ = firstData();
  std::unique_ptr<T[]> owned_;
  size_t size_ = 0;
  size_t capacity_ = kInlineCapacity;
};

}  // namespace ostrel
