// Counting bytes of a class in bulk, and the characters of UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vector.h"

#if OSTREL_USE_SSE2
#include <emmintrin.h>
#endif
#if OSTREL_USE_AVX2
#include "vector_intrinsics.h"
#endif

namespace ostrel {

#if OSTREL_USE_SSE2
// Adds up the 0xFF lanes of byte masks: counts matching bytes in bulk, with
// no population count (which the baseline x86-64 target lacks).
class LaneCounter {
 public:
  void add(__m128i mask) {
    acc_ = _mm_sub_epi8(acc_, mask);
    if (++pending_ == 255) flush();
  }
  void add(__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
    acc_ = _mm_sub_epi8(_mm_sub_epi8(acc_, _mm_add_epi8(m0, m1)), _mm_add_epi8(m2, m3));
    pending_ += 4;
    if (pending_ > 251) flush();
  }
  uint64_t total() {
    flush();
    return total_;
  }

 private:
  void flush() {
    const __m128i sums = _mm_sad_epu8(acc_, _mm_setzero_si128());
    total_ += static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
              static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    acc_ = _mm_setzero_si128();
    pending_ = 0;
  }
  __m128i acc_ = _mm_setzero_si128();
  int pending_ = 0;
  uint64_t total_ = 0;
};
#endif

#if OSTREL_USE_AVX2
// The sum of the byte lanes of counts.
OSTREL_AVX2 inline uint64_t sumByteLanes(__m256i counts) {
  const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
  return static_cast<uint64_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                               _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
}
#endif

// Characters in the UTF-8 text [p, p + n): the bytes that are no
// continuation bytes.
uint64_t countCharacters(const char* p, size_t n);

// UTF-16 code units for the UTF-8 text [p, p + n): its characters, those
// above U+FFFF (four-byte sequences) twice.
uint64_t countUtf16Units(const char* p, size_t n);

}  // namespace ostrel
