#include "counting.h"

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

}  // namespace

uint64_t countCharacters(const char* p, size_t n) { return countUnits<false>(p, n); }

uint64_t countUtf16Units(const char* p, size_t n) { return countUnits<true>(p, n); }

}  // namespace ostrel
