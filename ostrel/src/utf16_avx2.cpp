// UTF-16 to UTF-8 with AVX2, 16 code units a step. Blocks of ASCII are
// narrowed; other blocks without surrogates are widened: every unit is
// spread to the three bytes its longest form needs (last, middle or lead
// of two, lead of three), and a table indexed by the lengths of four units
// picks the bytes that each unit's own form has. Surrogates are left to the
// scalar decoder, which pairs them and finds the unpaired ones.
#include "utf16_avx2.h"

#include <immintrin.h>

#include <array>
#include <cstdint>

#include "chars.h"
#include "utf16.h"

#if OSTREL_USE_AVX2

namespace ostrel {

namespace {

// For four units of UTF-8 lengths given by two bits each (00: one byte, 01:
// two, 11: three), the order in which to take their bytes from four 32-bit
// lanes holding [last, middle or lead of two, lead of three, unused] each.
struct PackTable {
  std::array<std::array<uint8_t, 16>, 256> shuffle{};
  std::array<uint8_t, 256> length{};
};

constexpr PackTable makePackTable() {
  PackTable t;
  for (int index = 0; index < 256; ++index) {
    int n = 0;
    for (int unit = 0; unit < 4; ++unit) {
      const int code = (index >> (2 * unit)) & 3;
      const int bytes = code == 0 ? 1 : code == 1 ? 2 : 3;  // 10 never occurs
      for (int k = bytes - 1; k >= 0; --k)
        t.shuffle[index][n++] = static_cast<uint8_t>(4 * unit + k);
    }
    for (int k = n; k < 16; ++k) t.shuffle[index][k] = 0x80;  // zero
    t.length[index] = static_cast<uint8_t>(n);
  }
  return t;
}

constexpr PackTable kPackTable = makePackTable();

constexpr size_t kUnitsPerBlock = 16;
// Output room a block may touch: 48 bytes and the 16 of the last store.
constexpr size_t kRoomPerBlock = 64;

OSTREL_AVX2 __m256i splat16(uint16_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }

OSTREL_AVX2 __m128i packShuffle(uint32_t index) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPackTable.shuffle[index].data()));
}

template <bool BigEndian>
OSTREL_AVX2 Utf16Run transcode(const unsigned char* in, size_t units, char* out, size_t capacity) {
  const __m256i swapBytes = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                             1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i zero = _mm256_setzero_si256();
  size_t i = 0;
  size_t o = 0;
  while (units - i >= kUnitsPerBlock && capacity - o >= kRoomPerBlock) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i));
    if constexpr (BigEndian) v = _mm256_shuffle_epi8(v, swapBytes);
    const __m256i oneByte = _mm256_cmpeq_epi16(_mm256_and_si256(v, splat16(0xFF80)), zero);
    if (static_cast<uint32_t>(_mm256_movemask_epi8(oneByte)) == 0xFFFFFFFF) {
      const __m128i narrow =
          _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), narrow);
      i += kUnitsPerBlock;
      o += kUnitsPerBlock;
      continue;
    }
    const __m256i surrogate =
        _mm256_cmpeq_epi16(_mm256_and_si256(v, splat16(0xF800)), splat16(0xD800));
    if (!_mm256_testz_si256(surrogate, surrogate)) {
      // What is no pair is left to the caller to report.
      if (!transcodeOneByOne<BigEndian>(in, units, i, i + kUnitsPerBlock, out, o)) return {i, o};
      continue;
    }
    const __m256i upToTwo = _mm256_cmpeq_epi16(_mm256_and_si256(v, splat16(0xF800)), zero);
    const __m256i twoBytes = _mm256_andnot_si256(oneByte, upToTwo);
    // Per unit u: low byte 0x80 | u & 0x3F, high byte 0x80 | (u >> 6) & 0x3F,
    // 0xC0 | u >> 6 for two bytes; the unit itself when it is ASCII.
    __m256i lowPair = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(v, splat16(0x003F)),
                        _mm256_and_si256(_mm256_slli_epi16(v, 2), splat16(0x3F00))),
        _mm256_or_si256(splat16(0x8080), _mm256_and_si256(twoBytes, splat16(0x4000))));
    lowPair = _mm256_blendv_epi8(lowPair, v, oneByte);
    const __m256i lead3 = _mm256_or_si256(_mm256_srli_epi16(v, 12), splat16(0x00E0));
    // Lanes of four units: units 0-3 and 8-11 in `first`, 4-7 and 12-15 in `second`.
    const __m256i first = _mm256_unpacklo_epi16(lowPair, lead3);
    const __m256i second = _mm256_unpackhi_epi16(lowPair, lead3);
    const auto atLeastTwo = ~static_cast<uint32_t>(_mm256_movemask_epi8(oneByte));
    const auto three = ~static_cast<uint32_t>(_mm256_movemask_epi8(upToTwo));
    const uint32_t lengths = (atLeastTwo & 0x55555555u) | (three & 0xAAAAAAAAu);
    const uint32_t g0 = lengths & 0xFF, g1 = (lengths >> 8) & 0xFF;
    const uint32_t g2 = (lengths >> 16) & 0xFF, g3 = lengths >> 24;
    const __m256i packedFirst = _mm256_shuffle_epi8(
        first,
        _mm256_inserti128_si256(_mm256_castsi128_si256(packShuffle(g0)), packShuffle(g2), 1));
    const __m256i packedSecond = _mm256_shuffle_epi8(
        second,
        _mm256_inserti128_si256(_mm256_castsi128_si256(packShuffle(g1)), packShuffle(g3), 1));
    const auto store = [&o, out](__m128i bytes, uint32_t group) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), bytes);
      o += kPackTable.length[group];
    };
    store(_mm256_castsi256_si128(packedFirst), g0);
    store(_mm256_castsi256_si128(packedSecond), g1);
    store(_mm256_extracti128_si256(packedFirst, 1), g2);
    store(_mm256_extracti128_si256(packedSecond, 1), g3);
    i += kUnitsPerBlock;
  }
  return {i, o};
}

}  // namespace

OSTREL_AVX2 Utf16Run utf16ToUtf8Avx2(const unsigned char* in, size_t units, char* out,
                                     size_t capacity, bool bigEndian) {
  return bigEndian ? transcode<true>(in, units, out, capacity)
                   : transcode<false>(in, units, out, capacity);
}

}  // namespace ostrel

#endif
