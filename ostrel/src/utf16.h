// Reading UTF-16 code units and characters, shared by the transcoder's
// scalar and vector paths.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chars.h"

namespace ostrel {

template <bool BigEndian>
uint32_t readUtf16Unit(const unsigned char* p) {
  return BigEndian ? (uint32_t{p[0]} << 8) | p[1] : p[0] | (uint32_t{p[1]} << 8);
}

enum class Utf16Status { Ok, Incomplete, Invalid };

struct Utf16Char {
  Utf16Status status;
  uint32_t codePoint;
  size_t units;  // code units of the character when Ok
};

// The character at p, of which `units` code units (at least one) are there:
// a unit that is no surrogate, or a high surrogate and the low one after it.
// Invalid for a low surrogate first or a high one without a low one;
// Incomplete for a high surrogate that the input ends on.
template <bool BigEndian>
Utf16Char decodeUtf16Char(const unsigned char* p, size_t units) {
  const uint32_t c = readUtf16Unit<BigEndian>(p);
  if (c < 0xD800 || c > 0xDFFF) return {Utf16Status::Ok, c, 1};
  if (c >= 0xDC00) return {Utf16Status::Invalid, 0, 0};
  if (units < 2) return {Utf16Status::Incomplete, 0, 0};
  const uint32_t low = readUtf16Unit<BigEndian>(p + 2);
  if (low < 0xDC00 || low > 0xDFFF) return {Utf16Status::Invalid, 0, 0};
  return {Utf16Status::Ok, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00), 2};
}

// The vector steps' way through a block with a surrogate: characters one at
// a time from unit i of in (units of them) until unit blockEnd, or one unit
// past it for a pair that the block ends in, written to out at o, which has
// room for four bytes a unit. False at a unit that is no character, with i
// at it, for the caller to report.
template <bool BigEndian>
bool transcodeOneByOne(const unsigned char* in, size_t units, size_t& i, size_t blockEnd, char* out,
                       size_t& o) {
  while (i < blockEnd) {
    const Utf16Char c = decodeUtf16Char<BigEndian>(in + 2 * i, units - i);
    if (c.status != Utf16Status::Ok) return false;
    o += static_cast<size_t>(encodeUtf8(c.codePoint, out + o));
    i += c.units;
  }
  return true;
}

}  // namespace ostrel
