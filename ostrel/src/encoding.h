// Input decoding: detection of the encoding family from the first bytes,
// the built-in encodings, encodings described by an unknown-encoding handler,
// and conversion of input bytes to UTF-8 in blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel.h"

namespace ostrel {

enum class Encoding : uint8_t {
  Utf8,
  Utf16LE,
  Utf16BE,
  Latin1,  // ISO-8859-1
  Ascii,   // US-ASCII
  Custom,  // described by an XML_Encoding from the unknown-encoding handler
};

// What the first bytes of an entity say (XML 1.0 Appendix F).
struct Detection {
  bool needMore = false;  // fewer than 4 bytes seen and more may come
  Encoding encoding = Encoding::Utf8;
  size_t bomLength = 0;  // bytes of byte order mark to skip (0, 2 or 3)
  bool utf16 = false;    // the family is UTF-16 (with or without BOM)
};

Detection detectEncoding(const unsigned char* p, size_t n, bool final);

// How a declared or forced encoding name relates to the built-in set.
struct NamedEncoding {
  Encoding encoding;
  bool utf16Unspecified;  // "UTF-16": endianness from the BOM or detection
};

// Built-in encodings by name, case-insensitive: UTF-8, UTF-16, UTF-16LE,
// UTF-16BE, ISO-8859-1 (and its common aliases), US-ASCII. Empty when unknown.
// "UTF-16" gives Utf16BE, the byte order to assume when neither a byte order
// mark nor the first characters say otherwise.
std::optional<NamedEncoding> lookupEncoding(std::string_view name);

// Converts input bytes to UTF-8.
class Transcoder {
 public:
  Transcoder() = default;
  ~Transcoder();
  Transcoder(const Transcoder&) = delete;
  Transcoder& operator=(const Transcoder&) = delete;

  void setBuiltin(Encoding encoding);
  // Takes over a filled XML_Encoding (release is called by this object).
  // False when the map is unusable: it would make markup ambiguous (an ASCII
  // character of markup mapped elsewhere or made part of a sequence), or
  // names a sequence length without a convert function, or holds a value that
  // is neither a scalar value nor -1..-4. A rejected map is released at once
  // and the previous encoding stays in force.
  bool setCustom(const XML_Encoding& info);
  Encoding encoding() const { return encoding_; }

  enum class Status { Ok, Invalid };
  struct Result {
    size_t consumed;  // input bytes converted
    size_t produced;  // UTF-8 bytes written
    Status status;    // Invalid: the bytes at in + consumed are not a character
                      // of the encoding
  };
  // Converts as many whole characters of [in, in + n) as fit into out
  // (capacity bytes; at least 4 are needed for progress). A character that
  // the end of the input cuts short is left unconverted, with status Ok.
  Result decode(const unsigned char* in, size_t n, char* out, size_t capacity);

  // Input bytes that produced the UTF-8 text [p, p + n), which this
  // transcoder wrote and which starts and ends on character boundaries.
  // Exact for every encoding except a custom one with multi-byte sequences,
  // where it is estimated (see customInputLength).
  uint64_t inputLength(const char* p, size_t n) const;

 private:
  void releaseCustom();
  Result decodeCustom(const unsigned char* in, size_t n, char* out, size_t capacity) const;
  uint64_t customInputLength(const char* p, size_t n) const;

  Encoding encoding_ = Encoding::Utf8;
  XML_Encoding custom_{};
  bool hasCustom_ = false;
  bool customMultiByte_ = false;
  bool customAsciiIdentity_ = false;  // every byte 0x00-0x7F maps to itself
  // For customInputLength: the non-ASCII characters that single bytes map to
  // (sorted; only bytes 0x80-0xFF can), and the length most sequence-starting
  // bytes announce.
  std::array<uint32_t, 128> customSingleByteChars_{};
  size_t customSingleByteCount_ = 0;
  uint8_t customSequenceLength_ = 0;
};

}  // namespace ostrel
