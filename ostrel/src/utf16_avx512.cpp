// UTF-16 to UTF-8 with AVX-512, 32 code units a step. Blocks of ASCII are
// narrowed; in other blocks without surrogates, each unit is widened to a
// 32-bit lane that holds its UTF-8 form, lead byte first, and a byte
// compress keeps the bytes of each form, which are those with the high bit
// set and the first of every lane. Surrogates are left to the scalar
// decoder, which pairs them and finds the unpaired ones.
#include <cstdint>

#include "utf16.h"
#include "utf16_avx2.h"
#include "vector_intrinsics.h"

#if OSTREL_USE_AVX2

namespace ostrel {

namespace {

constexpr size_t kUnitsPerBlock = 32;
// Output room a block may touch: two stores of 64 bytes, the second after
// the at most 48 bytes of the first half.
constexpr size_t kRoomPerBlock = 128;
// The first byte of every 32-bit lane, which each form keeps.
constexpr uint64_t kFirstOfEachLane = 0x1111111111111111;

// Truth tables of _mm512_ternarylogic_epi32 for its operands a, b and c.
constexpr int kAAndBOrC = 0xEA;  // (a & b) | c
constexpr int kAOrBOrC = 0xFE;

OSTREL_AVX512 __m512i splat32(uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); }

// In each 32-bit lane, the continuation byte of the low six bits of u.
OSTREL_AVX512 __m512i continuation(__m512i u) {
  return _mm512_ternarylogic_epi32(u, splat32(0x3F), splat32(0x80), kAAndBOrC);
}

// The UTF-8 of 16 units below U+10000 that are no surrogates, one in each
// 32-bit lane of u, written at out; returns its length.
OSTREL_AVX512 size_t encodeLanes(__m512i u, __mmask16 ascii, __mmask16 threeBytes, char* out) {
  const __m512i last = continuation(u);
  const __m512i above6 = _mm512_srli_epi32(u, 6);
  const __m512i twoBytes =
      _mm512_or_si512(_mm512_or_si512(above6, splat32(0xC0)), _mm512_slli_epi32(last, 8));
  const __m512i three = _mm512_ternarylogic_epi32(
      _mm512_or_si512(_mm512_srli_epi32(u, 12), splat32(0xE0)),
      _mm512_slli_epi32(continuation(above6), 8), _mm512_slli_epi32(last, 16), kAOrBOrC);
  const __m512i forms =
      _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(twoBytes, threeBytes, three), ascii, u);
  const __mmask64 keep = _mm512_movepi8_mask(forms) | kFirstOfEachLane;
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, forms));
  return static_cast<size_t>(__builtin_popcountll(keep));
}

template <bool BigEndian>
OSTREL_AVX512 Utf16Run transcode(const unsigned char* in, size_t units, char* out,
                                 size_t capacity) {
  const __m512i swapBytes =
      _mm512_broadcast_i32x4(_mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
  size_t i = 0;
  size_t o = 0;
  while (units - i >= kUnitsPerBlock && capacity - o >= kRoomPerBlock) {
    __m512i v = _mm512_loadu_si512(in + 2 * i);
    if constexpr (BigEndian) v = _mm512_shuffle_epi8(v, swapBytes);
    const __mmask32 ascii = _mm512_testn_epi16_mask(v, _mm512_set1_epi16(-0x80));
    if (ascii == ~__mmask32{0}) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), _mm512_cvtepi16_epi8(v));
      i += kUnitsPerBlock;
      o += kUnitsPerBlock;
      continue;
    }
    const __mmask32 surrogate =
        _mm512_cmpeq_epi16_mask(_mm512_and_si512(v, _mm512_set1_epi16(static_cast<short>(0xF800))),
                                _mm512_set1_epi16(static_cast<short>(0xD800)));
    if (surrogate != 0) {
      // What is no pair is left to the caller to report.
      if (!transcodeOneByOne<BigEndian>(in, units, i, i + kUnitsPerBlock, out, o)) return {i, o};
      continue;
    }
    const __mmask32 threeBytes =
        _mm512_cmpge_epu16_mask(v, _mm512_set1_epi16(static_cast<short>(0x800)));
    o += encodeLanes(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(v)),
                     static_cast<__mmask16>(ascii), static_cast<__mmask16>(threeBytes), out + o);
    o += encodeLanes(_mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(v, 1)),
                     static_cast<__mmask16>(ascii >> 16), static_cast<__mmask16>(threeBytes >> 16),
                     out + o);
    i += kUnitsPerBlock;
  }
  return {i, o};
}

}  // namespace

OSTREL_AVX512 Utf16Run utf16ToUtf8Avx512(const unsigned char* in, size_t units, char* out,
                                         size_t capacity, bool bigEndian) {
  return bigEndian ? transcode<true>(in, units, out, capacity)
                   : transcode<false>(in, units, out, capacity);
}

}  // namespace ostrel

#endif
