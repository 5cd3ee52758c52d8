// The tables that the wide scans of scan.h share at every vector level: the
// byte classes as nibble tables, the one-lookup table of the stops of
// character data, and the three tables of the UTF-8 validation of Keiser and
// Lemire ("Validating UTF-8 in less than one instruction per byte"), which
// finds every ill-formed sequence from the nibbles of each byte and the byte
// before it. All are checked here, when they are built, against the byte
// class tables of chars.h.
#pragma once

#include <array>
#include <cstdint>

#include "scan.h"

namespace ostrel::wide {

// A table of 16 entries, looked up by a nibble in each byte of a vector,
// held twice over so that one load fills the vector.
using NibbleTable = std::array<uint8_t, 32>;

constexpr NibbleTable twice(const std::array<uint8_t, 16>& entries) {
  NibbleTable t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = entries[i % entries.size()];
  return t;
}

// Two tables whose AND, looked up by the low and the high nibble of a byte,
// is nonzero exactly for the bytes of a class: each distinct set of low
// nibbles that some high nibble takes gets a bit of its own.
struct NibbleTables {
  NibbleTable low{};
  NibbleTable high{};
};

template <class InClass>
constexpr NibbleTables makeNibbleTables(InClass inClass) {
  std::array<uint8_t, 16> low{}, high{};
  std::array<uint16_t, 16> sets{};  // low-nibble sets that have a bit, as masks
  int bits = 0;
  for (int hi = 0; hi < 16; ++hi) {
    uint16_t set = 0;
    for (int lo = 0; lo < 16; ++lo) {
      if (inClass(static_cast<unsigned char>(hi << 4 | lo))) set |= uint16_t(1u << lo);
    }
    if (set == 0) continue;
    int bit = 0;
    while (bit < bits && sets[bit] != set) ++bit;
    if (bit == bits) sets[bits++] = set;  // a ninth set gets no bit and fails the check below
    high[hi] |= uint8_t(1u << bit);
    for (int lo = 0; lo < 16; ++lo) {
      if (set & (1u << lo)) low[lo] |= uint8_t(1u << bit);
    }
  }
  return {twice(low), twice(high)};
}

template <class InClass>
constexpr bool nibbleTablesMatch(const NibbleTables& t, InClass inClass) {
  for (int b = 0; b < 256; ++b) {
    const bool looked = (t.low[b & 15] & t.high[b >> 4]) != 0;
    if (looked != inClass(static_cast<unsigned char>(b))) return false;
  }
  return true;
}

constexpr auto kIsTextSpecial = [](unsigned char b) { return TextBytes::special(b); };
constexpr auto kIsAttributeSpecial = [](unsigned char b) { return AttributeBytes::special(b); };
constexpr auto kIsStrayControl = [](unsigned char b) { return b < 0x20 && !isSpace(b); };

// With the bytes >= 0x80, for the find* scans.
constexpr auto kIsTextStop = [](unsigned char b) { return b >= 0x80 || TextBytes::special(b); };
constexpr auto kIsAttributeStop = [](unsigned char b) {
  return b >= 0x80 || AttributeBytes::special(b);
};
constexpr auto kIsStrayControlOrNonAscii = [](unsigned char b) {
  return b >= 0x80 || kIsStrayControl(b);
};

constexpr NibbleTables kTextTables = makeNibbleTables(kIsTextSpecial);
constexpr NibbleTables kAttributeTables = makeNibbleTables(kIsAttributeSpecial);
constexpr NibbleTables kStrayControlTables = makeNibbleTables(kIsStrayControl);
static_assert(nibbleTablesMatch(kTextTables, kIsTextSpecial));
static_assert(nibbleTablesMatch(kAttributeTables, kIsAttributeSpecial));
static_assert(nibbleTablesMatch(kStrayControlTables, kIsStrayControl));
constexpr NibbleTables kAttributeStopTables = makeNibbleTables(kIsAttributeStop);
constexpr NibbleTables kStrayControlOrNonAsciiTables = makeNibbleTables(kIsStrayControlOrNonAscii);
static_assert(nibbleTablesMatch(kAttributeStopTables, kIsAttributeStop));
static_assert(nibbleTablesMatch(kStrayControlOrNonAsciiTables, kIsStrayControlOrNonAscii));

// The stops of character data, with the bytes >= 0x80, take one lookup
// instead of the two of the nibble tables: every control and every byte >=
// 0x80 is below space as a signed byte, and of the bytes that a lookup by the
// low nibble can name, one for each nibble, the class differs from "below
// space" in five: < & ] stop although they are not, tab and LF do not
// although they are. A byte that equals its entry in this table is one of
// the five (the lookup gives 0 for a byte >= 0x80, which that byte is not,
// and the unused entries are bytes >= 0x80, which no ASCII byte equals), so
// the stops are the bytes below space xor those equal to their entry.
constexpr std::array<char, 5> kTextStopExceptions = {'<', '&', ']', '\t', '\n'};

constexpr NibbleTable makeExceptionTable(const std::array<char, 5>& exceptions) {
  std::array<uint8_t, 16> entries{};
  for (int lo = 0; lo < 16; ++lo) entries[lo] = static_cast<uint8_t>(0x80 | lo);
  for (const char ch : exceptions)
    entries[static_cast<unsigned char>(ch) & 15] = static_cast<uint8_t>(ch);
  return twice(entries);
}

constexpr NibbleTable kTextStopExceptionTable = makeExceptionTable(kTextStopExceptions);

// What the lookup and the two compares give for b, as the vector code does it.
constexpr bool exceptionTableMatches(const NibbleTable& t, auto inClass) {
  for (int b = 0; b < 256; ++b) {
    const bool belowSpace = static_cast<int8_t>(b) < ' ';
    const uint8_t looked = b >= 0x80 ? 0 : t[b & 15];
    if ((belowSpace != (looked == b)) != inClass(static_cast<unsigned char>(b))) return false;
  }
  return true;
}
static_assert(exceptionTableMatches(kTextStopExceptionTable, kIsTextStop));

// Where to resume one character at a time at `at`, a block boundary: at the
// lead byte of a sequence that began before `at` and is not complete there.
// Never before `begin`, where the scan started on a character boundary.
inline const char* startOfCutSequence(const char* at, const char* begin) {
  for (int back = 1; back <= 3 && at - back >= begin; ++back) {
    const auto b = static_cast<unsigned char>(at[-back]);
    if (b < 0x80) break;
    if (b >= 0xC0) {
      const int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      return length > back ? at - back : at;
    }
  }
  return at;
}

// Bits of the error classes of a byte and the byte before it.
constexpr uint8_t kTooShort = 1 << 0;   // lead followed by a lead or ASCII
constexpr uint8_t kTooLong = 1 << 1;    // ASCII followed by a continuation
constexpr uint8_t kOverlong3 = 1 << 2;  // E0 80..9F
constexpr uint8_t kTooLarge = 1 << 3;   // F4 90..BF, F5..FF 80..BF
constexpr uint8_t kSurrogate = 1 << 4;  // ED A0..BF
constexpr uint8_t kOverlong2 = 1 << 5;  // C0..C1 80..BF
constexpr uint8_t kTooLarge1000 = 1 << 6;
constexpr uint8_t kOverlong4 = 1 << 6;  // F0 80..8F
constexpr uint8_t kTwoConts = 1 << 7;   // a continuation after a continuation
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// clang-format off
constexpr NibbleTable kFirstHigh = twice({
    // 0_______: ASCII
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    // 10______: continuation
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,
    // 1100____, 1101____: lead of two
    kTooShort | kOverlong2, kTooShort,
    // 1110____: lead of three
    kTooShort | kOverlong3 | kSurrogate,
    // 1111____: lead of four
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4});
constexpr NibbleTable kFirstLow = twice({
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // ____0000
    kCarry | kOverlong2,                            // ____0001
    kCarry, kCarry,                                 // ____001_
    kCarry | kTooLarge,                             // ____0100
    kCarry | kTooLarge | kTooLarge1000,             // ____0101
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,  // ____1101
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000});
constexpr NibbleTable kSecondHigh = twice({
    // 0_______: ASCII
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    // 1000____
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    // 1001____
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    // 101_____
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    // 11______: lead
    kTooShort, kTooShort, kTooShort, kTooShort});
// clang-format on

}  // namespace ostrel::wide
