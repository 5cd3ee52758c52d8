// The UTF-16 transcoder at the vector level in use (ctest runs this program
// at each level), its AVX2 and AVX-512 steps directly, and the character counts behind
// input positions: every kind of code unit at every place of a block, in
// both byte orders, with any output room, against a reference encoder. The
// single-byte decoder, which takes whole blocks at a time: every byte value
// at every place of a block, against its table. The multi-byte decoder's
// tables: every pair of bytes, against the converter asked for each
// character. The UTF-32 transcoder: every edge value at every place of a
// block and every cut of the unit after it, against the converter. The sums
// of character widths behind input positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "counting.h"
#include "encoding.h"
#include "encoding_names.h"
#include "position.h"
#include "utf16_avx2.h"

namespace {

using ostrel::Encoding;
using ostrel::Transcoder;
using Units = std::vector<uint16_t>;

std::string bytesOf(const Units& units, bool bigEndian) {
  std::string s;
  for (uint16_t u : units) {
    const auto high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
    s += bigEndian ? high : low;
    s += bigEndian ? low : high;
  }
  return s;
}

// UTF-8 of well-formed UTF-16.
std::string utf8Of(const Units& units) {
  std::string s;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00) c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      s += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      s += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
            static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
  }
  return s;
}

// Fillers make the blocks around a piece ASCII, two-byte or three-byte text.
const std::vector<uint16_t> kFillers = {0x61, 0x436, 0x4E2D};
const std::vector<Units> kPieces = {
    {0x41},   {0x7F},   {0x80},   {0x7FF},          {0x800},          {0xD7FF},
    {0xE000}, {0xFFFD}, {0xFFFF}, {0xD800, 0xDC00}, {0xD83D, 0xDE00}, {0xDBFF, 0xDFFF},
};
const std::vector<Units> kUnpaired = {
    {0xDC00}, {0xDFFF}, {0xD800, 0x41}, {0xDBFF, 0xD800}, {0xD800, 0xE000},
};
constexpr size_t kUnits = 104;  // three blocks of 32 and a tail, or six of 16
// The places of a piece: the first two blocks of 32 and the boundaries of
// all the blocks among them.
constexpr size_t kPlaces = 72;

Units unitsWith(uint16_t filler, size_t at, const Units& piece) {
  Units units(at, filler);
  units.insert(units.end(), piece.begin(), piece.end());
  units.resize(kUnits, filler);
  return units;
}

struct Decoded {
  std::string text;
  size_t consumed = 0;
  bool invalid = false;
};

// Decodes all of in with transcoder, at most `room` bytes of output per call.
Decoded decodeWith(Transcoder& transcoder, const std::string& in, size_t room) {
  Decoded d;
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  std::vector<char> out(room);
  for (;;) {
    const Transcoder::Result r =
        transcoder.decode(bytes + d.consumed, in.size() - d.consumed, out.data(), nullptr, room);
    d.text.append(out.data(), r.produced);
    d.consumed += r.consumed;
    if (r.status == Transcoder::Status::Invalid) {
      d.invalid = true;
      return d;
    }
    if (r.consumed == 0) return d;
  }
}

// Decodes all of in with a built-in encoding.
Decoded decodeAll(Encoding encoding, const std::string& in, size_t room) {
  Transcoder transcoder;
  transcoder.setBuiltin(encoding);
  return decodeWith(transcoder, in, room);
}

TEST(Utf16, EveryKindOfUnitAtEveryPlaceOfABlockInBothByteOrders) {
  for (const bool bigEndian : {false, true}) {
    const Encoding encoding = bigEndian ? Encoding::Utf16BE : Encoding::Utf16LE;
    for (uint16_t filler : kFillers) {
      for (const Units& piece : kPieces) {
        for (size_t at = 0; at + piece.size() <= kPlaces; ++at) {
          const Units units = unitsWith(filler, at, piece);
          const std::string in = bytesOf(units, bigEndian);
          const Decoded d = decodeAll(encoding, in, 4096);
          ASSERT_FALSE(d.invalid) << "unit " << piece[0] << " at " << at;
          EXPECT_EQ(d.consumed, in.size());
          EXPECT_EQ(d.text, utf8Of(units)) << "unit " << piece[0] << " at " << at;
        }
      }
    }
  }
}

// From rooms too small for any wide step to those that the widest step, of
// 128 bytes a block, fills.
constexpr size_t kLargestRoom = 300;

TEST(Utf16, AnyOutputRoomGivesTheSameText) {
  const Units units = [] {
    Units u;
    for (int i = 0; i < 20; ++i) {
      for (const Units& piece : kPieces) u.insert(u.end(), piece.begin(), piece.end());
      u.push_back(0x20);
    }
    return u;
  }();
  for (const bool bigEndian : {false, true}) {
    const std::string in = bytesOf(units, bigEndian);
    for (size_t room = 4; room < kLargestRoom; ++room) {
      const Decoded d = decodeAll(bigEndian ? Encoding::Utf16BE : Encoding::Utf16LE, in, room);
      ASSERT_FALSE(d.invalid);
      EXPECT_EQ(d.consumed, in.size()) << "room " << room;
      EXPECT_EQ(d.text, utf8Of(units)) << "room " << room;
    }
  }
}

// Unpaired surrogates fail at their own unit; a high surrogate that the
// input ends on waits for the rest.
TEST(Utf16, UnpairedSurrogatesFailWhereTheyAre) {
  for (uint16_t filler : kFillers) {
    for (size_t at = 0; at < kPlaces; ++at) {
      for (const Units& piece : kUnpaired) {
        const Units units = unitsWith(filler, at, piece);
        const std::string in = bytesOf(units, false);
        const Decoded d = decodeAll(Encoding::Utf16LE, in, 4096);
        EXPECT_TRUE(d.invalid) << "unit " << piece[0] << " at " << at;
        EXPECT_EQ(d.consumed, 2 * at) << "unit " << piece[0] << " at " << at;
        EXPECT_EQ(d.text, utf8Of(Units(units.begin(), units.begin() + static_cast<long>(at))));
      }
      Units cut(at, filler);
      cut.push_back(0xD800);
      const Decoded d = decodeAll(Encoding::Utf16LE, bytesOf(cut, false), 4096);
      EXPECT_FALSE(d.invalid);
      EXPECT_EQ(d.consumed, 2 * at);
    }
  }
}

#if OSTREL_USE_AVX2
// Each wide step goes on until less than a block of its own is left, and
// stops exactly at an unpaired surrogate.
TEST(Utf16, TheWideStepsStopOnlyAtTheEndOrAtAnUnpairedSurrogate) {
  struct Step {
    const char* name;
    ostrel::VectorLevel level;
    decltype(&ostrel::utf16ToUtf8Avx2) transcode;
    size_t blockUnits;
  };
  const Step steps[] = {
      {"avx2", ostrel::VectorLevel::Avx2, ostrel::utf16ToUtf8Avx2, 16},
      {"avx512", ostrel::VectorLevel::Avx512, ostrel::utf16ToUtf8Avx512, 32},
  };
  std::vector<Units> pieces = kPieces;
  pieces.insert(pieces.end(), kUnpaired.begin(), kUnpaired.end());
  for (const Step& step : steps) {
    if (ostrel::supportedVectorLevel() < step.level) continue;
    for (const bool bigEndian : {false, true}) {
      for (uint16_t filler : kFillers) {
        for (const Units& piece : pieces) {
          for (size_t at = 0; at + piece.size() <= kPlaces; ++at) {
            const Units units = unitsWith(filler, at, piece);
            const std::string in = bytesOf(units, bigEndian);
            std::string out(4096, '\0');
            const ostrel::Utf16Run run =
                step.transcode(reinterpret_cast<const unsigned char*>(in.data()), units.size(),
                               out.data(), out.size(), bigEndian);
            const std::string where = std::string(step.name) + " unit " + std::to_string(piece[0]) +
                                      " at " + std::to_string(at) + (bigEndian ? " BE" : " LE");
            const bool paired =
                std::find(kUnpaired.begin(), kUnpaired.end(), piece) == kUnpaired.end();
            if (paired) {
              EXPECT_LT(units.size() - run.units, step.blockUnits) << where;
            } else {
              EXPECT_EQ(run.units, at) << where;
            }
            const Units done(units.begin(), units.begin() + static_cast<long>(run.units));
            EXPECT_EQ(out.substr(0, run.bytes), utf8Of(done)) << where;
          }
        }
      }
    }
  }
}
#endif

struct SingleByteCase {
  const char* name;
  std::vector<unsigned char> fillers;  // the bytes around the one tested
};

// Code pages with and without ASCII as it is, with and without bytes that
// are no character.
const std::vector<SingleByteCase> kSingleByteCases = {
    {"windows-1251", {0x61, 0xE0, 0x20}},
    {"ISO-8859-7", {0x61, 0xE1}},
    {"IBM037", {0x81, 0x40}},
};

// Decodes all of in with a single-byte code page, at most `room` bytes of
// output per call.
Decoded decodeSingleBytes(const ostrel::NamedEncoding& named, const std::string& in, size_t room) {
  Transcoder transcoder;
  EXPECT_TRUE(transcoder.setConverted(named));
  return decodeWith(transcoder, in, room);
}

std::string utf8OfEntry(const ostrel::SingleByteTable& table, unsigned char b) {
  const ostrel::SingleByteTable::Entry& entry = table.entries[b];
  return std::string(entry.utf8, entry.length);
}

TEST(SingleByte, EveryByteValueAtEveryPlaceOfABlock) {
  constexpr size_t kBytes = 56;  // three blocks and a tail
  for (const SingleByteCase& c : kSingleByteCases) {
    const auto named = ostrel::lookupEncoding(c.name);
    ASSERT_TRUE(named) << c.name;
    const ostrel::SingleByteTable* table = ostrel::singleByteTable(*named);
    ASSERT_NE(table, nullptr) << c.name;
    for (unsigned char filler : c.fillers) {
      ASSERT_NE(table->entries[filler].length, 0) << c.name;
      for (size_t at = 0; at < kBytes; ++at) {
        for (int value = 0; value < 256; ++value) {
          const auto b = static_cast<unsigned char>(value);
          std::string in(kBytes, static_cast<char>(filler));
          in[at] = static_cast<char>(b);
          std::string before;
          for (size_t k = 0; k < at; ++k) before += utf8OfEntry(*table, filler);
          const Decoded d = decodeSingleBytes(*named, in, 4096);
          if (table->entries[b].length == 0) {
            EXPECT_TRUE(d.invalid) << c.name << " byte " << value << " at " << at;
            EXPECT_EQ(d.consumed, at) << c.name << " byte " << value << " at " << at;
            EXPECT_EQ(d.text, before) << c.name << " byte " << value << " at " << at;
            continue;
          }
          std::string after;
          for (size_t k = at + 1; k < kBytes; ++k) after += utf8OfEntry(*table, filler);
          ASSERT_FALSE(d.invalid) << c.name << " byte " << value << " at " << at;
          EXPECT_EQ(d.consumed, kBytes);
          EXPECT_EQ(d.text, before + utf8OfEntry(*table, b) + after)
              << c.name << " byte " << value << " at " << at;
        }
      }
    }
  }
}

TEST(SingleByte, AnyOutputRoomGivesTheSameText) {
  const auto named = ostrel::lookupEncoding("windows-1251");
  ASSERT_TRUE(named);
  const ostrel::SingleByteTable* table = ostrel::singleByteTable(*named);
  ASSERT_NE(table, nullptr);
  // Runs of ASCII and of letters of every length up to a few blocks.
  std::string in, expected;
  for (size_t length = 1; length < 40; ++length) {
    for (size_t k = 0; k < length; ++k)
      in += static_cast<char>(length % 2 ? 'a' + k % 26 : 0xE0 + k % 32);
  }
  for (char b : in) expected += utf8OfEntry(*table, static_cast<unsigned char>(b));
  for (size_t room = 4; room < 120; ++room) {
    const Decoded d = decodeSingleBytes(*named, in, room);
    ASSERT_FALSE(d.invalid);
    EXPECT_EQ(d.consumed, in.size()) << "room " << room;
    EXPECT_EQ(d.text, expected) << "room " << room;
  }
}

struct MultiByteDecoded {
  std::string text;
  std::vector<uint8_t> widths;
  size_t consumed = 0;
  bool invalid = false;

  bool operator==(const MultiByteDecoded&) const = default;
};

// One call on all of in.
MultiByteDecoded decodeMultiBytes(const ostrel::NamedEncoding& named, const std::string& in) {
  Transcoder transcoder;
  EXPECT_TRUE(transcoder.setConverted(named));
  std::vector<char> out(4 * in.size() + ostrel::kLargestDecodeStep);
  std::vector<uint8_t> widths(out.size());
  const Transcoder::Result r = transcoder.decode(reinterpret_cast<const unsigned char*>(in.data()),
                                                 in.size(), out.data(), widths.data(), out.size());
  return {std::string(out.data(), r.produced),
          std::vector<uint8_t>(widths.begin(), widths.begin() + static_cast<long>(r.produced)),
          r.consumed, r.status == Transcoder::Status::Invalid};
}

// UTF-32 code units as bytes, and their UTF-8 where they are characters.
std::string utf32BytesOf(const std::vector<uint32_t>& units, bool bigEndian) {
  std::string s;
  for (uint32_t u : units) {
    for (int k = 0; k < 4; ++k) {
      const int shift = bigEndian ? 24 - 8 * k : 8 * k;
      s += static_cast<char>(u >> shift & 0xFF);
    }
  }
  return s;
}

// Code units at the edges of each UTF-8 length, of the surrogates and of the
// code space, and far beyond it.
const std::vector<uint32_t> kUtf32Edges = {
    0x0,        0x9,        0x41,       0x7F,    0x80,     0x7FF,    0x800,
    0xD7FF,     0xD800,     0xDBFF,     0xDC00,  0xDFFF,   0xE000,   0xFEFF,
    0xFFFE,     0xFFFF,     0x10000,    0x1F600, 0x10FFFF, 0x110000, 0x1000000,
    0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x8000,  0x800000, 0x80000,  0x8080808};
const std::vector<uint32_t> kUtf32Fillers = {0x61, 0x436, 0x4E2D, 0x1F600};
// Each edge value alone, and surrogates in the pairs that UTF-16 would make
// of them.
const std::vector<std::vector<uint32_t>> kUtf32Pieces = [] {
  std::vector<std::vector<uint32_t>> pieces = {{0xD83D, 0xDE00}, {0xDBFF, 0xDFFF}, {0x41, 0xDC00}};
  for (uint32_t value : kUtf32Edges) pieces.push_back({value});
  return pieces;
}();

// The C library's converter alone, as the library read UTF-32 before it
// decoded it itself.
ostrel::NamedEncoding utf32Converter(bool bigEndian) {
  return {Encoding::MultiByte,
          ostrel::EncodingFamily::Utf32,
          false,
          bigEndian ? "UTF-32BE" : "UTF-32LE",
          true,
          0};
}

// Every piece among fillers at every place of three blocks, and every input
// that ends inside the unit after it, decode as the converter decodes them:
// the same text, up to the same unit, invalid or not alike.
TEST(Utf32, EveryEdgeValueAndSurrogatePairAtEveryPlaceDecodesAsTheConverterDecodesIt) {
  constexpr size_t kUnits32 = 40;  // two blocks of 16 and a tail
  for (const bool bigEndian : {false, true}) {
    const Encoding encoding = bigEndian ? Encoding::Utf32BE : Encoding::Utf32LE;
    for (uint32_t filler : kUtf32Fillers) {
      for (const std::vector<uint32_t>& piece : kUtf32Pieces) {
        for (size_t at = 0; at + piece.size() <= kUnits32; ++at) {
          std::vector<uint32_t> units(kUnits32, filler);
          std::copy(piece.begin(), piece.end(), units.begin() + static_cast<long>(at));
          const std::string whole = utf32BytesOf(units, bigEndian);
          // The whole input, or its units up to the piece and 0-3 bytes more.
          const size_t pieceEnd = 4 * (at + piece.size());
          for (size_t cut = 0; cut <= 4; ++cut) {
            const std::string in = cut == 4 ? whole : whole.substr(0, pieceEnd + cut);
            const Decoded d = decodeAll(encoding, in, 4096);
            const MultiByteDecoded reference = decodeMultiBytes(utf32Converter(bigEndian), in);
            const std::string where = std::to_string(piece[0]) + " at " + std::to_string(at) +
                                      " cut " + std::to_string(cut) + (bigEndian ? " BE" : " LE");
            ASSERT_EQ(d.invalid, reference.invalid) << where;
            EXPECT_EQ(d.consumed, reference.consumed) << where;
            EXPECT_EQ(d.text, reference.text) << where;
          }
        }
      }
    }
  }
}

TEST(Utf32, AnyOutputRoomGivesTheSameText) {
  std::vector<uint32_t> units;
  for (int i = 0; i < 30; ++i) {
    for (uint32_t filler : kUtf32Fillers) units.insert(units.end(), static_cast<size_t>(i), filler);
  }
  for (const bool bigEndian : {false, true}) {
    const Encoding encoding = bigEndian ? Encoding::Utf32BE : Encoding::Utf32LE;
    const std::string in = utf32BytesOf(units, bigEndian);
    const MultiByteDecoded reference = decodeMultiBytes(utf32Converter(bigEndian), in);
    ASSERT_FALSE(reference.invalid);
    for (size_t room = 4; room < kLargestRoom; ++room) {
      const Decoded d = decodeAll(encoding, in, room);
      ASSERT_FALSE(d.invalid);
      EXPECT_EQ(d.consumed, in.size()) << "room " << room;
      EXPECT_EQ(d.text, reference.text) << "room " << room;
    }
  }
}

// Characters the tables know, sequences the converter must read (the longer
// ones of EUC-JP and GB18030), bytes that start nothing: each
// pair of bytes after an ASCII letter, and each byte alone at the end of the
// input, decode as the converter alone decodes them.
TEST(MultiByte, EveryPairOfBytesDecodesAsTheConverterAloneDecodesIt) {
  for (const char* name : {"Shift_JIS", "EUC-JP", "GB18030", "BIG5"}) {
    const auto tabled = ostrel::lookupEncoding(name);
    ASSERT_TRUE(tabled) << name;
    ASSERT_FALSE(tabled->stateful) << name;
    ostrel::NamedEncoding converterOnly = *tabled;
    converterOnly.stateful = true;  // which makes the decoder ask the converter for everything
    for (int lead = 0x80; lead < 0x100; ++lead) {
      const std::string alone = {'a', static_cast<char>(lead)};
      ASSERT_EQ(decodeMultiBytes(*tabled, alone), decodeMultiBytes(converterOnly, alone))
          << name << " byte " << lead << " alone at the end";
      for (int trail = 0; trail < 0x100; ++trail) {
        const std::string in = alone + static_cast<char>(trail);
        ASSERT_EQ(decodeMultiBytes(*tabled, in), decodeMultiBytes(converterOnly, in))
            << name << " bytes " << lead << " " << trail;
      }
    }
  }
}

TEST(Counting, CharactersAndUtf16UnitsOfUtf8Text) {
  const std::vector<std::string> pieces = {"a", "\xD0\xB6", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
  // Up to some 400 bytes: three blocks of 128, which the AVX2 counts take at a time, and more.
  for (size_t length = 0; length < 160; ++length) {
    std::string text;
    uint64_t characters = 0, units = 0;
    for (size_t k = 0; k < length; ++k) {
      const std::string& piece = pieces[(k * 7 + length) % pieces.size()];
      text += piece;
      ++characters;
      units += piece.size() == 4 ? 2 : 1;
    }
    EXPECT_EQ(ostrel::countCharacters(text.data(), text.size()), characters) << length;
    EXPECT_EQ(ostrel::countUtf16Units(text.data(), text.size()), units) << length;
  }
  // Long enough for the byte counters to be added up several times.
  std::string text;
  for (int k = 0; k < 20000; ++k) text += pieces[static_cast<size_t>(k) % pieces.size()];
  EXPECT_EQ(ostrel::countCharacters(text.data(), text.size()), 20000u);
  EXPECT_EQ(ostrel::countUtf16Units(text.data(), text.size()), 25000u);
  // Runs of the bytes that count most in a byte lane, long enough for any
  // partial count to overflow one: continuation bytes, and lead bytes of
  // four-byte sequences, each two units (the counts take any bytes).
  const std::string continuations(70000, '\x80');
  EXPECT_EQ(ostrel::countCharacters(continuations.data(), continuations.size()), 0u);
  EXPECT_EQ(ostrel::countUtf16Units(continuations.data(), continuations.size()), 0u);
  const std::string leads(70000, '\xF0');
  EXPECT_EQ(ostrel::countCharacters(leads.data(), leads.size()), 70000u);
  EXPECT_EQ(ostrel::countUtf16Units(leads.data(), leads.size()), 140000u);
}

TEST(Positions, SumsOfWidthsInBulk) {
  std::vector<uint8_t> widths;
  uint64_t expected = 0;
  // Past three blocks of 128 widths, which the AVX2 sum takes at a time.
  for (size_t length = 0; length < 400; ++length) {
    EXPECT_EQ(ostrel::sumWidths(widths.data(), widths.size()), expected) << length;
    widths.push_back(static_cast<uint8_t>(length * 7 % 5));
    expected += widths.back();
  }
  // The greatest widths, long enough for any partial sum to overflow a lane.
  const std::vector<uint8_t> greatest(70000, UINT8_MAX);
  EXPECT_EQ(ostrel::sumWidths(greatest.data(), greatest.size()), 70000u * UINT8_MAX);
}

// The position after text, walked one byte at a time: the reference for
// the bulk walk.
ostrel::TextPosition walkOneByOne(ostrel::TextPosition pos, const std::string& text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\n' && pos.afterCR) {
      pos.afterCR = false;
    } else if (b == '\n' || b == '\r') {
      ++pos.line;
      pos.column = 1;
      pos.afterCR = b == '\r';
    } else if ((b & 0xC0) != 0x80) {
      ++pos.column;
      pos.afterCR = false;
    }
  }
  pos.inputOffset += text.size();
  return pos;
}

void expectBulkWalkAsOneByOne(const ostrel::TextPosition& from, const std::string& text,
                              const std::string& what) {
  ostrel::TextPosition pos = from;
  ostrel::advancePosition(pos, text.data(), text.data() + text.size(), text.size());
  const ostrel::TextPosition expected = walkOneByOne(from, text);
  EXPECT_EQ(pos.line, expected.line) << what;
  EXPECT_EQ(pos.column, expected.column) << what;
  EXPECT_EQ(pos.afterCR, expected.afterCR) << what;
  EXPECT_EQ(pos.inputOffset, expected.inputOffset) << what;
}

// Two blocks of 8 vectors of 64 bytes, which the widest line feed count
// takes at a time, and a tail: a line end at every lane of each, in text of
// each width of character, after a CR or not.
TEST(Positions, LineEndsAtEveryLaneAsTheOneByOneWalk) {
  constexpr size_t kLength = 2 * 512 + 100;
  const std::vector<std::string> fillers = {"a", "\xD0\xB6", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
  const std::vector<std::string> lineEnds = {"\n", "\r", "\r\n"};
  ostrel::TextPosition afterCR;
  afterCR.line = 3;
  afterCR.column = 1;
  afterCR.afterCR = true;
  for (const std::string& filler : fillers) {
    for (const std::string& lineEnd : lineEnds) {
      for (size_t lane = 0; lane < kLength; lane += filler.size()) {
        std::string text;
        while (text.size() < lane) text += filler;
        text += lineEnd;
        while (text.size() < kLength) text += filler;
        for (const ostrel::TextPosition& from : {ostrel::TextPosition{}, afterCR}) {
          expectBulkWalkAsOneByOne(from, text,
                                   "lane " + std::to_string(lane) + " filler " +
                                       std::to_string(filler.size()) + " line end " +
                                       std::to_string(lineEnd.size()) +
                                       (from.afterCR ? " after CR" : ""));
        }
      }
    }
  }
}

// Every length up to past two blocks, with line ends first and last, or
// text of line ends alone, which count most in a byte lane.
TEST(Positions, EveryLengthAsTheOneByOneWalk) {
  for (size_t length = 0; length < 1100; ++length) {
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"letters", std::string(length, 'a')},
        {"line feeds", std::string(length, '\n')},
        {"CRs", std::string(length, '\r')},
        {"CR LFs",
         [length] {
           std::string s;
           while (s.size() < length) s += "\r\n";
           return s.substr(0, length);
         }()},
        {"feed first and last", "\n" + std::string(length, 'x') + "\n"},
        {"CR last", std::string(length, 'x') + "\r"},
        {"CR first", "\r" + std::string(length, '\n')},
    };
    for (const auto& [name, text] : texts) {
      expectBulkWalkAsOneByOne({}, text, name + " " + std::to_string(length));
    }
  }
}

}  // namespace
