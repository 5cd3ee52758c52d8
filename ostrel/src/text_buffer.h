// The text buffer of a parser: input carried from one parse call to the
// next, mostly the start of a token that the next input completes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace ostrel {

// Grows by a quarter at a time through realloc, which moves the pages of a
// large block instead of copying them and leaves the new room untouched: a
// token held whole costs little more than its own size.
class TextBuffer {
 public:
  TextBuffer() = default;
  ~TextBuffer() { std::free(data_); }
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }

  // Makes room for at least n bytes, keeping the contents.
  void reserve(size_t n) {
    if (n <= size_) return;
    const size_t grown = std::max(n, size_ + size_ / 4);
    void* bigger = std::realloc(data_, grown);
    if (!bigger) throw std::bad_alloc();
    data_ = static_cast<char*>(bigger);
    size_ = grown;
  }

  // Gives the whole pages of [from, to) back to the system: their memory
  // no longer counts, and they read as zeros from now on.
  void release(size_t from, size_t to) {
    static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(data_ + from);
    const auto end = reinterpret_cast<uintptr_t>(data_ + to);
    const uintptr_t first = (begin + page - 1) & ~(page - 1);
    const uintptr_t last = end & ~(page - 1);
    if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace ostrel
