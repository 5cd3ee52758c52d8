#include "encoding.h"

#include <algorithm>
#include <cstring>

#include "chars.h"
#include "counting.h"
#include "utf16.h"
#include "utf16_avx2.h"
#include "vector.h"

#if OSTREL_USE_SSE2
#include <emmintrin.h>
#endif

namespace ostrel {

namespace {

using Result = Transcoder::Result;
using Status = Transcoder::Status;

// What a signature of the first bytes tells.
enum class Pattern : uint8_t { Utf8, Utf16BE, Utf16LE, Utf32BE, Utf32LE, UnusualUcs4, Ebcdic };

// A byte order mark, or the form of "<" or "<?" that starts a document.
struct Signature {
  unsigned char bytes[4];
  size_t length;
  Pattern pattern;
  size_t bomLength;
};

// Longer signatures first: FF FE 00 00 is UTF-32, not UTF-16.
constexpr Signature kSignatures[] = {
    {{0x00, 0x00, 0xFE, 0xFF}, 4, Pattern::Utf32BE, 4},
    {{0xFF, 0xFE, 0x00, 0x00}, 4, Pattern::Utf32LE, 4},
    {{0x00, 0x00, 0xFF, 0xFE}, 4, Pattern::UnusualUcs4, 4},
    {{0xFE, 0xFF, 0x00, 0x00}, 4, Pattern::UnusualUcs4, 4},
    {{0x00, 0x00, 0x00, 0x3C}, 4, Pattern::Utf32BE, 0},
    {{0x3C, 0x00, 0x00, 0x00}, 4, Pattern::Utf32LE, 0},
    {{0x00, 0x00, 0x3C, 0x00}, 4, Pattern::UnusualUcs4, 0},
    {{0x00, 0x3C, 0x00, 0x00}, 4, Pattern::UnusualUcs4, 0},
    {{0x00, 0x3C, 0x00, 0x3F}, 4, Pattern::Utf16BE, 0},
    {{0x3C, 0x00, 0x3F, 0x00}, 4, Pattern::Utf16LE, 0},
    {{0x4C, 0x6F, 0xA7, 0x94}, 4, Pattern::Ebcdic, 0},
    {{0xEF, 0xBB, 0xBF}, 3, Pattern::Utf8, 3},
    {{0xFE, 0xFF}, 2, Pattern::Utf16BE, 2},
    {{0xFF, 0xFE}, 2, Pattern::Utf16LE, 2},
};

Detection detected(const Signature& signature) {
  Detection d;
  d.bomLength = signature.bomLength;
  switch (signature.pattern) {
    case Pattern::Utf8:
      break;
    case Pattern::Utf16BE:
      d.encoding = builtinEncoding(Encoding::Utf16BE);
      break;
    case Pattern::Utf16LE:
      d.encoding = builtinEncoding(Encoding::Utf16LE);
      break;
    case Pattern::Utf32BE:
    case Pattern::Utf32LE:
      d.encoding = builtinEncoding(signature.pattern == Pattern::Utf32BE ? Encoding::Utf32BE
                                                                         : Encoding::Utf32LE);
      break;
    case Pattern::UnusualUcs4:
      d.unsupported = true;
      break;
    case Pattern::Ebcdic:
      d.encoding = baseEbcdicEncoding();
      break;
  }
  return d;
}

constexpr size_t utf8Length(uint32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// ASCII bytes that XML markup and text are made of; a custom encoding must
// keep them as they are.
constexpr bool isMarkupByte(int b) {
  return b == 0x09 || b == 0x0A || b == 0x0D || (b >= 0x20 && b <= 0x7E);
}

// Copies the leading run of ASCII bytes of [in, in + n); returns its length.
size_t copyAscii(const unsigned char* in, size_t n, char* out) {
  size_t i = 0;
#if OSTREL_USE_SSE2
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    if (_mm_movemask_epi8(v) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
  }
#endif
  for (; i < n && in[i] < 0x80; ++i) out[i] = static_cast<char>(in[i]);
  return i;
}

// Narrows the leading run of ASCII code units among the first `units` of in
// to one byte each; returns its length in units.
template <bool BigEndian>
size_t narrowAsciiUnits(const unsigned char* in, size_t units, char* out) {
  size_t i = 0;
#if OSTREL_USE_SSE2
  const __m128i nonAsciiBits = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= units; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16));
    if constexpr (BigEndian) {
      a = _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8));
      b = _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8));
    }
    const __m128i high =
        _mm_or_si128(_mm_and_si128(a, nonAsciiBits), _mm_and_si128(b, nonAsciiBits));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, zero)) != 0xFFFF) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < units; ++i) {
    const uint32_t unit = readUtf16Unit<BigEndian>(in + 2 * i);
    if (unit >= 0x80) break;
    out[i] = static_cast<char>(unit);
  }
  return i;
}

template <bool BigEndian>
Result decodeUtf16(const unsigned char* in, size_t n, char* out, size_t capacity) {
  size_t i = 0;
  size_t o = 0;
  for (;;) {
#if OSTREL_USE_AVX2
    if (useAvx2()) {
      const Utf16Run wide = utf16ToUtf8Wide(in + i, (n - i) / 2, out + o, capacity - o, BigEndian);
      i += 2 * wide.units;
      o += wide.bytes;
    }
#endif
    const size_t run =
        narrowAsciiUnits<BigEndian>(in + i, std::min((n - i) / 2, capacity - o), out + o);
    i += 2 * run;
    o += run;
    if (n - i < 2) break;
    if (o == capacity) return {i, o, Status::Ok};
    const Utf16Char c = decodeUtf16Char<BigEndian>(in + i, (n - i) / 2);
    if (c.status == Utf16Status::Invalid) return {i, o, Status::Invalid};
    // A high surrogate at the end: the low one is still to come.
    if (c.status == Utf16Status::Incomplete) return {i, o, Status::Ok};
    if (capacity - o < utf8Length(c.codePoint)) return {i, o, Status::Ok};
    o += static_cast<size_t>(encodeUtf8(c.codePoint, out + o));
    i += 2 * c.units;
  }
  return {i, o, Status::Ok};  // when i < n, the rest of a code unit is still to come
}

template <bool BigEndian>
uint32_t readUtf32Unit(const unsigned char* p) {
  const uint32_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
  return BigEndian ? b0 << 24 | b1 << 16 | b2 << 8 | b3 : b0 | b1 << 8 | b2 << 16 | b3 << 24;
}

// Narrows the leading run of ASCII code units among the first `units` of in
// (four bytes each) to one byte each; returns its length in units.
template <bool BigEndian>
size_t narrowAsciiUtf32(const unsigned char* in, size_t units, char* out) {
  size_t i = 0;
#if OSTREL_USE_SSE2
  // Each unit read as a little-endian word: a big-endian ASCII unit has its
  // character in the top byte and zeros below.
  const __m128i nonAsciiBits =
      _mm_set1_epi32(static_cast<int>(BigEndian ? 0x80FFFFFFu : 0xFFFFFF80u));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= units; i += 16) {
    const auto* block = reinterpret_cast<const __m128i*>(in + 4 * i);
    __m128i a = _mm_loadu_si128(block);
    __m128i b = _mm_loadu_si128(block + 1);
    __m128i c = _mm_loadu_si128(block + 2);
    __m128i d = _mm_loadu_si128(block + 3);
    const __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(all, nonAsciiBits), zero)) != 0xFFFF) {
      break;
    }
    if constexpr (BigEndian) {
      a = _mm_srli_epi32(a, 24);
      b = _mm_srli_epi32(b, 24);
      c = _mm_srli_epi32(c, 24);
      d = _mm_srli_epi32(d, 24);
    }
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
  }
#endif
  for (; i < units; ++i) {
    const uint32_t unit = readUtf32Unit<BigEndian>(in + 4 * i);
    if (unit >= 0x80) break;
    out[i] = static_cast<char>(unit);
  }
  return i;
}

#if OSTREL_USE_AVX2
// Code units that the UTF-16 step may take: blocks of 16 below U+10000
// and without surrogates, narrowed to UTF-16 in the same byte order.
constexpr size_t kNarrowedUnits = 64;

// Narrows the leading blocks of 16 units of in (`units` of them) that lie
// below U+10000 and hold no surrogate into out (kNarrowedUnits units at
// most); returns the number of units narrowed.
template <bool BigEndian>
size_t narrowBmpBlocks(const unsigned char* in, size_t units, unsigned char* out) {
  // Each unit read as a little-endian word. A big-endian unit below U+10000
  // has zeros in the lower half and its UTF-16 form, bytes swapped as read,
  // in the upper one.
  const __m128i beyondBmp = _mm_set1_epi32(BigEndian ? 0x0000FFFF : static_cast<int>(0xFFFF0000u));
  const __m128i surrogateBits = _mm_set1_epi32(BigEndian ? 0x00F8 : 0xF800);
  const __m128i surrogate = _mm_set1_epi32(BigEndian ? 0x00D8 : 0xD800);
  const __m128i zero = _mm_setzero_si128();
  const size_t limit = std::min(units, kNarrowedUnits);
  size_t done = 0;
  for (; done + 16 <= limit; done += 16) {
    __m128i utf16[4];
    __m128i beyond = zero;
    __m128i surrogates = zero;
    for (int k = 0; k < 4; ++k) {
      const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * done) + k);
      beyond = _mm_or_si128(beyond, _mm_and_si128(word, beyondBmp));
      utf16[k] = BigEndian ? _mm_srli_epi32(word, 16) : word;
      surrogates = _mm_or_si128(surrogates,
                                _mm_cmpeq_epi32(_mm_and_si128(utf16[k], surrogateBits), surrogate));
    }
    const bool allBmp = _mm_movemask_epi8(_mm_cmpeq_epi32(beyond, zero)) == 0xFFFF;
    if (!allBmp || _mm_movemask_epi8(surrogates) != 0) break;
    // Signed saturation keeps only values below 0x8000: sign-extend the
    // lower half first, which the packing then keeps whole.
    for (int k = 0; k < 4; k += 2) {
      const __m128i a = _mm_srai_epi32(_mm_slli_epi32(utf16[k], 16), 16);
      const __m128i b = _mm_srai_epi32(_mm_slli_epi32(utf16[k + 1], 16), 16);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * done) + k / 2, _mm_packs_epi32(a, b));
    }
  }
  return done;
}

// The leading blocks of units below U+10000, through the UTF-16 step.
template <bool BigEndian>
Utf16Run utf32ToUtf8Avx2(const unsigned char* in, size_t units, char* out, size_t capacity) {
  Utf16Run total{0, 0};
  unsigned char narrowed[2 * kNarrowedUnits];
  for (;;) {
    const size_t eligible =
        narrowBmpBlocks<BigEndian>(in + 4 * total.units, units - total.units, narrowed);
    if (eligible == 0) break;
    const Utf16Run run =
        utf16ToUtf8Wide(narrowed, eligible, out + total.bytes, capacity - total.bytes, BigEndian);
    total.units += run.units;
    total.bytes += run.bytes;
    if (run.units < eligible) break;  // the output room is full
  }
  return total;
}
#endif

// Each code unit is one character; surrogates and values above U+10FFFF
// are no characters.
template <bool BigEndian>
Result decodeUtf32(const unsigned char* in, size_t n, char* out, size_t capacity) {
  size_t i = 0;
  size_t o = 0;
  for (;;) {
#if OSTREL_USE_AVX2
    if (useAvx2()) {
      const Utf16Run wide = utf32ToUtf8Avx2<BigEndian>(in + i, (n - i) / 4, out + o, capacity - o);
      i += 4 * wide.units;
      o += wide.bytes;
    }
#endif
    const size_t run =
        narrowAsciiUtf32<BigEndian>(in + i, std::min((n - i) / 4, capacity - o), out + o);
    i += 4 * run;
    o += run;
    if (o == capacity) break;
    // One character at a time up to two ASCII ones in a row: text in other
    // scripts has single blanks and marks between its words.
    for (; n - i >= 4; i += 4) {
      const uint32_t c = readUtf32Unit<BigEndian>(in + i);
      if (c < 0x80 && (n - i < 8 || readUtf32Unit<BigEndian>(in + i + 4) < 0x80)) break;
      if (!isScalarValue(c)) return {i, o, Status::Invalid};
      if (capacity - o < utf8Length(c)) return {i, o, Status::Ok};
      o += static_cast<size_t>(encodeUtf8(c, out + o));
    }
    if (n - i < 4) break;
  }
  return {i, o, Status::Ok};  // when i < n, the rest of a code unit is still to come
}

Result decodeUtf8Input(const unsigned char* in, size_t n, char* out, size_t capacity) {
  size_t i = 0;
  size_t o = 0;
  for (;;) {
    const size_t run = copyAscii(in + i, std::min(n - i, capacity - o), out + o);
    i += run;
    o += run;
    if (i == n || o == capacity) break;
    const auto* s = reinterpret_cast<const char*>(in);
    const Utf8Char c = decodeUtf8(s + i, s + n);
    if (c.status == Utf8Status::Incomplete) break;  // the rest is still to come
    if (c.status == Utf8Status::Invalid) return {i, o, Status::Invalid};
    const auto length = static_cast<size_t>(c.length);
    if (capacity - o < length) break;
    std::memcpy(out + o, in + i, length);
    i += length;
    o += length;
  }
  return {i, o, Status::Ok};
}

Result decodeLatin1(const unsigned char* in, size_t n, char* out, size_t capacity) {
  size_t i = 0;
  size_t o = 0;
  for (;;) {
    const size_t run = copyAscii(in + i, std::min(n - i, capacity - o), out + o);
    i += run;
    o += run;
    if (i == n || capacity - o < 2) break;
    out[o] = static_cast<char>(0xC0 | (in[i] >> 6));
    out[o + 1] = static_cast<char>(0x80 | (in[i] & 0x3F));
    o += 2;
    ++i;
  }
  return {i, o, Status::Ok};
}

// Input bytes that the single-byte decoder takes as one block.
constexpr size_t kSingleByteBlock = 16;
// Output room for a block: three bytes per entry at most, and the whole
// entry stored for the last one.
constexpr size_t kSingleByteBlockRoom = 3 * kSingleByteBlock + 1;

// Whether the block of kSingleByteBlock bytes at p is all ASCII.
bool isAsciiBlock(const unsigned char* p) {
#if OSTREL_USE_SSE2
  return _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) == 0;
#else
  uint64_t words[2];
  std::memcpy(words, p, sizeof words);
  return ((words[0] | words[1]) & 0x8080808080808080) == 0;
#endif
}

Result decodeSingleByte(const SingleByteTable& table, const unsigned char* in, size_t n, char* out,
                        size_t capacity) {
  size_t i = 0;
  size_t o = 0;
  // Whole blocks: each entry is stored whole, its length byte too, which the
  // next entry overwrites, so the loop has no branch per byte. A block with
  // a byte that is no character is left to the loop below, which stops there.
  while (n - i >= kSingleByteBlock && capacity - o >= kSingleByteBlockRoom) {
    if (table.asciiIdentity && isAsciiBlock(in + i)) {
      std::memcpy(out + o, in + i, kSingleByteBlock);
      i += kSingleByteBlock;
      o += kSingleByteBlock;
      continue;
    }
    size_t end = o;
    unsigned shortest = 1;  // 0 when a byte is no character
    for (size_t k = 0; k < kSingleByteBlock; ++k) {
      const SingleByteTable::Entry& entry = table.entries[in[i + k]];
      std::memcpy(out + end, &entry, sizeof entry);
      end += entry.length;
      shortest = std::min<unsigned>(shortest, entry.length);
    }
    if (shortest == 0) break;
    i += kSingleByteBlock;
    o = end;
  }
  for (;;) {
    if (table.asciiIdentity) {
      const size_t run = copyAscii(in + i, std::min(n - i, capacity - o), out + o);
      i += run;
      o += run;
    }
    // Each entry is copied whole, its length byte too, and then overwritten.
    for (; i < n && capacity - o >= sizeof(SingleByteTable::Entry); ++i) {
      if (in[i] < 0x80 && table.asciiIdentity) break;
      const SingleByteTable::Entry& entry = table.entries[in[i]];
      if (entry.length == 0) return {i, o, Status::Invalid};
      std::memcpy(out + o, &entry, sizeof entry);
      o += entry.length;
    }
    if (i == n || capacity - o < sizeof(SingleByteTable::Entry)) break;
  }
  return {i, o, Status::Ok};
}

Result decodeAscii(const unsigned char* in, size_t n, char* out, size_t capacity) {
  const size_t limit = std::min(n, capacity);
  const size_t run = copyAscii(in, limit, out);
  return {run, run, run < limit ? Status::Invalid : Status::Ok};
}

}  // namespace

Detection detectEncoding(const unsigned char* p, size_t n, bool final) {
  // Markup in an ASCII-based encoding: every signature that starts with '<'
  // has a zero byte next.
  if (n >= 2 && p[0] == '<' && p[1] != 0) return Detection{};
  bool undecided = false;  // the bytes so far begin a longer signature
  for (const Signature& signature : kSignatures) {
    const size_t seen = std::min(n, signature.length);
    // The first byte settles most signatures without a call to memcmp.
    if (seen != 0 && (p[0] != signature.bytes[0] || std::memcmp(p, signature.bytes, seen) != 0)) {
      continue;
    }
    if (seen == signature.length) {
      if (undecided && !final) break;
      return detected(signature);
    }
    undecided = true;
  }
  Detection detection;
  detection.needMore = undecided && !final;
  // A zero byte or one that starts no UTF-8 sequence.
  detection.unreadable =
      !undecided && n > 0 && (p[0] == 0 || (p[0] >= 0x80 && p[0] < 0xC2) || p[0] > 0xF4);
  return detection;
}

Transcoder::~Transcoder() { releaseCustom(); }

void Transcoder::releaseCustom() {
  if (hasCustom_ && custom_.release != nullptr) custom_.release(custom_.data);
  hasCustom_ = false;
}

void Transcoder::setBuiltin(Encoding encoding) {
  releaseCustom();
  encoding_ = encoding;
}

bool Transcoder::setConverted(const NamedEncoding& named) {
  if (named.encoding == Encoding::SingleByte) {
    const SingleByteTable* table = singleByteTable(named);
    if (!table) return false;
    table_ = table;
  } else {
    auto converter = std::make_unique<ConverterDecoder>();
    if (!converter->open(named)) return false;
    converter_ = std::move(converter);
  }
  releaseCustom();
  encoding_ = named.encoding;
  return true;
}
bool Transcoder::setCustom(const XML_Encoding& info) {
  bool usable = true;
  bool multiByte = false;
  for (int b = 0; b < 256 && usable; ++b) {
    const int v = info.map[b];
    if (b < 0x80) {
      // Markup is read byte for byte before the encoding is known, so ASCII
      // stays itself; bytes that markup never uses may also be invalid.
      usable = v == b || (v == -1 && !isMarkupByte(b));
    } else if (v >= -4 && v <= -2) {
      usable = info.convert != nullptr;
      multiByte = true;
    } else {
      usable = v == -1 || isScalarValue(v);
    }
  }
  if (!usable) {
    if (info.release != nullptr) info.release(info.data);
    return false;
  }

  releaseCustom();
  custom_ = info;
  hasCustom_ = true;
  encoding_ = Encoding::Custom;
  customMultiByte_ = multiByte;
  customAsciiIdentity_ = true;
  for (int b = 0; b < 0x80; ++b) customAsciiIdentity_ = customAsciiIdentity_ && info.map[b] == b;

  return true;
}

Result Transcoder::decode(const unsigned char* in, size_t n, char* out, uint8_t* widths,
                          size_t capacity) {
  switch (encoding_) {
    case Encoding::Utf8:
      return decodeUtf8Input(in, n, out, capacity);
    case Encoding::Utf16LE:
      return decodeUtf16<false>(in, n, out, capacity);
    case Encoding::Utf16BE:
      return decodeUtf16<true>(in, n, out, capacity);
    case Encoding::Utf32LE:
      return decodeUtf32<false>(in, n, out, capacity);
    case Encoding::Utf32BE:
      return decodeUtf32<true>(in, n, out, capacity);
    case Encoding::Latin1:
      return decodeLatin1(in, n, out, capacity);
    case Encoding::Ascii:
      return decodeAscii(in, n, out, capacity);
    case Encoding::SingleByte:
      return decodeSingleByte(*table_, in, n, out, capacity);
    case Encoding::MultiByte:
      return converter_->decode(in, n, out, widths, capacity);
    case Encoding::Custom:
      return decodeCustom(in, n, out, widths, capacity);
  }
  return {0, 0, Status::Invalid};
}

Result Transcoder::decodeCustom(const unsigned char* in, size_t n, char* out, uint8_t* widths,
                                size_t capacity) const {
  size_t i = 0;
  size_t o = 0;
  for (;;) {
    if (customAsciiIdentity_) {
      const size_t run = copyAscii(in + i, std::min(n - i, capacity - o), out + o);
      if (widths) std::memset(widths + o, 1, run);
      i += run;
      o += run;
    }
    if (i == n || o == capacity) break;
    int c = custom_.map[in[i]];
    size_t width = 1;
    if (c < 0) {
      if (c == -1) return {i, o, Status::Invalid};
      width = static_cast<size_t>(-c);
      if (n - i < width) break;  // the rest of the sequence is still to come
      c = custom_.convert(custom_.data, reinterpret_cast<const char*>(in + i));
      if (!isScalarValue(c)) return {i, o, Status::Invalid};
    }
    const auto scalar = static_cast<uint32_t>(c);
    const size_t length = utf8Length(scalar);
    if (capacity - o < length) break;
    encodeUtf8(scalar, out + o);
    if (widths) {
      widths[o] = static_cast<uint8_t>(width);
      std::memset(widths + o + 1, 0, length - 1);
    }
    o += length;
    i += width;
  }
  return {i, o, Status::Ok};
}

uint64_t Transcoder::inputLength(const char* p, size_t n) const {
  switch (encoding_) {
    case Encoding::Utf8:
      return n;
    case Encoding::Utf16LE:
    case Encoding::Utf16BE:
      return 2 * countUtf16Units(p, n);
    case Encoding::Utf32LE:
    case Encoding::Utf32BE:
      return 4 * countCharacters(p, n);
    case Encoding::Latin1:
    case Encoding::Ascii:
    case Encoding::SingleByte:
    case Encoding::Custom:
      return countCharacters(p, n);
    case Encoding::MultiByte:
      break;
  }
  return n;
}

}  // namespace ostrel
