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

// What a first byte or a pair of bytes decodes to: a character below U+10000
// in the form it is written out (packedUtf8), or one of these. No packed
// character has a zero or a byte of 0xFD-0xFF at its length.
constexpr uint32_t kUnknown = 0;                // not yet asked
constexpr uint32_t kInvalid = 0xFFFFFFFF;       // starts no character
constexpr uint32_t kAskConverter = 0xFFFFFFFE;  // starts a longer sequence, gives two characters
                                                // or one above U+FFFF
constexpr uint32_t kStartsPair = 0xFFFFFFFD;    // a first byte that the pairs table continues

// A character below U+10000 as the tables keep it: its UTF-8 bytes first in
// memory, their number in the fourth byte, so that one 4-byte store writes
// it out.
uint32_t packedUtf8(uint32_t c) {
  if (c >= 0x10000) return kAskConverter;
  char bytes[4] = {};
  bytes[3] = static_cast<char>(encodeUtf8(c, bytes));
  uint32_t packed;
  std::memcpy(&packed, bytes, sizeof packed);
  return packed;
}

size_t packedLength(uint32_t packed) {
  unsigned char bytes[4];
  std::memcpy(bytes, &packed, sizeof bytes);
  return bytes[3];
}

// What a stateless multi-byte encoding's bytes decode to, shared by every
// parser. Pairs are filled as documents use them; two threads that fill the
// same entry write the same value.
struct MultiByteTables {
  std::array<uint32_t, 256> firstBytes{};
  std::unique_ptr<std::atomic<uint32_t>[]> pairs { new std::atomic<uint32_t>[ 1 << 16 ]() };
};

namespace {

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
      entry = packedUtf8(r.characters[0]);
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

// The converter on [in, in + n) in its current shift state, asked for one
// character.
ConverterDecoder::Step ConverterDecoder::convertPrefix(const unsigned char* in, size_t n) {
  char wide[4];
  char* input = const_cast<char*>(reinterpret_cast<const char*>(in));
  size_t inputLeft = n;
  char* output = wide;
  size_t outputLeft = sizeof wide;
  const bool failed =
      iconv(converter_, &input, &inputLeft, &output, &outputLeft) == static_cast<size_t>(-1);
  const int error = failed ? errno : 0;
  Step step{n - inputLeft, 0, outputLeft == 0, false, false};
  if (step.produced) {
    step.character = readWide(wide);
    step.invalid = !isScalarValue(step.character);
  } else {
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
// character it would read the document once per character.
ConverterDecoder::Step ConverterDecoder::convertOne(const unsigned char* in, size_t n) {
  Step step{};
  const size_t longest = std::min(n, kLongestSequence);
  if (tables_) {
    step = convertPrefix(in, longest);
    if (step.produced) return step;
  }
  for (size_t length = 1; length <= longest; ++length) {
    step = convertPrefix(in, length);
    if (!step.cutShort) return step;
  }
  if (n > kLongestSequence) step = {0, 0, false, true, false};
  return step;
}

uint32_t ConverterDecoder::classifyPair(unsigned char lead, unsigned char trail) {
  const unsigned char pair[2] = {lead, trail};
  const Isolated r = convertIsolated(converter_, pair, 2);
  if (isCharacter(r, 2)) return packedUtf8(r.characters[0]);
  if (r.error == EILSEQ && r.consumed == 0) return kInvalid;
  return kAskConverter;
}

// Where a run of characters that the tables know stopped.
enum class TableStop { Converter, Invalid, End };

namespace {

// The width byte of a character followed by three zero bytes, as one word.
uint32_t widthWord(size_t width) {
  const auto w = static_cast<uint32_t>(width);
  return std::endian::native == std::endian::little ? w : w << 24;
}

}  // namespace

// Decodes the characters that the tables know from in + i on, moving i and
// o past them, until a sequence that the converter must read, one that is no
// character, or the end of the input or of the room.
TableStop ConverterDecoder::decodeKnown(const unsigned char* in, size_t n, char* out,
                                        uint8_t* widths, size_t capacity, size_t& i, size_t& o) {
  // Locals, which the stores through out cannot change.
  const std::array<uint32_t, 256>& firstBytes = tables_->firstBytes;
  std::atomic<uint32_t>* const pairs = tables_->pairs.get();
  const size_t lastRoom = capacity - 4;  // the last offset with room for an entry
  size_t at = i;
  size_t written = o;
  TableStop stop = TableStop::End;
  while (at < n && written <= lastRoom) {
    uint32_t packed = firstBytes[in[at]];
    size_t width = 1;
    if (packed == kStartsPair) {
      if (at + 1 == n) break;  // the second byte is still to come
      std::atomic<uint32_t>& pair = pairs[(size_t{in[at]} << 8) | in[at + 1]];
      packed = pair.load(std::memory_order_relaxed);
      if (packed == kUnknown) {
        packed = classifyPair(in[at], in[at + 1]);
        pair.store(packed, std::memory_order_relaxed);
      }
      width = 2;
    }
    if (packed == kInvalid || packed == kAskConverter) {
      stop = packed == kInvalid ? TableStop::Invalid : TableStop::Converter;
      break;
    }
    // A whole entry and a whole word of widths are stored; what lies beyond
    // the character is written over by the next.
    const uint32_t widthsOfCharacter = widthWord(width);
    std::memcpy(out + written, &packed, sizeof packed);
    std::memcpy(widths + written, &widthsOfCharacter, sizeof widthsOfCharacter);
    written += packedLength(packed);
    at += width;
  }
  i = at;
  o = written;
  return stop;
}

DecodeResult ConverterDecoder::decode(const unsigned char* in, size_t n, char* out, uint8_t* widths,
                                      size_t capacity) {
  size_t i = 0;
  size_t o = 0;
  while (i < n && capacity - o >= 4) {
    if (tables_) {
      const TableStop stop = decodeKnown(in, n, out, widths, capacity, i, o);
      if (stop == TableStop::Invalid) return {i, o, DecodeStatus::Invalid};
      if (stop == TableStop::End) break;
    }
    const Step step = convertOne(in + i, n - i);
    if (step.invalid) return {i, o, DecodeStatus::Invalid};
    if (!step.produced) {
      if (step.cutShort || step.consumed == 0) break;  // the rest is still to come
      shiftBytes_ += step.consumed;
      i += step.consumed;
      continue;
    }
    const size_t width = shiftBytes_ + step.consumed;
    // A width must fit its byte; no real text shifts so often.
    if (width > UINT8_MAX) return {i, o, DecodeStatus::Invalid};
    shiftBytes_ = 0;
    const int length = encodeUtf8(step.character, out + o);
    widths[o] = static_cast<uint8_t>(width);
    for (int k = 1; k < length; ++k) widths[o + static_cast<size_t>(k)] = 0;
    o += static_cast<size_t>(length);
    i += step.consumed;
  }
  return {i, o, DecodeStatus::Ok};
}

}  // namespace ostrel
