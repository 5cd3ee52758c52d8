// The encodings the library knows by name: the built-in ones and those it
// reads through the C library's converters, each with its registered names
// and common aliases.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace ostrel {

enum class Encoding : uint8_t {
  Utf8,
  Utf16LE,
  Utf16BE,
  Utf32LE,
  Utf32BE,
  Latin1,      // ISO-8859-1
  Ascii,       // US-ASCII
  SingleByte,  // one byte per character, through a table built from a converter
  MultiByte,   // through a converter, one character at a time
  Custom,      // described by an XML_Encoding from the unknown-encoding handler
};

// Which bytes the characters of an XML declaration take, which decides
// whether a declaration can name the encoding at all.
enum class EncodingFamily : uint8_t {
  Ascii,   // ASCII characters are their ASCII bytes
  Utf16,   // two bytes per ASCII character
  Utf32,   // four bytes per ASCII character
  Ebcdic,  // ASCII characters have other single bytes
};

struct NamedEncoding {
  Encoding encoding;
  EncodingFamily family;
  // "UTF-16", "UTF-32": the byte order comes from the byte order mark or the
  // first characters; encoding and converter give big-endian.
  bool byteOrderUnspecified;
  const char* converter;  // the C library's name, for SingleByte and MultiByte
  bool stateful;          // the converter keeps a shift state between characters
  uint8_t tableIndex;     // of the shared table of a SingleByte or MultiByte converter
};

// An encoding the library decodes itself (Utf8, Utf16LE, Utf16BE, Utf32LE,
// Utf32BE, Latin1, Ascii). Inline: every parser starts with one, and
// detecting the encoding of every document makes one.
constexpr NamedEncoding builtinEncoding(Encoding encoding) {
  EncodingFamily family = EncodingFamily::Ascii;
  if (encoding == Encoding::Utf16LE || encoding == Encoding::Utf16BE)
    family = EncodingFamily::Utf16;
  if (encoding == Encoding::Utf32LE || encoding == Encoding::Utf32BE)
    family = EncodingFamily::Utf32;
  return {encoding, family, false, nullptr, false, 0};
}

// The name that UTF-8 is registered under first.
constexpr std::string_view kUtf8Name = "UTF-8";

// Whether name is kUtf8Name in any case of its letters: the letters compared
// as one word with the case bit of each set, which makes a byte the letter
// only when it is the letter in either case.
inline bool isUtf8Name(std::string_view name) {
  constexpr std::string_view kLetters = "utf";
  constexpr std::string_view kRest = "-8";
  static_assert(kUtf8Name.size() == kLetters.size() + kRest.size() && kUtf8Name.ends_with(kRest));
  if (name.size() != kUtf8Name.size() || !name.ends_with(kRest)) return false;
  uint32_t letters = 0;
  uint32_t lowercase = 0;
  std::memcpy(&letters, name.data(), kLetters.size());
  std::memcpy(&lowercase, kLetters.data(), kLetters.size());
  constexpr uint32_t kCaseBits = 0x202020;
  return (letters | kCaseBits) == lowercase;
}

// lookupEncoding for the names of the table, walked through.
std::optional<NamedEncoding> lookupTableEncoding(std::string_view name);

// Looks name up, case-insensitively, among the registered names and aliases.
// Empty when it is unknown or is no encoding name (EncName) at all.
inline std::optional<NamedEncoding> lookupEncoding(std::string_view name) {
  // Nearly every declaration that names an encoding names this one: it is
  // found without a call, nor a walk through the table's names.
  if (isUtf8Name(name)) return builtinEncoding(Encoding::Utf8);
  return lookupTableEncoding(name);
}
// The code page in which the declaration of an EBCDIC document is read
// first.
NamedEncoding baseEbcdicEncoding();
// Every EBCDIC code page the library knows.
std::span<const NamedEncoding> ebcdicEncodings();

// Whether a and b decode alike.
inline bool sameEncoding(const NamedEncoding& a, const NamedEncoding& b) {
  return a.encoding == b.encoding && (a.converter == nullptr || a.tableIndex == b.tableIndex);
}

// How many converters have a shared table.
inline constexpr size_t kConverterTables = 128;

}  // namespace ostrel
