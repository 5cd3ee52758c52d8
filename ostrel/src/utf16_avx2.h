// The AVX2 form of the UTF-16 transcoder's bulk step (see utf16_avx2.cpp).
#pragma once

#include <cstddef>

#include "vector.h"

namespace ostrel {

struct Utf16Run {
  size_t units;  // code units read
  size_t bytes;  // UTF-8 bytes written
};

#if OSTREL_USE_AVX2
// Converts the leading code units of in (units of them, in the given byte
// order) to UTF-8 in out (capacity bytes), 16 at a time: stops at a
// surrogate that is not part of a pair within the input, or before a block
// of 16 that the input or the output room cannot hold. Call only when
// useAvx2().
Utf16Run utf16ToUtf8Avx2(const unsigned char* in, size_t units, char* out, size_t capacity,
                         bool bigEndian);
#endif

}  // namespace ostrel
