#include "position.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "counting.h"
#include "vector.h"

#if OSTREL_USE_SSE2
#include <emmintrin.h>
#endif
#if OSTREL_USE_AVX2
#include "vector_intrinsics.h"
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
constexpr ptrdiff_t kAvx2Vector = 32;  // bytes

// The weights of the line feed counts below: a CR's, a power of two, is
// more than the line feeds that a byte lane adds up.
constexpr char kFeedWeight = 1;
constexpr char kCRWeight = 16;
static_assert((kCRWeight & (kCRWeight - 1)) == 0);

template <typename Byte>
OSTREL_AVX2 inline __m256i load(const Byte* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The weights of the 32 bytes at `at` in the line feed count below.
struct LineEndWeights {
  __m256i table;
  __m256i clamp;
  OSTREL_AVX2 __m256i operator()(const unsigned char* at) const {
    return _mm256_shuffle_epi8(table, _mm256_min_epu8(load(at), clamp));
  }
};

// Line feeds in [p, end), which holds at least 32 bytes, and whether a CR is
// among them. Each byte is weighed by a table lookup on its low four bits,
// once the bytes from 0x10 up have been clamped to 0x10, whose entry is 0: a
// line feed weighs 1, a CR 16, any other byte 0. Three operations a vector,
// where a compare for each of the two bytes and the sum and the flag they
// feed take four. A byte lane adds up the weights of 8 vectors, at most 128:
// their sum is the line feeds plus 16 for each CR, and a lane of 16 or more
// holds a CR.
OSTREL_AVX2 uint64_t countLineFeedsAvx2(const unsigned char* p, const unsigned char* end,
                                        bool& sawCR) {
  constexpr ptrdiff_t kVector = kAvx2Vector;
  constexpr ptrdiff_t kBlock = 8 * kVector;
  // The table, once for each 128-bit half: vpshufb looks up within halves.
  const __m256i weights =
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kFeedWeight, 0, 0, kCRWeight, 0, 0,  //
                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kFeedWeight, 0, 0, kCRWeight, 0, 0);
  const __m256i clamp = _mm256_set1_epi8(0x10);
  const __m256i zero = _mm256_setzero_si256();
  const LineEndWeights weigh{weights, clamp};
  const unsigned char* const blocksEnd = p + (end - p) / kBlock * kBlock;
  // The bytes after the blocks, fewer than 8 vectors, come first, so that
  // the loop over the blocks leads straight to the result (which spares the
  // copies of its sums that the compiler makes otherwise): the whole
  // vectors, then the bytes after them in the last 32 of the text, the
  // bytes before them masked off.
  __m256i rest = zero;
  const unsigned char* r = blocksEnd;
  for (; end - r >= kVector; r += kVector) rest = _mm256_add_epi8(rest, weigh(r));
  if (r != end) {
    static constexpr std::array<unsigned char, 2 * kVector> kLastBytes = [] {
      std::array<unsigned char, 2 * kVector> mask{};
      for (size_t i = kVector; i < mask.size(); ++i) mask[i] = 0xFF;
      return mask;
    }();
    const __m256i last =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLastBytes.data() + (end - r)));
    rest = _mm256_add_epi8(rest, _mm256_and_si256(weigh(end - kVector), last));
  }
  __m256i lanes = rest;                        // every block's byte lanes, or-ed: to find a CR
  __m256i sums = _mm256_sad_epu8(rest, zero);  // four 64-bit sums of the weights
  for (; p != blocksEnd; p += kBlock) {
    const __m256i w01 = _mm256_add_epi8(weigh(p), weigh(p + kVector));
    const __m256i w23 = _mm256_add_epi8(weigh(p + 2 * kVector), weigh(p + 3 * kVector));
    const __m256i w45 = _mm256_add_epi8(weigh(p + 4 * kVector), weigh(p + 5 * kVector));
    const __m256i w67 = _mm256_add_epi8(weigh(p + 6 * kVector), weigh(p + 7 * kVector));
    const __m256i block = _mm256_add_epi8(_mm256_add_epi8(w01, w23), _mm256_add_epi8(w45, w67));
    lanes = _mm256_or_si256(lanes, block);
    sums = _mm256_add_epi64(sums, _mm256_sad_epu8(block, zero));
  }
  // The bits of the CR weight and above: some are set in a lane that holds
  // a CR.
  const __m256i fromCRWeight = _mm256_set1_epi8(static_cast<char>(0x100 - kCRWeight));
  sawCR = !_mm256_testz_si256(lanes, fromCRWeight);
  return static_cast<uint64_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                               _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
}

// The same as countLineFeedsAvx2, with the weights in 64-byte vectors, for
// any length: the bytes after the last whole block of 8 vectors are read by
// masked loads, which touch no byte past the end and give zeros, of weight 0,
// in the lanes after it.
OSTREL_AVX512 uint64_t countLineFeedsAvx512(const unsigned char* p, const unsigned char* end,
                                            bool& sawCR) {
  constexpr ptrdiff_t kVector = 64;
  constexpr ptrdiff_t kBlock = 8 * kVector;
  // The table, in each 16-byte lane: the byte shuffle looks up within lanes.
  const __m512i weights = _mm512_broadcast_i32x4(
      _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kFeedWeight, 0, 0, kCRWeight, 0, 0));
  const __m512i clamp = _mm512_set1_epi8(0x10);
  const __m512i zero = _mm512_setzero_si512();
  const auto weigh = [&](__m512i v) OSTREL_AVX512 {
    return _mm512_shuffle_epi8(weights, _mm512_min_epu8(v, clamp));
  };
  const unsigned char* const blocksEnd = p + (end - p) / kBlock * kBlock;
  // The bytes after the blocks first, as in the AVX2 form.
  __m512i rest = zero;
  for (const unsigned char* r = blocksEnd; r < end; r += kVector) {
    const ptrdiff_t left = end - r;
    const __mmask64 present = left >= kVector ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    rest = _mm512_add_epi8(rest, weigh(_mm512_maskz_loadu_epi8(present, r)));
  }
  __m512i lanes = rest;
  __m512i sums = _mm512_sad_epu8(rest, zero);
  for (; p != blocksEnd; p += kBlock) {
    const auto at = [p](ptrdiff_t vector)
                        OSTREL_AVX512 { return _mm512_loadu_si512(p + vector * kVector); };
    const __m512i w01 = _mm512_add_epi8(weigh(at(0)), weigh(at(1)));
    const __m512i w23 = _mm512_add_epi8(weigh(at(2)), weigh(at(3)));
    const __m512i w45 = _mm512_add_epi8(weigh(at(4)), weigh(at(5)));
    const __m512i w67 = _mm512_add_epi8(weigh(at(6)), weigh(at(7)));
    const __m512i block = _mm512_add_epi8(_mm512_add_epi8(w01, w23), _mm512_add_epi8(w45, w67));
    lanes = _mm512_or_si512(lanes, block);
    sums = _mm512_add_epi64(sums, _mm512_sad_epu8(block, zero));
  }
  const __m512i fromCRWeight = _mm512_set1_epi8(static_cast<char>(0x100 - kCRWeight));
  sawCR = _mm512_test_epi8_mask(lanes, fromCRWeight) != 0;
  return static_cast<uint64_t>(_mm512_reduce_add_epi64(sums));
}
#endif

// Line feeds in [p, end), and whether a CR is among the bytes.
uint64_t countLineFeeds(const unsigned char* p, const unsigned char* end, bool& sawCR) {
  uint64_t feeds = 0;
  sawCR = false;
#if OSTREL_USE_AVX2
  if (useAvx512()) return countLineFeedsAvx512(p, end, sawCR);
  if (useAvx2() && end - p >= kAvx2Vector) return countLineFeedsAvx2(p, end, sawCR);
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

#if OSTREL_USE_AVX2
// The widths that the AVX2 sum takes a step, in four vectors.
constexpr size_t kWidthStep = 4 * kAvx2Vector;

// The sum of the widths [widths, widths + n), n a multiple of kWidthStep: a
// sum of absolute differences against zero adds up 8 of them in each 64-bit
// lane.
OSTREL_AVX2 uint64_t sumWidthsAvx2(const uint8_t* widths, size_t n) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i sums = zero;
  for (const uint8_t* const end = widths + n; widths != end; widths += kWidthStep) {
    __m256i step = zero;
    for (size_t at = 0; at < kWidthStep; at += kAvx2Vector) {
      step = _mm256_add_epi64(step, _mm256_sad_epu8(load(widths + at), zero));
    }
    sums = _mm256_add_epi64(sums, step);
  }
  return static_cast<uint64_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                               _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
}
#endif

}  // namespace

uint64_t sumWidths(const uint8_t* widths, size_t n) {
  uint64_t sum = 0;
  size_t i = 0;
#if OSTREL_USE_AVX2
  if (useAvx2()) {
    i = n / kWidthStep * kWidthStep;
    sum = sumWidthsAvx2(widths, i);
  }
#endif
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
  sum += halves[0] + halves[1];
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
  if (feeds != 0) {
    pos.line += feeds;
    pos.column = 1 + lastLine(p, e).characters;
  } else {
    // Text on one line, as in a document written without line breaks: its
    // characters are counted in bulk, not walked back over for a line feed.
    pos.column += countCharacters(reinterpret_cast<const char*>(p), static_cast<size_t>(e - p));
  }
  if (p < e) pos.afterCR = false;
}

}  // namespace ostrel
