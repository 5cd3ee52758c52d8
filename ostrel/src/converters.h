// Decoders built on the C library's character converters (iconv): tables for
// single-byte encodings, built once per process and shared by every parser,
// and a decoder for multi-byte and stateful encodings that records how many
// input bytes each character took.
#pragma once

#include <iconv.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "encoding_names.h"

namespace ostrel {

enum class DecodeStatus { Ok, Invalid };

// The most characters that one sequence of a converter gives: a letter and a
// combining mark in most encodings, a whole syllable of up to four in TSCII.
inline constexpr size_t kMostCharactersPerSequence = 4;
// The most UTF-8 bytes that a decoder writes in one step, the characters of
// one sequence: with less room left, it may stop before the end of its input.
inline constexpr size_t kLargestDecodeStep = 4 * kMostCharactersPerSequence;
struct DecodeResult {
  size_t consumed;      // input bytes converted
  size_t produced;      // UTF-8 bytes written
  DecodeStatus status;  // Invalid: the bytes at in + consumed are not a character of the
                        // encoding
};

// The UTF-8 form of every byte of a single-byte encoding.
struct SingleByteTable {
  struct Entry {
    char utf8[3];
    uint8_t length;  // 0: the byte is no character
  };
  std::array<Entry, 256> entries{};
  bool asciiIdentity = false;  // bytes 0x00-0x7F are the ASCII characters
};

// The table of a SingleByte encoding; null when the C library lacks its
// converter. Built on first use, safe to call from several threads.
const SingleByteTable* singleByteTable(const NamedEncoding& encoding);

struct MultiByteTables;
enum class TableStop;

// Decodes a MultiByte encoding. Each parser has its own: the converter's
// shift state belongs to one input.
class ConverterDecoder {
 public:
  ConverterDecoder() = default;
  ~ConverterDecoder();
  ConverterDecoder(const ConverterDecoder&) = delete;
  ConverterDecoder& operator=(const ConverterDecoder&) = delete;

  // False when the C library lacks the converter.
  bool open(const NamedEncoding& encoding);

  // Converts whole characters of [in, in + n) into out (capacity bytes); a
  // character that the end of the input cuts short is left unconverted.
  // widths receives, at the offset of the first UTF-8 byte of each
  // character, the input bytes it took (shift sequences before it
  // included), and 0 at its other bytes.
  DecodeResult decode(const unsigned char* in, size_t n, char* out, uint8_t* widths,
                      size_t capacity);

  // Bytes of shift sequences read since the last character: they belong to
  // the next one, or to the culprit of an error.
  size_t pendingShiftBytes() const { return shiftBytes_; }

 private:
  // What one call of the converter did: gave the characters of a sequence,
  // took shift sequences only, met an invalid sequence, or one the input
  // cuts short.
  struct Step {
    size_t consumed;
    uint32_t characters[kMostCharactersPerSequence];
    size_t count;
    bool invalid;
    bool cutShort;
  };
  Step convertPrefix(const unsigned char* in, size_t n, size_t room);
  Step convertOne(const unsigned char* in, size_t n);
  uint32_t classifyStart(unsigned char lead, unsigned char next);
  TableStop decodeKnown(const unsigned char* in, size_t n, char* out, uint8_t* widths,
                        size_t capacity, size_t& i, size_t& o);

  iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
  MultiByteTables* tables_ = nullptr;  // null for a stateful converter
  size_t shiftBytes_ = 0;              // bytes of shift sequences not yet given to a character
};

}  // namespace ostrel
