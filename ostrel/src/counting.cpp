#include "counting.h"

#include <algorithm>

namespace ostrel {

namespace {

template <bool SupplementaryTwice>
uint64_t countUnits(const char* p, size_t n) {
  uint64_t continuations = 0;
  uint64_t fourByteLeads = 0;
  size_t i = 0;
#if OSTREL_USE_SSE2
  // As signed bytes, continuation bytes 0x80-0xBF are those below -64, and
  // the lead bytes of four-byte sequences (0xF0-0xF4) lie in -16..-1.
  const __m128i continuationBound = _mm_set1_epi8(-64);
  const __m128i fourByteLeadBound = _mm_set1_epi8(-17);
  const __m128i zero = _mm_setzero_si128();
  LaneCounter continuationCounter;
  LaneCounter fourByteLeadCounter;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    continuationCounter.add(_mm_cmplt_epi8(v, continuationBound));
    if constexpr (SupplementaryTwice) {
      fourByteLeadCounter.add(
          _mm_and_si128(_mm_cmpgt_epi8(v, fourByteLeadBound), _mm_cmplt_epi8(v, zero)));
    }
  }
  continuations = continuationCounter.total();
  if constexpr (SupplementaryTwice) fourByteLeads = fourByteLeadCounter.total();
#endif
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if ((b & 0xC0) == 0x80) ++continuations;
    if (SupplementaryTwice && b >= 0xF0) ++fourByteLeads;
  }
  return n - continuations + fourByteLeads;
}

#if OSTREL_USE_AVX2
// The same count over whole blocks of 32 bytes: [p, p + n) with n a multiple
// of 32.
template <bool SupplementaryTwice>
OSTREL_AVX2 uint64_t countUnitsAvx2(const char* p, size_t n) {
  const __m256i continuationBound = _mm256_set1_epi8(-64);
  const __m256i fourByteLeadBound = _mm256_set1_epi8(-17);
  const __m256i zero = _mm256_setzero_si256();
  uint64_t continuations = 0;
  uint64_t fourByteLeads = 0;
  for (size_t i = 0; i < n;) {
    // Byte lanes count up to 255 blocks before they are added up.
    const size_t blocks = std::min<size_t>((n - i) / 32, 255);
    __m256i continuationCounts = zero;
    __m256i fourByteLeadCounts = zero;
    for (size_t b = 0; b < blocks; ++b, i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      continuationCounts =
          _mm256_sub_epi8(continuationCounts, _mm256_cmpgt_epi8(continuationBound, v));
      if constexpr (SupplementaryTwice) {
        fourByteLeadCounts = _mm256_sub_epi8(
            fourByteLeadCounts,
            _mm256_and_si256(_mm256_cmpgt_epi8(v, fourByteLeadBound), _mm256_cmpgt_epi8(zero, v)));
      }
    }
    continuations += sumByteLanes(continuationCounts);
    if constexpr (SupplementaryTwice) fourByteLeads += sumByteLanes(fourByteLeadCounts);
  }
  return n - continuations + fourByteLeads;
}
#endif

template <bool SupplementaryTwice>
uint64_t countAtLevel(const char* p, size_t n) {
  uint64_t count = 0;
#if OSTREL_USE_AVX2
  if (useAvx2()) {
    const size_t blocks = n / 32 * 32;
    count = countUnitsAvx2<SupplementaryTwice>(p, blocks);
    p += blocks;
    n -= blocks;
  }
#endif
  return count + countUnits<SupplementaryTwice>(p, n);
}

}  // namespace

uint64_t countCharacters(const char* p, size_t n) { return countAtLevel<false>(p, n); }

uint64_t countUtf16Units(const char* p, size_t n) { return countAtLevel<true>(p, n); }

}  // namespace ostrel
