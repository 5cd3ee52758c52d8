// Lexical pieces shared by the DTD reader and attribute-value normalization:
// names, character references, the Char production, line ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chars.h"
#include "ostrel.h"

namespace ostrel {

// Length of the Char at p (p < end), or 0 when the bytes there are not one.
inline int xmlCharLength(const char* p, const char* end) {
  const auto b = static_cast<unsigned char>(*p);
  if (b < 0x80) return (b >= 0x20 || b == '\t' || b == '\n' || b == '\r') ? 1 : 0;
  const Utf8Char c = decodeUtf8(p, end);
  return c.status == Utf8Status::Ok && isXmlChar(c.codePoint) ? c.length : 0;
}

// The end of the run of name characters at p; with `nameStart`, the first
// must also be a NameStartChar. Returns p when none is there.
inline const char* scanNameChars(const char* p, const char* end, bool nameStart) {
  while (p < end) {
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x80) {
      if (!hasClass(b, nameStart ? kNameStart : kName)) break;
      ++p;
    } else {
      const Utf8Char c = decodeUtf8(p, end);
      if (c.status != Utf8Status::Ok ||
          !(nameStart ? isNameStartChar(c.codePoint) : isNameChar(c.codePoint))) {
        break;
      }
      p += c.length;
    }
    nameStart = false;
  }
  return p;
}

// The end of the Name at p, or p when no Name starts there.
inline const char* scanName(const char* p, const char* end) {
  const char* first = scanNameChars(p, end, true);
  return first == p ? p : scanNameChars(first, end, false);
}

// The end of the Nmtoken at p, or p when none is there.
inline const char* scanNmtoken(const char* p, const char* end) {
  return scanNameChars(p, end, false);
}

struct CharRef {
  bool wellFormed;
  const char* next;    // after the ';'; when malformed, the first character that is wrong
  uint32_t codePoint;  // may be outside Char: the caller checks
};

// Parses a character reference whose "&#" has been read: p points at the
// digits ('x' first for hexadecimal).
inline CharRef parseCharRef(const char* p, const char* end) {
  const bool hex = p < end && *p == 'x';
  if (hex) ++p;
  const char* digits = p;
  uint32_t value = 0;
  for (; p < end && *p != ';'; ++p) {
    const char c = *p;
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return {false, p, 0};
    }
    // Saturate past the last code point so that long digit runs cannot wrap.
    value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + digit;
  }
  if (p == end || p == digits) return {false, p, 0};
  return {true, p + 1, value};
}

// Where the entity reference at p ('&' or '%') goes wrong: the first
// character that is neither part of its name nor its ';'. Null when it is
// well-formed; then *nameEnd is the ';'.
inline const char* malformedEntityRef(const char* p, const char* end, const char** nameEnd) {
  const char* name = p + 1;
  *nameEnd = scanName(name, end);
  if (*nameEnd == name) return name;
  if (*nameEnd == end || **nameEnd != ';') return *nameEnd;
  return nullptr;
}

// What is wrong with the entity reference at p that malformedEntityRef
// found wrong at `wrong`.
inline XML_Error entityRefError(const char* p, const char* wrong, const char* end) {
  if (wrong != p + 1) return XML_ERROR_REFERENCE_WITHOUT_SEMICOLON;
  if (wrong < end && scanNameChars(wrong, end, false) != wrong) return XML_ERROR_BAD_NAME_START;
  return XML_ERROR_AMPERSAND_NOT_REFERENCE;
}

inline void appendUtf8(std::string& out, uint32_t codePoint) {
  char buffer[4];
  out.append(buffer, static_cast<size_t>(encodeUtf8(codePoint, buffer)));
}

// Appends [begin, end) with each CR LF and each lone CR turned into LF.
inline void appendWithLineEnds(std::string& out, const char* begin, const char* end) {
  while (begin < end) {
    const char* cr = static_cast<const char*>(
        std::char_traits<char>::find(begin, static_cast<size_t>(end - begin), '\r'));
    if (!cr) {
      out.append(begin, end);
      return;
    }
    out.append(begin, cr);
    out += '\n';
    begin = cr + 1;
    if (begin < end && *begin == '\n') ++begin;
  }
}

// The entities that every document has, which no declaration changes.
struct PredefinedEntity {
  std::string_view name;
  char replacement;
};
inline constexpr PredefinedEntity kPredefinedEntities[] = {
    {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};

// Replacement character of a predefined entity (lt gt amp apos quot), or 0.
inline char predefinedEntityChar(std::string_view name) {
  for (const PredefinedEntity& entity : kPredefinedEntities) {
    if (name == entity.name) return entity.replacement;
  }
  return 0;
}

}  // namespace ostrel
