#include "position.h"

#include "encoding.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel {

namespace {

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Bits set in a 16-bit mask (the baseline x86-64 has no popcnt instruction).
unsigned bitCount(unsigned v) {
  v = v - ((v >> 1) & 0x5555u);
  v = (v & 0x3333u) + ((v >> 2) & 0x3333u);
  v = (v + (v >> 4)) & 0x0F0Fu;
  return (v + (v >> 8)) & 0x1Fu;
}

void advanceScalar(TextPosition& pos, const unsigned char* p, const unsigned char* end) {
  for (; p < end; ++p) {
    const unsigned char b = *p;
    if (b == '\n') {
      if (pos.afterCR) {
        pos.afterCR = false;
      } else {
        ++pos.line;
        pos.column = 1;
      }
    } else if (b == '\r') {
      ++pos.line;
      pos.column = 1;
      pos.afterCR = true;
    } else if (!isContinuation(b)) {
      ++pos.column;
      pos.afterCR = false;
    }
  }
}

}  // namespace

void advancePosition(TextPosition& pos, const char* begin, const char* end,
                     const Transcoder* transcoder) {
  if (begin >= end) return;
  pos.inputOffset += transcoder ? transcoder->inputLength(begin, static_cast<size_t>(end - begin))
                                : static_cast<uint64_t>(end - begin);
  const auto* p = reinterpret_cast<const unsigned char*>(begin);
  const auto* e = reinterpret_cast<const unsigned char*>(end);
#if defined(__SSE2__)
  // Blocks of 16 bytes without CR: count line feeds and characters in bulk.
  if (pos.afterCR) {
    advanceScalar(pos, p, p + 1);
    ++p;
  }
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i contLimit = _mm_set1_epi8(static_cast<char>(0xC0));
  while (e - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned crMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
    if (crMask != 0) {
      advanceScalar(pos, p, p + 16);
      p += 16;
      continue;
    }
    const unsigned lfMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    // Continuation bytes 0x80..0xBF are the signed values below -64.
    const unsigned contMask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, contLimit)));
    if (lfMask == 0) {
      pos.column += 16 - static_cast<unsigned>(bitCount(contMask));
    } else {
      pos.line += static_cast<unsigned>(bitCount(lfMask));
      const int last = 31 - __builtin_clz(lfMask);
      const unsigned after = 0xFFFFu & ~((2u << last) - 1);
      pos.column = 1 + static_cast<unsigned>(bitCount(after)) -
                   static_cast<unsigned>(bitCount(contMask & after));
    }
    pos.afterCR = false;
    p += 16;
  }
#endif
  advanceScalar(pos, p, e);
}

}  // namespace ostrel
