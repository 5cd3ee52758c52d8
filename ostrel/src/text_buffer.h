// The text buffer of a parser: input carried from one parse call to the
// next, mostly the start of a token that the next input completes.
#pragma once

#include <algorithm>
#include <cstddef>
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

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace ostrel
