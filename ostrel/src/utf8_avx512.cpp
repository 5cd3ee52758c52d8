// The AVX-512 forms of the skipChecked* scans of scan.h: 64 bytes a step,
// with the tables of scan_tables.h as the AVX2 forms use them, but with each
// comparison giving its bits in a mask register, where the AVX2 forms gather
// them from the bytes of a vector. The bytes of a run after its last whole
// block are read by a masked load, which touches no byte past the end, so
// that no run is left to the one-by-one check of the baseline code.
#include <bit>
#include <cstdint>

#include "scan.h"
#include "scan_tables.h"
#include "vector_intrinsics.h"

#if OSTREL_USE_AVX2

namespace ostrel {

using namespace wide;

// Every function from here on is compiled for AVX-512 (and called only when
// the CPU has it).

namespace {

using Vector = __m512i;
using Mask = __mmask64;  // bit i for byte i of a block
constexpr ptrdiff_t kBlock = 64;

OSTREL_AVX512 Vector load(const char* p) { return _mm512_loadu_si512(p); }

// Bits for the first n bytes of a block, all when n is a block or more.
OSTREL_AVX512 Mask firstBytes(ptrdiff_t n) { return n >= kBlock ? ~Mask{0} : (Mask{1} << n) - 1; }

// The n bytes at p, fewer than a block, and zeros in the lanes after them.
OSTREL_AVX512 Vector loadPart(const char* p, ptrdiff_t n) {
  return _mm512_maskz_loadu_epi8(firstBytes(n), p);
}

OSTREL_AVX512 Vector splat(uint8_t b) { return _mm512_set1_epi8(static_cast<char>(b)); }

// The 16 entries of a table in each 16-byte lane, where the byte shuffle
// looks them up.
OSTREL_AVX512 Vector lookup(const NibbleTable& table, Vector nibbles) {
  const __m128i entries = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data()));
  return _mm512_shuffle_epi8(_mm512_broadcast_i32x4(entries), nibbles);
}
OSTREL_AVX512 Vector lowNibbles(Vector v) { return _mm512_and_si512(v, splat(0x0F)); }
OSTREL_AVX512 Vector highNibbles(Vector v) {
  return _mm512_and_si512(_mm512_srli_epi16(v, 4), splat(0x0F));
}

// The bytes of v in the class of the tables.
OSTREL_AVX512 Mask classBytes(const NibbleTables& t, Vector v) {
  return _mm512_test_epi8_mask(lookup(t.low, lowNibbles(v)), lookup(t.high, highNibbles(v)));
}

// The bytes of v shifted by N lanes, the last N bytes of prev filling in:
// first the 16-byte lanes, each with the one before it (the last of prev
// before the first), from which each lane takes its last N bytes.
template <int N>
OSTREL_AVX512 Vector previous(Vector v, Vector prev) {
  constexpr int kDwordsOfThreeLanes = 12;
  return _mm512_alignr_epi8(v, _mm512_alignr_epi32(v, prev, kDwordsOfThreeLanes), 16 - N);
}

// Truth tables of _mm512_ternarylogic_epi64 for its operands a, b and c.
constexpr int kAAndBAndC = 0x80;
constexpr int kAOrBAndC = 0xA8;  // (a | b) & c

// Validates UTF-8 block by block, carrying the previous block; the AVX2
// form in utf8_avx2.cpp explains the steps.
class Utf8Blocks {
 public:
  // Written out: an implicit constructor would not be compiled for AVX-512.
  OSTREL_AVX512 Utf8Blocks() : prev_(_mm512_setzero_si512()) {}

  // The bytes of v that show a problem: an ill-formed sequence, or the last
  // byte of U+FFFE or U+FFFF. A sequence cut by the end of the block is
  // checked with the next block.
  OSTREL_AVX512 Mask problems(Vector v) {
    if (_mm512_test_epi8_mask(_mm512_or_si512(v, prev_), splat(0x80)) == 0) [[unlikely]] {
      prev_ = v;
      return 0;
    }
    const Vector prev1 = previous<1>(v, prev_);
    const Vector prev2 = previous<2>(v, prev_);
    const Vector prev3 = previous<3>(v, prev_);
    const Vector pairClasses = _mm512_ternarylogic_epi64(
        lookup(kFirstHigh, highNibbles(prev1)), lookup(kFirstLow, lowNibbles(prev1)),
        lookup(kSecondHigh, highNibbles(v)), kAAndBAndC);
    const Vector mustContinue = _mm512_ternarylogic_epi64(
        _mm512_subs_epu8(prev2, splat(0xE0 - 0x80)), _mm512_subs_epu8(prev3, splat(0xF0 - 0x80)),
        splat(0x80), kAOrBAndC);
    // A problem where the two differ (their xor in the AVX2 form): where
    // they are equal, either nothing is wrong, or a continuation follows
    // another as the third or fourth byte of a sequence that expects it.
    Mask found = _mm512_cmpneq_epi8_mask(mustContinue, pairClasses);
    prev_ = v;
    const Mask efTwoBack = _mm512_cmpeq_epi8_mask(prev2, splat(0xEF));
    if (efTwoBack != 0) {
      const Mask efBf = _mm512_mask_cmpeq_epi8_mask(efTwoBack, prev1, splat(0xBF));
      found |= _mm512_mask_cmpgt_epi8_mask(efBf, v, splat(0xBD));
    }
    return found;
  }

 private:
  Vector prev_;  // before the first block: no bytes, which pass as ASCII
};

// The skipChecked* scan of scan.h for Bytes, whose special bytes in a block
// specialBytes gives. A block past the end of the run, all zeros, shows a
// sequence that the end cuts short.
template <class Bytes, class SpecialBytes>
OSTREL_AVX512 const char* findChecked(const char* p, const char* end, const Bytes& bytes,
                                      SpecialBytes specialBytes) {
  const char* const begin = p;
  Utf8Blocks utf8;
  for (;; p += kBlock) {
    const ptrdiff_t left = end - p;
    const bool whole = left >= kBlock;
    const Vector v = whole ? load(p) : loadPart(p, left);
    const Mask special = specialBytes(v) & firstBytes(left);
    const Mask problems = utf8.problems(v);
    if ((special | problems) == 0) {
      if (whole) continue;
      return end;
    }
    const int firstProblem = std::countr_zero(problems);
    if (std::countr_zero(special) < firstProblem) {
      return p + std::countr_zero(special);  // everything before it is checked
    }
    // The first problem in the zeros after the end: every character before
    // the end is checked, and the one that the end cuts short, if any, is
    // where the scan stops, as the one-by-one check would stop at it.
    if (firstProblem >= left) return startOfCutSequence(end, begin);
    return findCheckedOneByOne(startOfCutSequence(p, begin), end, bytes);
  }
}

// The bytes of a class in a block: those of the tables, and for comments
// and processing instructions also the byte that may end them.
struct ClassBytes {
  const NibbleTables& tables;
  OSTREL_AVX512 Mask operator()(Vector v) const { return classBytes(tables, v); }
};
struct ClassOrStopBytes {
  const NibbleTables& tables;
  char stop;
  OSTREL_AVX512 Mask operator()(Vector v) const {
    return classBytes(tables, v) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(stop));
  }
};

}  // namespace

OSTREL_AVX512 const char* skipCheckedTextAvx512(const char* p, const char* end) {
  return findChecked(p, end, TextBytes{}, ClassBytes{kTextTables});
}

OSTREL_AVX512 const char* skipCheckedAttributeValueAvx512(const char* p, const char* end) {
  return findChecked(p, end, AttributeBytes{}, ClassBytes{kAttributeTables});
}

OSTREL_AVX512 const char* skipCheckedCharsAvx512(const char* p, const char* end, char stop) {
  return findChecked(p, end, CharsBytes{stop}, ClassOrStopBytes{kStrayControlTables, stop});
}

}  // namespace ostrel

#endif
