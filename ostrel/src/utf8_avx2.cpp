// The AVX2 forms of the scans of scan.h: 32 bytes a step, classifying the
// bytes through the nibble tables of scan_tables.h, and for the skipChecked*
// scans validating UTF-8 by its lookup tables. A block with a problem before
// its first special byte is searched again one character at a time, which
// gives the exact culprit.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "scan.h"
#include "scan_tables.h"

#if OSTREL_USE_AVX2

namespace ostrel {

using namespace wide;

// Every function from here on is compiled for AVX2 (and called only when
// the CPU has it); the rest of the library stays at the baseline.

namespace {

using Vector = __m256i;

OSTREL_AVX2 Vector load(const char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const Vector*>(p));
}
OSTREL_AVX2 Vector splat(uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
OSTREL_AVX2 uint32_t bitsOf(Vector v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
OSTREL_AVX2 uint32_t nonzeroBytes(Vector v) {
  return ~bitsOf(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()));
}

OSTREL_AVX2 Vector lookup(const NibbleTable& table, Vector nibbles) {
  return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const Vector*>(table.data())),
                             nibbles);
}
OSTREL_AVX2 Vector lowNibbles(Vector v) { return _mm256_and_si256(v, splat(0x0F)); }
OSTREL_AVX2 Vector highNibbles(Vector v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), splat(0x0F));
}

// Nonzero in the bytes of v that are in the class of the tables.
OSTREL_AVX2 Vector classBytes(const NibbleTables& t, Vector v) {
  return _mm256_and_si256(lookup(t.low, lowNibbles(v)), lookup(t.high, highNibbles(v)));
}

// The bytes of v shifted by n lanes, the last n bytes of prev filling in.
template <int N>
OSTREL_AVX2 Vector previous(Vector v, Vector prev) {
  return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(prev, v, 0x21), 16 - N);
}

// Validates UTF-8 block by block, carrying the previous block.
class Utf8Blocks {
 public:
  // Written out: an implicit constructor would not be compiled for AVX2.
  OSTREL_AVX2 Utf8Blocks() : prev_(_mm256_setzero_si256()) {}

  // Nonzero in the bytes of v that show a problem: an ill-formed sequence,
  // or the last byte of U+FFFE or U+FFFF, which are no characters. A
  // sequence cut by the end of the block is checked with the next block,
  // so a block of ASCII is passed over only after another.
  OSTREL_AVX2 Vector problems(Vector v) {
    // Both blocks ASCII, tested at once. Unlikely here, where a run with a
    // character of another script is checked: laid out for those, the loop
    // keeps its tables in registers.
    const Vector both = _mm256_or_si256(v, prev_);
    if (_mm256_testz_si256(both, splat(0x80))) [[unlikely]] {
      prev_ = v;
      return _mm256_setzero_si256();
    }
    const Vector prev1 = previous<1>(v, prev_);
    const Vector prev2 = previous<2>(v, prev_);
    const Vector prev3 = previous<3>(v, prev_);
    const Vector pairClasses =
        _mm256_and_si256(_mm256_and_si256(lookup(kFirstHigh, highNibbles(prev1)),
                                          lookup(kFirstLow, lowNibbles(prev1))),
                         lookup(kSecondHigh, highNibbles(v)));
    // Third and fourth bytes must be continuations: 111_____ two back, or
    // 1111____ three back, come out of these subtractions at 0x80 or more.
    const Vector mustContinue =
        _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(prev2, splat(0xE0 - 0x80)),
                                         _mm256_subs_epu8(prev3, splat(0xF0 - 0x80))),
                         splat(0x80));
    Vector found = _mm256_xor_si256(mustContinue, pairClasses);
    prev_ = v;
    // EF BF followed by BE or BF; EF is rare enough to test for first. As a
    // signed compare, "above BD" also holds for ASCII and lead bytes, but
    // after EF BF those are ill-formed anyway.
    const Vector efTwoBack = _mm256_cmpeq_epi8(prev2, splat(0xEF));
    if (!_mm256_testz_si256(efTwoBack, efTwoBack)) {
      found = _mm256_or_si256(
          found,
          _mm256_and_si256(_mm256_and_si256(efTwoBack, _mm256_cmpeq_epi8(prev1, splat(0xBF))),
                           _mm256_cmpgt_epi8(v, splat(0xBD))));
    }
    return found;
  }

 private:
  Vector prev_;  // before the first block: no bytes, which pass as ASCII
};

// The skipChecked* scan of scan.h for Bytes, whose special bytes in a block
// are the nonzero bytes that specialBytes gives.
template <class Bytes, class SpecialBytes>
OSTREL_AVX2 const char* findCheckedWide(const char* p, const char* end, const Bytes& bytes,
                                        SpecialBytes specialBytes) {
  const char* const begin = p;
  Utf8Blocks utf8;
  // While p is before last, a whole block lies before end; no pointer is
  // formed before p when less than a block is left.
  for (const char* const last = end - std::min<ptrdiff_t>(end - p, 31); p < last; p += 32) {
    const Vector v = load(p);
    const Vector specialInBlock = specialBytes(v);
    const Vector problemsInBlock = utf8.problems(v);
    const Vector either = _mm256_or_si256(specialInBlock, problemsInBlock);
    if (_mm256_testz_si256(either, either)) continue;
    const uint32_t special = nonzeroBytes(specialInBlock);
    const uint32_t problems = nonzeroBytes(problemsInBlock);
    if (special != 0 && (problems == 0 || __builtin_ctz(special) < __builtin_ctz(problems))) {
      return p + __builtin_ctz(special);  // everything before it is checked
    }
    return findCheckedOneByOne(startOfCutSequence(p, begin), end, bytes);
  }
  return findCheckedBaseline(startOfCutSequence(p, begin), end, bytes);
}

// findSpecialOrNonAscii for Bytes, whose stops in a block are the nonzero
// bytes that stopBytes gives. The last block ends at `end` and overlaps bytes
// already looked at, whose bits are dropped; a run shorter than a block is
// left to the baseline.
template <class Bytes, class StopBytes>
OSTREL_AVX2 const char* findWide(const char* p, const char* end, const Bytes& bytes,
                                 StopBytes stopBytes) {
  if (end - p < 32) return findSpecialOrNonAscii(p, end, bytes);
  const char* const last = end - 32;
  for (; p < last; p += 32) {
    const Vector stops = stopBytes(load(p));
    if (!_mm256_testz_si256(stops, stops)) return p + __builtin_ctz(nonzeroBytes(stops));
  }
  const uint32_t stops = nonzeroBytes(stopBytes(load(last))) >> (p - last);
  return stops ? p + __builtin_ctz(stops) : end;
}

// The stops of character data in a block, from the table above, as the high
// bits of the bytes: the difference v - ' ', saturated, is negative exactly
// in the bytes below space.
struct TextStopSigns {
  OSTREL_AVX2 Vector operator()(Vector v) const {
    const Vector belowSpace = _mm256_subs_epi8(v, splat(' '));
    const Vector exception = _mm256_cmpeq_epi8(v, lookup(kTextStopExceptionTable, v));
    return _mm256_xor_si256(belowSpace, exception);
  }
};

// The same stops as bytes of all ones, for the scans that test blocks whole.
struct TextStopBytes {
  OSTREL_AVX2 Vector operator()(Vector v) const {
    return _mm256_cmpgt_epi8(_mm256_setzero_si256(), TextStopSigns{}(v));
  }
};

// The bytes of a class in a block, nonzero: those of the tables, and for
// comments and processing instructions also the byte that may end them.
struct ClassBytes {
  const NibbleTables& tables;
  OSTREL_AVX2 Vector operator()(Vector v) const { return classBytes(tables, v); }
};
struct ClassOrStopBytes {
  const NibbleTables& tables;
  Vector stops;
  OSTREL_AVX2 Vector operator()(Vector v) const {
    return _mm256_or_si256(classBytes(tables, v), _mm256_cmpeq_epi8(v, stops));
  }
};

}  // namespace

OSTREL_AVX2 const char* findTextSpecialAvx2(const char* p, const char* end) {
  return findWide(p, end, TextBytes{}, TextStopBytes{});
}

OSTREL_AVX2 unsigned findTextStopWordsAvx2(const char* p, uint64_t* words) {
  const TextStopSigns stops;
  unsigned withStops = 0;
  for (size_t k = 0; k < kTextStopWords; ++k, p += 64) {
    const uint64_t word = bitsOf(stops(load(p))) | uint64_t{bitsOf(stops(load(p + 32)))} << 32;
    words[k] = word;
    withStops |= unsigned{word != 0} << k;
  }
  return withStops;
}

OSTREL_AVX2 const char* findAttributeSpecialAvx2(const char* p, const char* end) {
  return findWide(p, end, AttributeBytes{}, ClassBytes{kAttributeStopTables});
}

OSTREL_AVX2 const char* findCharsSpecialAvx2(const char* p, const char* end, char stop) {
  return findWide(p, end, CharsBytes{stop},
                  ClassOrStopBytes{kStrayControlOrNonAsciiTables, _mm256_set1_epi8(stop)});
}

OSTREL_AVX2 const char* skipCheckedTextAvx2(const char* p, const char* end) {
  return findCheckedWide(p, end, TextBytes{}, ClassBytes{kTextTables});
}

OSTREL_AVX2 const char* skipCheckedAttributeValueAvx2(const char* p, const char* end) {
  return findCheckedWide(p, end, AttributeBytes{}, ClassBytes{kAttributeTables});
}

OSTREL_AVX2 const char* skipCheckedCharsAvx2(const char* p, const char* end, char stop) {
  return findCheckedWide(p, end, CharsBytes{stop},
                         ClassOrStopBytes{kStrayControlTables, _mm256_set1_epi8(stop)});
}

}  // namespace ostrel

#endif
