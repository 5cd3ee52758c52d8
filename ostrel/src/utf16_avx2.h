// The AVX2 and AVX-512 forms of the UTF-16 transcoder's bulk step (see
// utf16_avx2.cpp and utf16_avx512.cpp).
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

// The same 32 code units at a time, before a block of 32 that the input or
// the output room cannot hold (see utf16_avx512.cpp). Call only when
// useAvx512().
Utf16Run utf16ToUtf8Avx512(const unsigned char* in, size_t units, char* out, size_t capacity,
                           bool bigEndian);

// The bulk step at the vector level in use: blocks of 32 code units at the
// AVX-512 level, then those of 16 that fit in the rest. Call only when
// useAvx2().
inline Utf16Run utf16ToUtf8Wide(const unsigned char* in, size_t units, char* out, size_t capacity,
                                bool bigEndian) {
  Utf16Run done{0, 0};
  if (useAvx512()) done = utf16ToUtf8Avx512(in, units, out, capacity, bigEndian);
  const Utf16Run rest = utf16ToUtf8Avx2(in + 2 * done.units, units - done.units, out + done.bytes,
                                        capacity - done.bytes, bigEndian);
  return {done.units + rest.units, done.bytes + rest.bytes};
}
#endif

}  // namespace ostrel
