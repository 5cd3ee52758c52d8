// Bulk scans over runs of ordinary bytes, in two kinds: the find* scans stop
// at an ASCII byte of a given class or at any byte >= 0x80; the skipChecked*
// scans pass over legal non-ASCII characters too, and stop at the first byte
// of anything that is no legal character in well-formed UTF-8 (an invalid or
// cut-short sequence, a surrogate, U+FFFE, U+FFFF). The AVX2 forms of the
// latter validate UTF-8 in 32-byte blocks, and the AVX-512 forms in blocks
// of 64; the baseline forms skip ASCII 16 bytes at a time (SSE2) and decode
// other characters one by one.
#pragma once

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

#include "chars.h"
#include "vector.h"

#if OSTREL_USE_SSE2
#include <emmintrin.h>
#endif

namespace ostrel {

// Past the white space (S) at p.
inline const char* skipSpace(const char* p, const char* end) {
  while (p < end && isSpace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

#if OSTREL_USE_AVX2
// The AVX2 forms of findSpecialOrNonAscii for the classes below, 32 bytes a
// step, for runs of any length.
const char* findTextSpecialAvx2(const char* p, const char* end);
const char* findAttributeSpecialAvx2(const char* p, const char* end);
const char* findCharsSpecialAvx2(const char* p, const char* end, char stop);
// The AVX2 form of findTextStopWords below.
unsigned findTextStopWordsAvx2(const char* p, uint64_t* words);
// The AVX2 forms of the skipChecked* scans at the end.
const char* skipCheckedTextAvx2(const char* p, const char* end);
const char* skipCheckedAttributeValueAvx2(const char* p, const char* end);
const char* skipCheckedCharsAvx2(const char* p, const char* end, char stop);
// The skipChecked* scans at the AVX-512 level, 64 bytes a step. (The find*
// scans and the bitmap below stay at AVX2 there: with their few operations
// a byte, they go no faster in 64-byte steps, and read input that has just
// come from memory more slowly.)
const char* skipCheckedTextAvx512(const char* p, const char* end);
const char* skipCheckedAttributeValueAvx512(const char* p, const char* end);
const char* skipCheckedCharsAvx512(const char* p, const char* end, char stop);
#endif

// Each class of bytes below names its ASCII bytes three times: one at a time
// (special), 16 at a time (hits: the high bit set in the lanes of special
// bytes and of bytes >= 0x80, and clear in the others) and, where the CPU
// has AVX2, 32 at a time (findWide).

// The bytes that stop the scan of character data: < & ] CR, and controls
// other than tab and LF.
struct TextBytes {
  static constexpr bool special(unsigned char b) { return hasClass(b, kTextSpecial); }
#if OSTREL_USE_SSE2
  static __m128i hits(__m128i v) {
    // Signed compare: bytes >= 0x80 are negative and count as below space.
    const __m128i low = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                         _mm_cmplt_epi8(v, _mm_set1_epi8(' ')));
    return _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                                                       _mm_cmpeq_epi8(v, _mm_set1_epi8(']')))));
  }
#endif
#if OSTREL_USE_AVX2
  static const char* findWide(const char* p, const char* end) {
    return findTextSpecialAvx2(p, end);
  }
#endif
};

// The bytes that need work inside an attribute value: < & either quote,
// and every control, tab LF CR included.
struct AttributeBytes {
  static constexpr bool special(unsigned char b) { return hasClass(b, kAttSpecial); }
#if OSTREL_USE_SSE2
  static __m128i hits(__m128i v) {
    // The high bit of v - ' ', saturated, is set for the bytes below space
    // and for those >= 0x80 (negative as signed bytes): the other bits of
    // these lanes do not count.
    const __m128i low = _mm_subs_epi8(v, _mm_set1_epi8(' '));
    // '&' and '\'' differ in their lowest bit alone: one compare finds both.
    static_assert(('&' | 1) == '\'');
    const __m128i ampersandOrApostrophe =
        _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(~1)), _mm_set1_epi8('&'));
    return _mm_or_si128(
        _mm_or_si128(low, ampersandOrApostrophe),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
  }
#endif
#if OSTREL_USE_AVX2
  static const char* findWide(const char* p, const char* end) {
    return findAttributeSpecialAvx2(p, end);
  }
#endif
};

// The bytes that stop the scan of a comment or processing instruction:
// `stop`, and controls other than tab, LF and CR.
struct CharsBytes {
  char stop;
  bool special(unsigned char b) const {
    return b == static_cast<unsigned char>(stop) || (b < 0x20 && !isSpace(b));
  }
#if OSTREL_USE_SSE2
  __m128i hits(__m128i v) const {
    const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    const __m128i low = _mm_andnot_si128(space, _mm_cmplt_epi8(v, _mm_set1_epi8(' ')));
    return _mm_or_si128(low, _mm_cmpeq_epi8(v, _mm_set1_epi8(stop)));
  }
#endif
#if OSTREL_USE_AVX2
  const char* findWide(const char* p, const char* end) const {
    return findCharsSpecialAvx2(p, end, stop);
  }
#endif
};

#if OSTREL_USE_SSE2
// Bit i set when byte i of the 16 at p is special for Bytes or not ASCII.
template <class Bytes>
int hitsIn16(const char* p, const Bytes& bytes) {
  return _mm_movemask_epi8(bytes.hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}
#endif

// The first byte of [p, end) that is special for Bytes or not ASCII, at the
// baseline level.
template <class Bytes>
const char* findSpecialOrNonAscii(const char* p, const char* end, const Bytes& bytes) {
#if OSTREL_USE_SSE2
  while (end - p >= 16) {
    if (const int mask = hitsIn16(p, bytes)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (b >= 0x80 || bytes.special(b)) return p;
  }
  return end;
}

// Checks characters one by one from p, a character boundary: the first
// special byte, or the first byte of no legal character, or end. With a
// limit, also stops before the limit-th ASCII byte in a row, where a bulk
// scan does better.
template <class Bytes>
const char* findCheckedOneByOne(const char* p, const char* end, const Bytes& bytes,
                                int asciiLimit = INT_MAX) {
  int ascii = 0;
  while (p < end) {
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x80) {
      if (bytes.special(b) || ++ascii == asciiLimit) return p;
      ++p;
      continue;
    }
    ascii = 0;
    if (const char* q = skipCommonMultiByte(p, end); q != p) {
      p = q;
      continue;
    }
    const Utf8Char u = decodeUtf8(p, end);
    if (u.status != Utf8Status::Ok || !isXmlChar(u.codePoint)) return p;
    p += u.length;
  }
  return end;
}

// Runs of ASCII go by in bulk, the characters of other scripts and the short
// ASCII runs between them (spaces, punctuation) one by one.
template <class Bytes>
const char* findCheckedBaseline(const char* p, const char* end, const Bytes& bytes) {
  constexpr int kAsciiRunForBulkScan = 16;
  for (;;) {
    p = findSpecialOrNonAscii(p, end, bytes);
    if (p == end || static_cast<unsigned char>(*p) < 0x80) return p;
    p = findCheckedOneByOne(p, end, bytes, kAsciiRunForBulkScan);
    if (p == end) return p;
    const auto b = static_cast<unsigned char>(*p);
    if (b >= 0x80 || bytes.special(b)) return p;
  }
}

// findSpecialOrNonAscii at the vector level in use. Most runs are short
// (indentation, the words between two references, attribute values) and end
// in their first 16 bytes, which cost the same at every level; only a longer
// run asks for the level and the call of the wide form. The first 16 bytes
// are tested inline where the scan is called, the rest in a call of its own.
#if OSTREL_USE_AVX2
template <class Bytes>
[[gnu::noinline]] const char* findAtLevelPast16(const char* p, const char* end,
                                                const Bytes& bytes) {
  if (useAvx2()) return bytes.findWide(p, end);
  return findSpecialOrNonAscii(p, end, bytes);
}
#endif

template <class Bytes>
[[gnu::always_inline]] inline const char* findAtLevel(const char* p, const char* end,
                                                      const Bytes& bytes) {
#if OSTREL_USE_AVX2
  if (end - p >= 16) {
    if (const int mask = hitsIn16(p, bytes)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    return findAtLevelPast16(p + 16, end, bytes);
  }
#endif
  return findSpecialOrNonAscii(p, end, bytes);
}

// The first byte in [p, end) that ends a run of plain character data: one of
// < & ] CR, a control character other than tab and LF, or a byte >= 0x80.
inline const char* findTextSpecial(const char* p, const char* end) {
  return findAtLevel(p, end, TextBytes{});
}

// The first byte in [p, end) that needs attention inside an attribute value:
// < & either quote, tab LF CR and other controls, or a byte >= 0x80.
inline const char* findAttributeSpecial(const char* p, const char* end) {
  return findAtLevel(p, end, AttributeBytes{});
}

// The first byte in [p, end) that is `stop`, a control character other than
// tab, LF and CR, or a byte >= 0x80.
inline const char* findCharsSpecial(const char* p, const char* end, char stop) {
  return findAtLevel(p, end, CharsBytes{stop});
}

// The words of the bitmap below, of 64 bytes each.
inline constexpr size_t kTextStopWords = 8;

// Where runs of plain character data end in the 64 * kTextStopWords bytes
// from p, at the vector level in use: bit i of words[k] is set when byte
// 64 * k + i ends one, as findTextSpecial tells. Returns which words hold a
// stop: bit k set when words[k] is not 0.
unsigned findTextStopWords(const char* p, uint64_t* words);

// findTextSpecial for the content loop, which asks it for the end of one
// run of text after another in a window. A scan from the start of each run
// cannot begin before the run ahead of it has been found to end; here the
// next bytes are classified ahead, some hundreds at a time, into a bitmap,
// and the end of each run is a shift and a count of zeros away. For one
// window [..., end), which must not change meanwhile.
class TextStops {
 public:
  explicit TextStops(const char* end) : end_(end) {}

  // The first byte in [p, end) that ends a run of plain character data.
  const char* find(const char* p) {
    for (;;) {
      // Wraps around, past the bitmap, when p is before its first byte.
      const uintptr_t offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base_);
      if (offset < mapped_) {
        size_t word = offset / kWordBytes;
        uint64_t stops = words_[word] & (~uint64_t{0} << (offset % kWordBytes));
        if (stops == 0) {
          // The next word with a stop, without a walk over the empty ones.
          const unsigned later = wordsWithStops_ >> (word + 1);
          if (later != 0) {
            word += 1 + static_cast<size_t>(std::countr_zero(later));
            stops = words_[word];
          }
        }
        if (stops != 0) return base_ + word * kWordBytes + std::countr_zero(stops);
        // The run goes on past the bitmap: the next one follows it at once,
        // without the look at 16 bytes below, which is for runs that start
        // where nothing is mapped.
        p = base_ + mapped_;
        if (static_cast<size_t>(end_ - p) >= kSpan) {
          map(p);
          continue;
        }
      }
      // The last bytes of the window, too few for a bitmap, are scanned.
      if (static_cast<size_t>(end_ - p) < kSpan) return findTextSpecial(p, end_);
#if OSTREL_USE_SSE2
      // So is a short run where nothing is mapped, as between the tags of
      // records, where a bitmap would mostly cover tags.
      if (const int stops = hitsIn16(p, TextBytes{})) {
        return p + __builtin_ctz(static_cast<unsigned>(stops));
      }
#endif
      map(p);
    }
  }

 private:
  static constexpr size_t kWordBytes = 64;
  static constexpr size_t kWords = kTextStopWords;
  static constexpr size_t kSpan = kWords * kWordBytes;

  void map(const char* p) {
    wordsWithStops_ = findTextStopWords(p, words_);
    base_ = p;
    mapped_ = kSpan;
  }

  const char* const end_;
  const char* base_ = nullptr;
  size_t mapped_ = 0;  // the bytes from base_ on that words_ describes: none, or kSpan
  uint64_t words_[kWords];
  unsigned wordsWithStops_ = 0;  // bit k set when words_[k] is not 0
  static_assert(kWords < sizeof(unsigned) * CHAR_BIT);
};

// Spaces, tabs and line feeds: the indentation between the tags of most
// documents.
inline bool isIndentation(char ch) { return ch == ' ' || ch == '\n' || ch == '\t'; }

// Past the indentation at p.
inline const char* skipIndentation(const char* p, const char* end) {
#if OSTREL_USE_SSE2
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i tab = _mm_set1_epi8('\t');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, lf)),
                                     _mm_cmpeq_epi8(v, tab));
    const auto other = static_cast<unsigned>(~_mm_movemask_epi8(hit)) & 0xFFFFu;
    if (other != 0) return p + __builtin_ctz(other);
    p += 16;
  }
#endif
  while (p < end && isIndentation(*p)) ++p;
  return p;
}

// The same scans from a character boundary p on, passing over legal
// non-ASCII characters as well, at the vector level in use: they stop only
// at a special byte, or at the first byte of no legal character, or at end.
// The scans above find ASCII runs faster; these take over at a byte >= 0x80.
const char* skipCheckedText(const char* p, const char* end);
const char* skipCheckedAttributeValue(const char* p, const char* end);
const char* skipCheckedChars(const char* p, const char* end, char stop);

}  // namespace ostrel
