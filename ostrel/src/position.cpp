#include "position.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "counting.h"
#include "vector.h"

#if OSTREL_USE_SSE2
#include <emmintrin.h>
#endif
#if OSTREL_USE_AVX2
#include <immintrin.h>
#endif

namespace ostrel {

namespace {

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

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

#if OSTREL_USE_AVX2
// Line feeds in the whole blocks of 128 bytes at the start of [p, end), and
// whether a CR is among them; p moves past the blocks.
OSTREL_AVX2 uint64_t countLineFeedsAvx2(const unsigned char*& p, const unsigned char* end,
                                        bool& sawCR) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i zero = _mm256_setzero_si256();
  const unsigned char* q = p;  // a local, so that the loop keeps it in a register
  __m256i anyCR = zero;
  uint64_t feeds = 0;
  while (end - q >= 128) {
    // Byte lanes count up to 255 line feeds each: four per block, so 63 blocks.
    const size_t blocks = std::min<size_t>(static_cast<size_t>(end - q) / 128, 63);
    __m256i counts = zero;
    for (const unsigned char* last = q + 128 * blocks; q != last; q += 128) {
      const auto* at = reinterpret_cast<const __m256i*>(q);
      const __m256i v0 = _mm256_loadu_si256(at), v1 = _mm256_loadu_si256(at + 1),
                    v2 = _mm256_loadu_si256(at + 2), v3 = _mm256_loadu_si256(at + 3);
      const __m256i feeds01 = _mm256_add_epi8(_mm256_cmpeq_epi8(v0, lf), _mm256_cmpeq_epi8(v1, lf));
      const __m256i feeds23 = _mm256_add_epi8(_mm256_cmpeq_epi8(v2, lf), _mm256_cmpeq_epi8(v3, lf));
      counts = _mm256_sub_epi8(counts, _mm256_add_epi8(feeds01, feeds23));
      const __m256i cr01 = _mm256_or_si256(_mm256_cmpeq_epi8(v0, cr), _mm256_cmpeq_epi8(v1, cr));
      const __m256i cr23 = _mm256_or_si256(_mm256_cmpeq_epi8(v2, cr), _mm256_cmpeq_epi8(v3, cr));
      anyCR = _mm256_or_si256(anyCR, _mm256_or_si256(cr01, cr23));
    }
    feeds += sumByteLanes(counts);
  }
  p = q;
  sawCR = _mm256_movemask_epi8(anyCR) != 0;
  return feeds;
}
#endif

// Line feeds in [p, end), and whether a CR is among the bytes.
uint64_t countLineFeeds(const unsigned char* p, const unsigned char* end, bool& sawCR) {
  uint64_t feeds = 0;
  sawCR = false;
#if OSTREL_USE_AVX2
  if (useAvx2()) feeds = countLineFeedsAvx2(p, end, sawCR);
#endif
#if OSTREL_USE_SSE2
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i zero = _mm_setzero_si128();
  __m128i anyCR = zero;
  const auto load = [](const unsigned char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  while (end - p >= 16) {
    // Byte lanes count up to 255 line feeds each: four per block of 64
    // bytes, one per block of 16, so 63 blocks of 64 at a time.
    const size_t blocks = std::min<size_t>(static_cast<size_t>(end - p) / 64, 63);
    __m128i counts = zero;
    for (const unsigned char* last = p + 64 * blocks; p != last; p += 64) {
      const __m128i v0 = load(p), v1 = load(p + 16), v2 = load(p + 32), v3 = load(p + 48);
      counts = _mm_sub_epi8(
          counts, _mm_add_epi8(_mm_add_epi8(_mm_cmpeq_epi8(v0, lf), _mm_cmpeq_epi8(v1, lf)),
                               _mm_add_epi8(_mm_cmpeq_epi8(v2, lf), _mm_cmpeq_epi8(v3, lf))));
      anyCR = _mm_or_si128(
          anyCR, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v0, cr), _mm_cmpeq_epi8(v1, cr)),
                              _mm_or_si128(_mm_cmpeq_epi8(v2, cr), _mm_cmpeq_epi8(v3, cr))));
    }
    if (blocks < 63) {
      // The last few blocks of 16, fewer than four.
      for (; end - p >= 16; p += 16) {
        const __m128i v = load(p);
        counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(v, lf));
        anyCR = _mm_or_si128(anyCR, _mm_cmpeq_epi8(v, cr));
      }
    }
    const __m128i sums = _mm_sad_epu8(counts, zero);
    feeds += static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
  sawCR = sawCR || _mm_movemask_epi8(anyCR) != 0;
#endif
  for (; p < end; ++p) {
    feeds += *p == '\n' ? 1 : 0;
    sawCR = sawCR || *p == '\r';
  }
  return feeds;
}

// The last line feed of [begin, end), null when there is none, and the
// characters after it (all of them without one).
struct LastLine {
  const unsigned char* feed;
  uint64_t characters;
};

#if OSTREL_USE_AVX2
// The same over the whole blocks of 32 bytes at the end of [begin, end),
// walked back from the end until one holds a line feed: the last line of a
// window is mostly short, so this mostly takes one block. end moves back
// past the blocks without one.
OSTREL_AVX2 LastLine lastLineAvx2(const unsigned char* begin, const unsigned char*& end) {
  constexpr int kBlock = 32;
  const __m256i lf = _mm256_set1_epi8('\n');
  // Continuation bytes, 0x80 to 0xBF, are the bytes below -64 as signed bytes.
  const __m256i continuationBound = _mm256_set1_epi8(-64);
  const unsigned char* e = end;  // a local, so that the loop keeps it in a register
  uint64_t characters = 0;
  for (; e - begin >= kBlock; e -= kBlock) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e - kBlock));
    const auto feeds = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
    const auto starts =
        ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(continuationBound, v)));
    if (feeds != 0) {
      const int last = std::bit_width(feeds) - 1;
      // Two shifts: the one past the last bit of the block would be undefined as one.
      const uint32_t after = starts >> last >> 1;
      end = e;
      return {e - kBlock + last, characters + static_cast<uint64_t>(std::popcount(after))};
    }
    characters += static_cast<uint64_t>(std::popcount(starts));
  }
  end = e;
  return {nullptr, characters};
}
#endif

LastLine lastLine(const unsigned char* begin, const unsigned char* end) {
  uint64_t characters = 0;
#if OSTREL_USE_AVX2
  if (useAvx2()) {
    const LastLine inBlocks = lastLineAvx2(begin, end);
    if (inBlocks.feed) return inBlocks;
    characters = inBlocks.characters;
  }
#endif
  const auto* feed =
      static_cast<const unsigned char*>(memrchr(begin, '\n', static_cast<size_t>(end - begin)));
  const unsigned char* from = feed ? feed + 1 : begin;
  return {feed, characters + countCharacters(reinterpret_cast<const char*>(from),
                                             static_cast<size_t>(end - from))};
}

}  // namespace

uint64_t sumWidths(const uint8_t* widths, size_t n) {
  uint64_t sum = 0;
  size_t i = 0;
#if OSTREL_USE_SSE2
  // Each 64-bit half of a byte-lane sum of absolute differences against
  // zero adds up 8 widths.
  __m128i sums = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(widths + i));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(v, _mm_setzero_si128()));
  }
  uint64_t halves[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), sums);
  sum = halves[0] + halves[1];
#endif
  for (; i < n; ++i) sum += widths[i];
  return sum;
}

void advancePosition(TextPosition& pos, const char* begin, const char* end, uint64_t inputBytes) {
  if (begin >= end) return;
  pos.inputOffset += inputBytes;
  const auto* p = reinterpret_cast<const unsigned char*>(begin);
  const auto* e = reinterpret_cast<const unsigned char*>(end);
  // Text without CR, the usual case, is counted in bulk: line feeds, then
  // the characters after the last of them.
  while (p < e && pos.afterCR) {
    advanceScalar(pos, p, p + 1);
    ++p;
  }
  bool sawCR = false;
  const uint64_t feeds = countLineFeeds(p, e, sawCR);
  if (sawCR) {
    advanceScalar(pos, p, e);
    return;
  }
  const LastLine last = lastLine(p, e);
  if (feeds == 0) {
    pos.column += last.characters;
  } else {
    pos.line += feeds;
    pos.column = 1 + last.characters;
  }
  if (p < e) pos.afterCR = false;
}

}  // namespace ostrel
