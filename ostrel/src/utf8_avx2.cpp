// The AVX2 forms of the scans of scan.h: 32 bytes a step, classifying the
// bytes through nibble tables, and for the skipChecked* scans validating UTF-8 with the lookup
// method of Keiser and Lemire ("Validating UTF-8 in less than one instruction
// per byte"), which finds every ill-formed sequence from three 16-entry
// tables indexed by the nibbles of each byte and the byte before it. A block
// with a problem before its first special byte is searched again one
// character at a time, which gives the exact culprit.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "scan.h"

#if OSTREL_USE_AVX2

namespace ostrel {

namespace {

// A table of 16 entries, looked up by a nibble in each byte of a vector,
// held twice over so that one load fills the vector.
using NibbleTable = std::array<uint8_t, 32>;

constexpr NibbleTable twice(const std::array<uint8_t, 16>& entries) {
  NibbleTable t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = entries[i % entries.size()];
  return t;
}

// Two tables whose AND, looked up by the low and the high nibble of a byte,
// is nonzero exactly for the bytes of a class: each distinct set of low
// nibbles that some high nibble takes gets a bit of its own.
struct NibbleTables {
  NibbleTable low{};
  NibbleTable high{};
};

template <class InClass>
constexpr NibbleTables makeNibbleTables(InClass inClass) {
  std::array<uint8_t, 16> low{}, high{};
  std::array<uint16_t, 16> sets{};  // low-nibble sets that have a bit, as masks
  int bits = 0;
  for (int hi = 0; hi < 16; ++hi) {
    uint16_t set = 0;
    for (int lo = 0; lo < 16; ++lo) {
      if (inClass(static_cast<unsigned char>(hi << 4 | lo))) set |= uint16_t(1u << lo);
    }
    if (set == 0) continue;
    int bit = 0;
    while (bit < bits && sets[bit] != set) ++bit;
    if (bit == bits) sets[bits++] = set;  // a ninth set gets no bit and fails the check below
    high[hi] |= uint8_t(1u << bit);
    for (int lo = 0; lo < 16; ++lo) {
      if (set & (1u << lo)) low[lo] |= uint8_t(1u << bit);
    }
  }
  return {twice(low), twice(high)};
}

template <class InClass>
constexpr bool nibbleTablesMatch(const NibbleTables& t, InClass inClass) {
  for (int b = 0; b < 256; ++b) {
    const bool looked = (t.low[b & 15] & t.high[b >> 4]) != 0;
    if (looked != inClass(static_cast<unsigned char>(b))) return false;
  }
  return true;
}

constexpr auto kIsTextSpecial = [](unsigned char b) { return TextBytes::special(b); };
constexpr auto kIsAttributeSpecial = [](unsigned char b) { return AttributeBytes::special(b); };
constexpr auto kIsStrayControl = [](unsigned char b) { return b < 0x20 && !isSpace(b); };

// With the bytes >= 0x80, for the find* scans.
constexpr auto kIsTextStop = [](unsigned char b) { return b >= 0x80 || TextBytes::special(b); };
constexpr auto kIsAttributeStop = [](unsigned char b) {
  return b >= 0x80 || AttributeBytes::special(b);
};
constexpr auto kIsStrayControlOrNonAscii = [](unsigned char b) {
  return b >= 0x80 || kIsStrayControl(b);
};

constexpr NibbleTables kTextTables = makeNibbleTables(kIsTextSpecial);
constexpr NibbleTables kAttributeTables = makeNibbleTables(kIsAttributeSpecial);
constexpr NibbleTables kStrayControlTables = makeNibbleTables(kIsStrayControl);
static_assert(nibbleTablesMatch(kTextTables, kIsTextSpecial));
static_assert(nibbleTablesMatch(kAttributeTables, kIsAttributeSpecial));
static_assert(nibbleTablesMatch(kStrayControlTables, kIsStrayControl));
constexpr NibbleTables kAttributeStopTables = makeNibbleTables(kIsAttributeStop);
constexpr NibbleTables kStrayControlOrNonAsciiTables = makeNibbleTables(kIsStrayControlOrNonAscii);
static_assert(nibbleTablesMatch(kAttributeStopTables, kIsAttributeStop));
static_assert(nibbleTablesMatch(kStrayControlOrNonAsciiTables, kIsStrayControlOrNonAscii));

// The stops of character data, with the bytes >= 0x80, take one lookup
// instead of the two of the nibble tables: every control and every byte >=
// 0x80 is below space as a signed byte, and of the bytes that a lookup by the
// low nibble can name, one for each nibble, the class differs from "below
// space" in five: < & ] stop although they are not, tab and LF do not
// although they are. A byte that equals its entry in this table is one of
// the five (the lookup gives 0 for a byte >= 0x80, which that byte is not,
// and the unused entries are bytes >= 0x80, which no ASCII byte equals), so
// the stops are the bytes below space xor those equal to their entry.
constexpr std::array<char, 5> kTextStopExceptions = {'<', '&', ']', '\t', '\n'};

constexpr NibbleTable makeExceptionTable(const std::array<char, 5>& exceptions) {
  std::array<uint8_t, 16> entries{};
  for (int lo = 0; lo < 16; ++lo) entries[lo] = static_cast<uint8_t>(0x80 | lo);
  for (const char ch : exceptions)
    entries[static_cast<unsigned char>(ch) & 15] = static_cast<uint8_t>(ch);
  return twice(entries);
}

constexpr NibbleTable kTextStopExceptionTable = makeExceptionTable(kTextStopExceptions);

// What the lookup and the two compares give for b, as the vector code does it.
constexpr bool exceptionTableMatches(const NibbleTable& t, auto inClass) {
  for (int b = 0; b < 256; ++b) {
    const bool belowSpace = static_cast<int8_t>(b) < ' ';
    const uint8_t looked = b >= 0x80 ? 0 : t[b & 15];
    if ((belowSpace != (looked == b)) != inClass(static_cast<unsigned char>(b))) return false;
  }
  return true;
}
static_assert(exceptionTableMatches(kTextStopExceptionTable, kIsTextStop));

// Where to resume one character at a time at `at`, a block boundary: at the
// lead byte of a sequence that began before `at` and is not complete there.
// Never before `begin`, where the scan started on a character boundary.
const char* startOfCutSequence(const char* at, const char* begin) {
  for (int back = 1; back <= 3 && at - back >= begin; ++back) {
    const auto b = static_cast<unsigned char>(at[-back]);
    if (b < 0x80) break;
    if (b >= 0xC0) {
      const int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      return length > back ? at - back : at;
    }
  }
  return at;
}

}  // namespace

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

// Bits of the error classes of a byte and the byte before it.
constexpr uint8_t kTooShort = 1 << 0;   // lead followed by a lead or ASCII
constexpr uint8_t kTooLong = 1 << 1;    // ASCII followed by a continuation
constexpr uint8_t kOverlong3 = 1 << 2;  // E0 80..9F
constexpr uint8_t kTooLarge = 1 << 3;   // F4 90..BF, F5..FF 80..BF
constexpr uint8_t kSurrogate = 1 << 4;  // ED A0..BF
constexpr uint8_t kOverlong2 = 1 << 5;  // C0..C1 80..BF
constexpr uint8_t kTooLarge1000 = 1 << 6;
constexpr uint8_t kOverlong4 = 1 << 6;  // F0 80..8F
constexpr uint8_t kTwoConts = 1 << 7;   // a continuation after a continuation
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// clang-format off
constexpr NibbleTable kFirstHigh = twice({
    // 0_______: ASCII
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    // 10______: continuation
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,
    // 1100____, 1101____: lead of two
    kTooShort | kOverlong2, kTooShort,
    // 1110____: lead of three
    kTooShort | kOverlong3 | kSurrogate,
    // 1111____: lead of four
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4});
constexpr NibbleTable kFirstLow = twice({
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // ____0000
    kCarry | kOverlong2,                            // ____0001
    kCarry, kCarry,                                 // ____001_
    kCarry | kTooLarge,                             // ____0100
    kCarry | kTooLarge | kTooLarge1000,             // ____0101
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,  // ____1101
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000});
constexpr NibbleTable kSecondHigh = twice({
    // 0_______: ASCII
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    // 1000____
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    // 1001____
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    // 101_____
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    // 11______: lead
    kTooShort, kTooShort, kTooShort, kTooShort});
// clang-format on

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
