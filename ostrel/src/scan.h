// Bulk scans over runs of ordinary bytes: SSE2 where available, a table
// lookup per byte otherwise.
#pragma once

#include <cstring>

#include "chars.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel {

// Past the white space (S) at p.
inline const char* skipSpace(const char* p, const char* end) {
  while (p < end && isSpace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// The first byte in [p, end) that ends a run of plain character data: one of
// < & ] CR, a control character other than tab and LF, or a byte >= 0x80.
inline const char* findTextSpecial(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i rsb = _mm_set1_epi8(']');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i space = _mm_set1_epi8(' ');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: bytes >= 0x80 are negative and count as below space.
    __m128i low = _mm_cmplt_epi8(v, space);
    low = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)), low);
    const __m128i hit = _mm_or_si128(
        low, _mm_or_si128(_mm_cmpeq_epi8(v, lt),
                          _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, rsb))));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (b >= 0x80 || hasClass(b, kTextSpecial)) return p;
  }
  return end;
}

// The first byte in [p, end) that needs attention inside an attribute value:
// < & either quote, tab LF CR and other controls, or a byte >= 0x80.
inline const char* findAttributeSpecial(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i dq = _mm_set1_epi8('"');
  const __m128i sq = _mm_set1_epi8('\'');
  const __m128i space = _mm_set1_epi8(' ');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, lt)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, amp),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, dq), _mm_cmpeq_epi8(v, sq))));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (b >= 0x80 || hasClass(b, kAttSpecial)) return p;
  }
  return end;
}

// The first byte in [p, end) that is `stop`, a control character other than
// tab, LF and CR, or a byte >= 0x80 (which the caller decodes and checks).
inline const char* findCharsSpecial(const char* p, const char* end, char stop) {
#if defined(__SSE2__)
  const __m128i st = _mm_set1_epi8(stop);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i space = _mm_set1_epi8(' ');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i low = _mm_cmplt_epi8(v, space);
    low = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab),
                                        _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))),
                           low);
    const int mask = _mm_movemask_epi8(_mm_or_si128(low, _mm_cmpeq_epi8(v, st)));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (b == static_cast<unsigned char>(stop) || b >= 0x80 || (b < 0x20 && !isSpace(b))) return p;
  }
  return end;
}

// Spaces, tabs and line feeds: the indentation between the tags of most
// documents.
inline bool isIndentation(char ch) { return ch == ' ' || ch == '\n' || ch == '\t'; }

// Past the indentation at p.
inline const char* skipIndentation(const char* p, const char* end) {
#if defined(__SSE2__)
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

}  // namespace ostrel
