// Character classes of XML 1.0 (Fifth Edition) and UTF-8 decoding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ostrel {

// Classes of ASCII bytes, one bit each; bytes >= 0x80 have none of them.
enum ByteClass : uint8_t {
  kNameStart = 1,    // may start a name
  kName = 2,         // may continue a name
  kSpace = 4,        // S production: space, tab, LF, CR
  kTextSpecial = 8,  // stops a run of character data: < & ] CR, and controls
  kAttSpecial = 16,  // needs work inside an attribute value: < & quotes, tab LF CR, controls
  kPubidChar = 32,   // PubidChar production
  // The same as kNameStart and kName less the colon: the classes of a
  // name's parts in namespace mode.
  kNcNameStart = 64,
  kNcName = 128,
};

constexpr std::array<uint8_t, 256> makeByteClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) {
    t[c] |= kTextSpecial | kAttSpecial;
  }
  t['\t'] = kSpace | kAttSpecial;
  t['\n'] = kSpace | kAttSpecial | kPubidChar;
  t['\r'] = kSpace | kAttSpecial | kTextSpecial | kPubidChar;
  t[' '] = kSpace | kPubidChar;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kNameStart | kName | kPubidChar;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kNameStart | kName | kPubidChar;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kName | kPubidChar;
  t[':'] |= kNameStart | kName;
  t['_'] |= kNameStart | kName;
  t['-'] |= kName;
  t['.'] |= kName;
  for (int c = 0; c < 0x80; ++c) {
    if (c == ':') continue;
    if (t[c] & kNameStart) t[c] |= kNcNameStart;
    if (t[c] & kName) t[c] |= kNcName;
  }
  for (char c : {'-', '\'', '(', ')', '+', ',', '.', '/', ':', '=', '?', ';', '!', '*', '#', '@',
                 '$', '_', '%'}) {
    t[static_cast<unsigned char>(c)] |= kPubidChar;
  }
  t['<'] |= kTextSpecial | kAttSpecial;
  t['&'] |= kTextSpecial | kAttSpecial;
  t[']'] |= kTextSpecial;
  t['"'] |= kAttSpecial;
  t['\''] |= kAttSpecial;
  return t;
}

inline constexpr std::array<uint8_t, 256> kByteClass = makeByteClasses();

constexpr bool hasClass(unsigned char b, uint8_t cls) { return (kByteClass[b] & cls) != 0; }
constexpr bool isSpace(unsigned char b) { return hasClass(b, kSpace); }

// Past the ASCII name characters (of nameClass, kName or kNcName) at p.
// Names are short, so a vector scan does not pay: it makes the name's end
// wait for the vector compare, where tests of one byte each let the CPU
// run on along the predicted path. Most names end within 16 bytes, which,
// when they are there to read, are tested with no bounds check at all;
// further on, four bytes per bounds check.
template <uint8_t nameClass = kName>
inline const char* skipAsciiNameChars(const char* p, const char* end) {
  const auto name = [](char ch) { return hasClass(static_cast<unsigned char>(ch), nameClass); };
  constexpr ptrdiff_t kUncheckedBytes = 16;
  if (end - p >= kUncheckedBytes) {
    for (ptrdiff_t i = 0; i < kUncheckedBytes; ++i) {
      if (!name(p[i])) return p + i;
    }
    p += kUncheckedBytes;
  }
  while (end - p >= 4) {
    if (!name(p[0])) return p;
    if (!name(p[1])) return p + 1;
    if (!name(p[2])) return p + 2;
    if (!name(p[3])) return p + 3;
    p += 4;
  }
  while (p < end && name(*p)) ++p;
  return p;
}

// A Unicode scalar value: a code point that is not a surrogate. Negative
// values (a converter's "invalid") are none.
constexpr bool isScalarValue(long v) {
  return v >= 0 && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
}

// The Char production.
constexpr bool isXmlChar(uint32_t c) {
  if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
  if (c <= 0xD7FF) return true;
  if (c < 0xE000) return false;
  if (c <= 0xFFFD) return true;
  return c >= 0x10000 && c <= 0x10FFFF;
}

constexpr bool isNameStartChar(uint32_t c) {
  if (c < 0x80) return (kByteClass[c] & kNameStart) != 0;
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

constexpr bool isNameChar(uint32_t c) {
  if (c < 0x80) return (kByteClass[c] & kName) != 0;
  return isNameStartChar(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

// Result of decoding one UTF-8 sequence.
enum class Utf8Status { Ok, Incomplete, Invalid };

struct Utf8Char {
  Utf8Status status;
  uint32_t codePoint;
  int length;  // bytes of the sequence when Ok
};

// Decodes one well-formed UTF-8 sequence at p (p < end): no overlong forms, no
// surrogates, nothing above U+10FFFF. Incomplete when the bytes so far are a
// valid prefix that end cuts short.
inline Utf8Char decodeUtf8(const char* p, const char* end) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const size_t avail = static_cast<size_t>(end - p);
  const unsigned b0 = s[0];
  if (b0 < 0x80) return {Utf8Status::Ok, b0, 1};
  int len;
  uint32_t cp;
  unsigned lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 < 0xC2) return {Utf8Status::Invalid, 0, 0};
  if (b0 < 0xE0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 < 0xF0) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 < 0xF5) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {Utf8Status::Invalid, 0, 0};
  }
  for (int i = 1; i < len; ++i) {
    if (static_cast<size_t>(i) >= avail) return {Utf8Status::Incomplete, 0, 0};
    const unsigned b = s[i];
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return {Utf8Status::Invalid, 0, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {Utf8Status::Ok, cp, len};
}

// Appends the UTF-8 form of a scalar value to out (at least 4 bytes of room);
// returns the number of bytes written.
inline int encodeUtf8(uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Skips the non-ASCII characters at p that are two- or three-byte sequences
// whose every possible value is a legal character (most scripts). Stops at
// ASCII, at the end, or at a sequence that needs the full decoder.
inline const char* skipCommonMultiByte(const char* p, const char* end) {
  const auto cont = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  while (p < end) {
    const auto lead = static_cast<unsigned char>(*p);
    if (lead >= 0xC2 && lead <= 0xDF) {
      if (end - p < 2 || !cont(p[1])) break;
      p += 2;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE) {
      if (end - p < 3 || !cont(p[1]) || !cont(p[2])) break;
      p += 3;
    } else {
      break;
    }
  }
  return p;
}

// Skips the non-ASCII characters at p that are two- or three-byte sequences
// from blocks of which every character may stand in a name (at its start,
// when first): Latin, Greek, Cyrillic and the other alphabets, kana and CJK
// ideographs. Stops at ASCII, at the end, or at a character that needs the
// full decoder and the name tables.
inline const char* skipCommonNameChars(const char* p, const char* end, bool first) {
  const auto cont = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  while (p < end) {
    const auto lead = static_cast<unsigned char>(*p);
    // U+0100-U+07FF, less U+0340-U+037F (one excluded) and, first, the
    // combining marks U+0300-U+033F.
    if (lead >= 0xC4 && lead <= 0xDF && lead != 0xCD && !(first && lead == 0xCC)) {
      if (end - p < 2 || !cont(p[1])) break;
      p += 2;
      // U+1000-U+1FFF and U+3000-U+CFFF, less U+3000 (ideographic space).
    } else if (lead == 0xE1 || (lead >= 0xE3 && lead <= 0xEC)) {
      if (end - p < 3 || !cont(p[1]) || !cont(p[2])) break;
      if (lead == 0xE3 && static_cast<unsigned char>(p[1]) == 0x80 &&
          static_cast<unsigned char>(p[2]) == 0x80) {
        break;
      }
      p += 3;
    } else {
      break;
    }
    first = false;
  }
  return p;
}

// The first byte of [p, end) that does not begin a well-formed UTF-8
// sequence ending by end, or null when all of it is well-formed.
inline const char* findInvalidUtf8(const char* p, const char* end) {
  constexpr uint64_t kHighBits = 0x8080808080808080;
  while (p < end) {
    // ASCII, the bulk of markup, is passed over a word at a time.
    uint64_t word;
    if (end - p >= static_cast<ptrdiff_t>(sizeof word)) {
      std::memcpy(&word, p, sizeof word);
      if ((word & kHighBits) == 0) {
        p += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const Utf8Char u = decodeUtf8(p, end);
    if (u.status != Utf8Status::Ok) return p;
    p += u.length;
  }
  return nullptr;
}

}  // namespace ostrel
