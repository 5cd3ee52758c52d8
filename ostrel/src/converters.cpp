#include "converters.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "chars.h"

namespace ostrel {

// What a byte, or a byte with the one after it, starts: a character below
// U+10000 in the form it is written out (packedCharacter), or one of these.
// No packed character is zero, as its length is not, nor as great as
// kStartsPair, as neither its UTF-8 lead byte nor its counts reach 0xF0.
constexpr uint32_t kUnknown = 0;                // not yet asked
constexpr uint32_t kInvalid = 0xFFFFFFFF;       // starts no character
constexpr uint32_t kAskConverter = 0xFFFFFFFE;  // starts a longer sequence, gives several
                                                // characters or one above U+FFFF
constexpr uint32_t kStartsPair = 0xFFFFFFFD;    // a first byte of a two-byte character

// What a stateless multi-byte encoding's bytes decode to, shared by every
// parser. The table of starts, indexed by two bytes, tells what the first
// begins when the second follows it: it is filled as documents use it, and
// two threads that fill the same entry write the same value.
struct MultiByteTables {
  std::array<uint32_t, 256> firstBytes{};
  std::unique_ptr<std::atomic<uint32_t>[]> starts { new std::atomic<uint32_t>[ 1 << 16 ]() };
};

namespace {

// A character below U+10000 as the tables keep it: its UTF-8 bytes first in
// memory, and in the fourth byte their number and, above it, the number of
// input bytes it took, so that one 4-byte store writes it out.
uint32_t packedCharacter(uint32_t c, size_t width) {
  if (c >= 0x10000) return kAskConverter;
  char bytes[4] = {};
  const int length = encodeUtf8(c, bytes);
  bytes[3] = static_cast<char>(length | width << 4);
  uint32_t packed;
  std::memcpy(&packed, bytes, sizeof packed);
  return packed;
}

unsigned packedCounts(uint32_t packed) {
  unsigned char bytes[4];
  std::memcpy(bytes, &packed, sizeof bytes);
  return bytes[3];
}
size_t packedLength(uint32_t packed) { return packedCounts(packed) & 0xF; }
size_t packedWidth(uint32_t packed) { return packedCounts(packed) >> 4; }

// The entry of the table of starts for a byte followed by next: the byte in
// the low half, so that on a little-endian machine one 2-byte load reads both.
size_t startIndex(unsigned char byte, unsigned char next) { return byte | size_t{next} << 8; }

// The width byte of a character followed by three zero bytes, as one word.
uint32_t widthWord(size_t width) {
  const auto w = static_cast<uint32_t>(width);
  return std::endian::native == std::endian::little ? w : w << 24;
}

constexpr const char* kWideForm = "UCS-4LE";

uint32_t readWide(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

// The characters that the bytes [in, in + n) alone decode to, from the
// initial shift state: at most two; consumed is what the converter took.
struct Isolated {
  uint32_t characters[2];
  size_t count;
  size_t consumed;
  int error;  // 0, EILSEQ or EINVAL
};

Isolated convertIsolated(iconv_t converter, const unsigned char* in, size_t n) {
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char wide[8];
  char* input = const_cast<char*>(reinterpret_cast<const char*>(in));
  size_t inputLeft = n;
  char* output = wide;
  size_t outputLeft = sizeof wide;
  Isolated result{{0, 0}, 0, 0, 0};
  if (iconv(converter, &input, &inputLeft, &output, &outputLeft) == static_cast<size_t>(-1)) {
    result.error = errno;
  } else {
    iconv(converter, nullptr, nullptr, &output, &outputLeft);  // a character held back
  }
  result.consumed = n - inputLeft;
  result.count = (sizeof wide - outputLeft) / 4;
  for (size_t k = 0; k < result.count; ++k) result.characters[k] = readWide(wide + 4 * k);
  return result;
}

bool isCharacter(const Isolated& r, size_t n) {
  return r.error == 0 && r.consumed == n && r.count == 1 && isScalarValue(r.characters[0]);
}

std::unique_ptr<SingleByteTable> buildSingleByteTable(const char* name) {
  iconv_t converter = iconv_open(kWideForm, name);
  if (converter == reinterpret_cast<iconv_t>(-1)) return nullptr;
  auto table = std::make_unique<SingleByteTable>();
  table->asciiIdentity = true;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const Isolated r = convertIsolated(converter, &byte, 1);
    SingleByteTable::Entry& entry = table->entries[byte];
    if (isCharacter(r, 1) && r.characters[0] < 0x10000) {
      entry.length = static_cast<uint8_t>(encodeUtf8(r.characters[0], entry.utf8));
    }
    if (b < 0x80 && !(entry.length == 1 && entry.utf8[0] == b)) table->asciiIdentity = false;
  }
  iconv_close(converter);
  return table;
}

std::unique_ptr<MultiByteTables> buildMultiByteTables(const char* name) {
  iconv_t converter = iconv_open(kWideForm, name);
  if (converter == reinterpret_cast<iconv_t>(-1)) return nullptr;
  auto tables = std::make_unique<MultiByteTables>();
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const Isolated r = convertIsolated(converter, &byte, 1);
    uint32_t& entry = tables->firstBytes[byte];
    if (isCharacter(r, 1)) {
      entry = packedCharacter(r.characters[0], 1);
    } else if (r.error == EINVAL) {
      entry = kStartsPair;
    } else if (r.error == EILSEQ) {
      entry = kInvalid;
    } else {
      entry = kAskConverter;
    }
  }
  iconv_close(converter);
  return tables;
}

// The tables of each converter, built once.
struct SharedTables {
  std::once_flag once;
  std::unique_ptr<SingleByteTable> singleByte;
  std::unique_ptr<MultiByteTables> multiByte;
};

SharedTables& sharedTables(uint8_t index) {
  static std::array<SharedTables, kConverterTables> tables;
  return tables[index];
}

}  // namespace

const SingleByteTable* singleByteTable(const NamedEncoding& encoding) {
  SharedTables& shared = sharedTables(encoding.tableIndex);
  std::call_once(shared.once,
                 [&] { shared.singleByte = buildSingleByteTable(encoding.converter); });
  return shared.singleByte.get();
}

ConverterDecoder::~ConverterDecoder() {
  if (converter_ != reinterpret_cast<iconv_t>(-1)) iconv_close(converter_);
}

bool ConverterDecoder::open(const NamedEncoding& encoding) {
  converter_ = iconv_open(kWideForm, encoding.converter);
  if (converter_ == reinterpret_cast<iconv_t>(-1)) return false;
  if (!encoding.stateful) {
    SharedTables& shared = sharedTables(encoding.tableIndex);
    std::call_once(shared.once,
                   [&] { shared.multiByte = buildMultiByteTables(encoding.converter); });
    tables_ = shared.multiByte.get();
    if (!tables_) return false;
  }
  return true;
}

// The converter on [in, in + n) in its current shift state, with room for
// `room` characters (at most kMostCharactersPerSequence). A converter that
// finds no room for the second character of a sequence keeps it in its
// state for the next call, which the last sequence of an input never gets.
ConverterDecoder::Step ConverterDecoder::convertPrefix(const unsigned char* in, size_t n,
                                                       size_t room) {
  char wide[4 * kMostCharactersPerSequence];
  char* input = const_cast<char*>(reinterpret_cast<const char*>(in));
  size_t inputLeft = n;
  char* output = wide;
  size_t outputLeft = 4 * room;
  const bool failed =
      iconv(converter_, &input, &inputLeft, &output, &outputLeft) == static_cast<size_t>(-1);
  const int error = failed ? errno : 0;
  Step step{n - inputLeft, {}, (4 * room - outputLeft) / 4, false, false};
  for (size_t k = 0; k < step.count; ++k) {
    step.characters[k] = readWide(wide + 4 * k);
    step.invalid = step.invalid || !isScalarValue(step.characters[k]);
  }
  if (step.count == 0) {
    step.invalid = error == EILSEQ;
    step.cutShort = error == EINVAL;
  }
  return step;
}

// The longest run of bytes that a converter needs for one character, its
// shift sequences included.
constexpr size_t kLongestSequence = 16;

// A converter made of several internal steps may report a problem that lies
// beyond the character it could not hand over, and a stateful one takes the
// shift sequences after a character or not depending on what follows them.
// Offering it one byte more at a time finds the exact place, whatever the
// input's split. It is never offered more than the longest sequence: such a
// converter may run its first step over all the input it is given before it
// finds its output full, and offered the rest of the document for every
// character it would read the document once per character. A prefix that
// just holds one sequence may give all of its characters; the longest one,
// which may hold several sequences, only one character.
ConverterDecoder::Step ConverterDecoder::convertOne(const unsigned char* in, size_t n) {
  Step step{};
  const size_t longest = std::min(n, kLongestSequence);
  if (tables_) {
    step = convertPrefix(in, longest, 1);
    if (step.count > 0) return step;
  }
  for (size_t length = 1; length <= longest; ++length) {
    step = convertPrefix(in, length, kMostCharactersPerSequence);
    if (!step.cutShort) return step;
  }
  if (n > kLongestSequence) step = {0, {}, 0, true, false};
  return step;
}

uint32_t ConverterDecoder::classifyStart(unsigned char lead, unsigned char next) {
  const uint32_t first = tables_->firstBytes[lead];
  if (first != kStartsPair) return first;
  const unsigned char pair[2] = {lead, next};
  const Isolated r = convertIsolated(converter_, pair, 2);
  if (isCharacter(r, 2)) return packedCharacter(r.characters[0], 2);
  if (r.error == EILSEQ && r.consumed == 0) return kInvalid;
  return kAskConverter;
}

// Where a run of characters that the tables know stopped.
enum class TableStop { Converter, Invalid, End };

// Decodes the characters that the tables know from in + i on, moving i and
// o past them, until a sequence that the converter must read, one that is no
// character, or the end of the input or of the room.
TableStop ConverterDecoder::decodeKnown(const unsigned char* in, size_t n, char* out,
                                        uint8_t* widths, size_t capacity, size_t& i, size_t& o) {
  // Locals, which the stores through out cannot change.
  std::atomic<uint32_t>* const starts = tables_->starts.get();
  const unsigned char* p = in + i;
  const unsigned char* const end = in + n;
  size_t written = o;
  const size_t lastRoom = capacity - 4;  // the last offset with room for an entry
  // Stores a whole entry and a whole word of widths; what lies beyond the
  // character is written over by the next.
  const auto writeOut = [&](uint32_t packed, size_t width) {
    const uint32_t widthsOfCharacter = widthWord(width);
    std::memcpy(out + written, &packed, sizeof packed);
    std::memcpy(widths + written, &widthsOfCharacter, sizeof widthsOfCharacter);
    written += packedLength(packed);
  };
  uint32_t packed = kUnknown;
  while (end - p >= 2 && written <= lastRoom && packed < kAskConverter) {
    // Each character takes one input byte at least and three output bytes at
    // most, so that this many stay within the input, with the byte after
    // them, and within the room.
    const size_t steps = std::min(static_cast<size_t>(end - p) - 1, (lastRoom - written) / 3 + 1);
    for (const unsigned char* const stepsEnd = p + steps; p < stepsEnd;) {
      std::atomic<uint32_t>& start = starts[startIndex(p[0], p[1])];
      packed = start.load(std::memory_order_relaxed);
      // kUnknown, kInvalid and kAskConverter in one comparison.
      if (packed - 1 >= kAskConverter - 1) {
        if (packed != kUnknown) break;
        packed = classifyStart(p[0], p[1]);
        start.store(packed, std::memory_order_relaxed);
        if (packed >= kAskConverter) break;
      }
      writeOut(packed, packedWidth(packed));
      // A choice of two steps rather than an addition of the width read
      // from the entry: as a predicted branch, it lets the next character's
      // lookup start before this one's entry has been read.
      p += packedWidth(packed) == 2 ? 2 : 1;
    }
  }
  // The last byte of the input, alone.
  if (end - p == 1 && written <= lastRoom) {
    packed = tables_->firstBytes[*p];
    if (packed < kStartsPair) {
      writeOut(packed, 1);
      ++p;
    }
  }
  i = static_cast<size_t>(p - in);
  o = written;
  if (packed == kInvalid) return TableStop::Invalid;
  return packed == kAskConverter ? TableStop::Converter : TableStop::End;
}

DecodeResult ConverterDecoder::decode(const unsigned char* in, size_t n, char* out, uint8_t* widths,
                                      size_t capacity) {
  size_t i = 0;
  size_t o = 0;
  // Room for the characters of one sequence; the caller makes more room when
  // this stops short of the end of the input for want of it.
  while (i < n && capacity - o >= kLargestDecodeStep) {
    if (tables_) {
      const TableStop stop = decodeKnown(in, n, out, widths, capacity, i, o);
      if (stop == TableStop::Invalid) return {i, o, DecodeStatus::Invalid};
      if (stop == TableStop::End) break;
    }
    const Step step = convertOne(in + i, n - i);
    if (step.invalid) return {i, o, DecodeStatus::Invalid};
    if (step.count == 0) {
      if (step.cutShort || step.consumed == 0) break;  // the rest is still to come
      shiftBytes_ += step.consumed;
      i += step.consumed;
      continue;
    }
    const size_t width = shiftBytes_ + step.consumed;
    // A width must fit its byte; no real text shifts so often.
    if (width > UINT8_MAX) return {i, o, DecodeStatus::Invalid};
    shiftBytes_ = 0;
    // The sequence's bytes count with its first character.
    for (size_t c = 0; c < step.count; ++c) {
      const auto length = static_cast<size_t>(encodeUtf8(step.characters[c], out + o));
      std::memset(widths + o, 0, length);
      if (c == 0) widths[o] = static_cast<uint8_t>(width);
      o += length;
    }
    i += step.consumed;
  }
  return {i, o, DecodeStatus::Ok};
}

}  // namespace ostrel
