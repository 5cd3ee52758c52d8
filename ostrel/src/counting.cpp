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
// The AVX2 counts take blocks of four vectors, whose byte lanes are added up
// before they go to the count.
constexpr size_t kAvx2Vector = 32;
constexpr size_t kAvx2Block = 4 * kAvx2Vector;

OSTREL_AVX2 inline __m256i loadVector(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The constants of the counts below.
struct CountTables {
  __m256i continuationBound;  // see countUnits
  __m256i unitsByHighNibble;
  __m256i lowNibble;
};

// What each byte of the vector at `at` counts for, in its lane: without
// SupplementaryTwice all ones for a continuation byte, else the UTF-16 units
// that the byte stands for by its high nibble (none for a continuation byte,
// two for the lead byte of a four-byte sequence, a character above U+FFFF,
// one for any other).
template <bool SupplementaryTwice>
OSTREL_AVX2 inline __m256i countedBytes(const char* at, const CountTables& tables) {
  const __m256i v = loadVector(at);
  if constexpr (SupplementaryTwice) {
    const __m256i highNibbles = _mm256_and_si256(_mm256_srli_epi16(v, 4), tables.lowNibble);
    return _mm256_shuffle_epi8(tables.unitsByHighNibble, highNibbles);
  } else {
    return _mm256_cmpgt_epi8(tables.continuationBound, v);
  }
}

// The count of countUnits over [p, p + n), n a multiple of kAvx2Block.
template <bool SupplementaryTwice>
OSTREL_AVX2 uint64_t countUnitsAvx2(const char* p, size_t n) {
  const CountTables tables{_mm256_set1_epi8(-64),
                           _mm256_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 2,  //
                                            1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 2),
                           _mm256_set1_epi8(0x0F)};
  // A byte lane counts up to 255: four continuation bytes a block, or eight units.
  constexpr size_t kBlocksPerSum = SupplementaryTwice ? 31 : 63;
  const char* const end = p + n;
  uint64_t count = 0;
  while (p != end) {
    const size_t blocks =
        std::min<size_t>(static_cast<size_t>(end - p) / kAvx2Block, kBlocksPerSum);
    __m256i counts = _mm256_setzero_si256();
    for (const char* const last = p + blocks * kAvx2Block; p != last; p += kAvx2Block) {
      __m256i inBlock = countedBytes<SupplementaryTwice>(p, tables);
      for (size_t vector = 1; vector < kAvx2Block / kAvx2Vector; ++vector) {
        inBlock = _mm256_add_epi8(
            inBlock, countedBytes<SupplementaryTwice>(p + vector * kAvx2Vector, tables));
      }
      // Continuation bytes are all ones, which count up as they are taken away.
      counts =
          SupplementaryTwice ? _mm256_add_epi8(counts, inBlock) : _mm256_sub_epi8(counts, inBlock);
    }
    count += sumByteLanes(counts);
  }
  return SupplementaryTwice ? count : n - count;
}
#endif

#if OSTREL_USE_AVX2
// The UTF-16 units of [p, p + n), any n, counted as by countedBytes in
// 64-byte vectors: the bytes after the last whole vector are read by a masked
// load, which touches no byte past the end, and count nothing. (The character
// count stays at the AVX2 level, where its compare and add per vector measured
// as fast as any AVX-512 form.)
OSTREL_AVX512 uint64_t countUtf16UnitsAvx512(const char* p, size_t n) {
  constexpr size_t kVector = 64;
  // A byte lane counts up to 255, at most two units a vector.
  constexpr size_t kVectorsPerSum = 127;
  const __m512i unitsByHighNibble =
      _mm512_broadcast_i32x4(_mm_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 2));
  const __m512i lowNibble = _mm512_set1_epi8(0x0F);
  const __m512i zero = _mm512_setzero_si512();
  const auto units = [&](__m512i v, __mmask64 present) OSTREL_AVX512 {
    const __m512i highNibbles = _mm512_and_si512(_mm512_srli_epi16(v, 4), lowNibble);
    return _mm512_maskz_shuffle_epi8(present, unitsByHighNibble, highNibbles);
  };
  const char* const end = p + n;
  const char* const vectorsEnd = p + n / kVector * kVector;
  uint64_t total = 0;
  __m512i counts = zero;
  for (size_t inSum = 0; p != vectorsEnd; p += kVector) {
    counts = _mm512_add_epi8(counts, units(_mm512_loadu_si512(p), ~__mmask64{0}));
    if (++inSum == kVectorsPerSum) {
      total += static_cast<uint64_t>(_mm512_reduce_add_epi64(_mm512_sad_epu8(counts, zero)));
      counts = zero;
      inSum = 0;
    }
  }
  if (p != end) {
    const __mmask64 present = (__mmask64{1} << (end - p)) - 1;
    counts = _mm512_add_epi8(counts, units(_mm512_maskz_loadu_epi8(present, p), present));
  }
  return total + static_cast<uint64_t>(_mm512_reduce_add_epi64(_mm512_sad_epu8(counts, zero)));
}
#endif

template <bool SupplementaryTwice>
uint64_t countAtLevel(const char* p, size_t n) {
  uint64_t count = 0;
#if OSTREL_USE_AVX2
  if (SupplementaryTwice && useAvx512()) return countUtf16UnitsAvx512(p, n);
  if (useAvx2()) {
    const size_t blocks = n / kAvx2Block * kAvx2Block;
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
