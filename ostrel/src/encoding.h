// Input decoding: detection of the encoding family from the first bytes,
// the built-in encodings, those read through the C library's converters,
// encodings described by an unknown-encoding handler, and conversion of
// input bytes to UTF-8 in blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "converters.h"
#include "encoding_names.h"
#include "ostrel.h"

namespace ostrel {

// What the first bytes of an entity say (XML 1.0 Appendix F).
struct Detection {
  bool needMore = false;  // fewer than 4 bytes seen and more may come
  NamedEncoding encoding = builtinEncoding(Encoding::Utf8);  // to read the declaration in
  size_t bomLength = 0;      // bytes of byte order mark to skip (0, 2, 3 or 4)
  bool unsupported = false;  // UCS-4 in the byte order 2143 or 3412, which nothing reads
  bool unreadable = false;   // no pattern fits, and the first byte begins no UTF-8 text
};

Detection detectEncoding(const unsigned char* p, size_t n, bool final);

// Converts input bytes to UTF-8.
class Transcoder {
 public:
  Transcoder() = default;
  ~Transcoder();
  Transcoder(const Transcoder&) = delete;
  Transcoder& operator=(const Transcoder&) = delete;

  void setBuiltin(Encoding encoding);
  // A SingleByte or MultiByte encoding; false, with the previous encoding
  // still in force, when the C library lacks its converter.
  bool setConverted(const NamedEncoding& named);
  // Takes over a filled XML_Encoding (release is called by this object).
  // False when the map is unusable: it would make markup ambiguous (an ASCII
  // character of markup mapped elsewhere or made part of a sequence), or
  // names a sequence length without a convert function, or holds a value that
  // is neither a scalar value nor -1..-4. A rejected map is released at once
  // and the previous encoding stays in force.
  bool setCustom(const XML_Encoding& info);
  Encoding encoding() const { return encoding_; }
  // Characters take differing numbers of input bytes that the UTF-8 alone
  // does not tell: decode records the width of each.
  bool recordsWidths() const {
    return encoding_ == Encoding::MultiByte || (encoding_ == Encoding::Custom && customMultiByte_);
  }

  using Status = DecodeStatus;
  using Result = DecodeResult;
  // Converts as many whole characters of [in, in + n) as fit into out
  // (capacity bytes; kLargestDecodeStep are enough for progress). A character that
  // the end of the input cuts short is left unconverted, with status Ok. When
  // recordsWidths(), widths (capacity bytes) receives at the offset of the
  // first UTF-8 byte of each character the input bytes it took, and 0 at its
  // other bytes.
  Result decode(const unsigned char* in, size_t n, char* out, uint8_t* widths, size_t capacity);

  // Input bytes that produced the UTF-8 text [p, p + n), which this
  // transcoder wrote and which starts and ends on character boundaries;
  // for an encoding that does not record widths.
  uint64_t inputLength(const char* p, size_t n) const;

  // Input bytes read after the last character written that belong to the
  // next one (shift sequences).
  size_t pendingInputBytes() const {
    return encoding_ == Encoding::MultiByte ? converter_->pendingShiftBytes() : 0;
  }

 private:
  void releaseCustom();
  Result decodeCustom(const unsigned char* in, size_t n, char* out, uint8_t* widths,
                      size_t capacity) const;

  Encoding encoding_ = Encoding::Utf8;
  // Set whole by setCustom and read only while hasCustom_: left unset until
  // then, as clearing its kilobyte of map is a cost to every parser.
  XML_Encoding custom_;
  bool hasCustom_ = false;
  bool customMultiByte_ = false;
  bool customAsciiIdentity_ = false;  // every byte 0x00-0x7F maps to itself
  const SingleByteTable* table_ = nullptr;
  std::unique_ptr<ConverterDecoder> converter_;
};

}  // namespace ostrel
