// The scans of scan.h at every vector level this CPU runs: each stops at
// exactly the bytes of its class table, at every lane of a block, and at the
// first byte of every ill-formed or illegal UTF-8 sequence, wherever it lies
// in a block; the levels agree on mixed text. The quick path over names
// agrees with the name tables.
#include "scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using ostrel::VectorLevel;

using Scan = std::function<const char*(const char*, const char*)>;

struct Scanner {
  const char* name;
  Scan baseline;
  Scan avx2;
  Scan avx512;                                 // the checked scans only
  std::function<bool(unsigned char)> special;  // from the byte class table
  Scan inUse = nullptr;  // the form the parser calls, at the level of this run
};

std::vector<Scanner> scanners() {
  using namespace ostrel;
  std::vector<Scanner> all = {
      {"text", [](const char* p, const char* e) { return findCheckedBaseline(p, e, TextBytes{}); },
       nullptr, nullptr, [](unsigned char b) { return hasClass(b, kTextSpecial); }},
      {"attribute",
       [](const char* p, const char* e) { return findCheckedBaseline(p, e, AttributeBytes{}); },
       nullptr, nullptr, [](unsigned char b) { return hasClass(b, kAttSpecial); }},
  };
  for (char stop : {'-', '?', ']'}) {
    all.push_back({"chars",
                   [stop](const char* p, const char* e) {
                     return findCheckedBaseline(p, e, CharsBytes{stop});
                   },
                   nullptr, nullptr,
                   [stop](unsigned char b) {
                     return b == static_cast<unsigned char>(stop) || (b < 0x20 && !isSpace(b));
                   }});
  }
#if OSTREL_USE_AVX2
  all[0].avx2 = skipCheckedTextAvx2;
  all[1].avx2 = skipCheckedAttributeValueAvx2;
  all[0].avx512 = skipCheckedTextAvx512;
  all[1].avx512 = skipCheckedAttributeValueAvx512;
  for (size_t i = 2; i < all.size(); ++i) {
    const char stop = "-?]"[i - 2];
    all[i].avx2 = [stop](const char* p, const char* e) { return skipCheckedCharsAvx2(p, e, stop); };
    all[i].avx512 = [stop](const char* p, const char* e) {
      return skipCheckedCharsAvx512(p, e, stop);
    };
  }
#endif
  return all;
}

// The scans that stop at every byte >= 0x80, with the byte class tables of
// the checked scans above: their baseline and AVX2 forms, and the form that
// the parser calls, which chooses between them.
std::vector<Scanner> asciiScanners() {
  using namespace ostrel;
  std::vector<Scanner> all = {
      {"text ascii",
       [](const char* p, const char* e) { return findSpecialOrNonAscii(p, e, TextBytes{}); },
       nullptr, nullptr, [](unsigned char b) { return hasClass(b, kTextSpecial); },
       findTextSpecial},
      {"attribute ascii",
       [](const char* p, const char* e) { return findSpecialOrNonAscii(p, e, AttributeBytes{}); },
       nullptr, nullptr, [](unsigned char b) { return hasClass(b, kAttSpecial); },
       findAttributeSpecial},
  };
  for (char stop : {'-', '?', ']'}) {
    all.push_back({"chars ascii",
                   [stop](const char* p, const char* e) {
                     return findSpecialOrNonAscii(p, e, CharsBytes{stop});
                   },
                   nullptr, nullptr,
                   [stop](unsigned char b) {
                     return b == static_cast<unsigned char>(stop) || (b < 0x20 && !isSpace(b));
                   },
                   [stop](const char* p, const char* e) { return findCharsSpecial(p, e, stop); }});
  }
#if OSTREL_USE_AVX2
  all[0].avx2 = findTextSpecialAvx2;
  all[1].avx2 = findAttributeSpecialAvx2;
  for (size_t i = 2; i < all.size(); ++i) {
    const char stop = "-?]"[i - 2];
    all[i].avx2 = [stop](const char* p, const char* e) { return findCharsSpecialAvx2(p, e, stop); };
  }
#endif
  return all;
}

// The forms of one scanner that this CPU runs.
std::vector<std::pair<const char*, Scan>> levels(const Scanner& s) {
  std::vector<std::pair<const char*, Scan>> forms = {{"baseline", s.baseline}};
  if (s.avx2 && ostrel::supportedVectorLevel() >= VectorLevel::Avx2)
    forms.push_back({"avx2", s.avx2});
  if (s.avx512 && ostrel::supportedVectorLevel() >= VectorLevel::Avx512)
    forms.push_back({"avx512", s.avx512});
  if (s.inUse) forms.push_back({"in use", s.inUse});
  return forms;
}

// Five 32-byte blocks and a tail, or two 64-byte blocks and a tail: every
// lane of a whole block, one that follows another, and of the tail.
constexpr size_t kBuffer = 160;

TEST(Scan, StopsAtEveryByteOfItsClassAtEveryLane) {
  for (const Scanner& scanner : scanners()) {
    for (const auto& [level, scan] : levels(scanner)) {
      for (int value = 0; value < 256; ++value) {
        const auto b = static_cast<unsigned char>(value);
        // A lone byte >= 0x80 between ASCII letters is ill-formed, so it stops every scan.
        const bool stops = b >= 0x80 || scanner.special(b);
        for (size_t lane = 0; lane < kBuffer; ++lane) {
          std::string buffer(kBuffer, 'a');
          buffer[lane] = static_cast<char>(b);
          const char* end = buffer.data() + buffer.size();
          const char* found = scan(buffer.data(), end);
          ASSERT_EQ(found - buffer.data(), static_cast<ptrdiff_t>(stops ? lane : kBuffer))
              << scanner.name << " " << level << " byte " << value << " lane " << lane;
        }
      }
    }
  }
}

TEST(AsciiScan, StopsAtEveryByteOfItsClassAndEveryNonAsciiByteAtEveryLane) {
  for (const Scanner& scanner : asciiScanners()) {
    for (const auto& [level, scan] : levels(scanner)) {
      for (int value = 0; value < 256; ++value) {
        const auto b = static_cast<unsigned char>(value);
        const bool stops = b >= 0x80 || scanner.special(b);
        for (size_t lane = 0; lane < kBuffer; ++lane) {
          std::string buffer(kBuffer, 'a');
          buffer[lane] = static_cast<char>(b);
          const char* found = scan(buffer.data(), buffer.data() + buffer.size());
          ASSERT_EQ(found - buffer.data(), static_cast<ptrdiff_t>(stops ? lane : kBuffer))
              << scanner.name << " " << level << " byte " << value << " lane " << lane;
        }
      }
    }
  }
}

// Every length, so that each way a run ends in a block (whole blocks, a
// last block that overlaps the one before, a tail shorter than a block) is
// met, with the stop at every lane or nowhere; bytes past the end are stops
// that must not be seen.
TEST(AsciiScan, StopsWithinTheRunAtEveryLengthAndNeverPastItsEnd) {
  for (const Scanner& scanner : asciiScanners()) {
    for (const auto& [level, scan] : levels(scanner)) {
      for (size_t length = 0; length <= kBuffer; ++length) {
        for (size_t lane = 0; lane <= length; ++lane) {
          std::string buffer(length, 'a');
          if (lane < length) buffer[lane] = '\x01';
          buffer.append(32, '\x01');
          const char* found = scan(buffer.data(), buffer.data() + length);
          ASSERT_EQ(found - buffer.data(), static_cast<ptrdiff_t>(lane))
              << scanner.name << " " << level << " length " << length << " lane " << lane;
        }
      }
    }
  }
}

// Well-formed characters at the edges of each length, and ill-formed or
// illegal sequences: each scan must stop at the first byte of the latter.
const std::vector<std::string> kLegal = {
    "\xC2\x80",         "\xDF\xBF",         "\xE0\xA0\x80", "\xED\x9F\xBF",
    "\xEE\x80\x80",     "\xEF\xBF\xBD",     "\xEF\xBE\xBF", "\xF0\x90\x80\x80",
    "\xF4\x8F\xBF\xBF", "\xF3\xBF\xBF\xBF", "\xE4\xB8\xAD", "\xD0\xB6",
};
struct Illegal {
  std::string bytes;
  size_t culprit;  // offset of the byte the scan must stop at
};
const std::vector<Illegal> kIllegal = {
    {"\x80", 0},
    {"\xBF", 0},
    {"\xC0\x80", 0},
    {"\xC1\xBF", 0},
    {"\xC2", 0},
    {"\xC2\x41", 0},
    {"\xC2\xC2\x80", 0},
    {"\xE0\x9F\xBF", 0},
    {"\xE0\xA0", 0},
    {"\xE1\x80\x41", 0},
    {"\xED\xA0\x80", 0},
    {"\xED\xBF\xBF", 0},
    {"\xEF\xBF\xBE", 0},
    {"\xEF\xBF\xBF", 0},
    {"\xF0\x8F\xBF\xBF", 0},
    {"\xF0\x90\x80", 0},
    {"\xF4\x90\x80\x80", 0},
    {"\xF5\x80\x80\x80", 0},
    {"\xF8\x88\x80\x80\x80", 0},
    {"\xFF", 0},
    {"\xE4\xB8\xAD\xAD", 3},
    {"\xD0\xB6\xB6", 2},
    {"\xEF\xBF\x41", 0},
    {"\xEF\xBF\xC2\x80", 0},
};

// Text of `filler` characters with `piece` at byte offset `at` (a
// character boundary of the filler), kBuffer bytes or a little more.
std::string textWith(const std::string& filler, size_t at, const std::string& piece) {
  std::string s;
  while (s.size() < at) s += filler;
  s += piece;
  while (s.size() < kBuffer) s += filler;
  return s;
}

TEST(Scan, StopsAtTheFirstByteOfEveryBadSequenceAnywhereInABlock) {
  // The filler decides whether the blocks around the sequence are ASCII or not.
  for (const std::string filler :
       {"a", "\xD0\xB6", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "a\xD0\xB6"}) {
    for (const Scanner& scanner : scanners()) {
      for (const auto& [level, scan] : levels(scanner)) {
        for (size_t at = 0; at < 70; at += filler.size()) {
          for (const std::string& legal : kLegal) {
            const std::string s = textWith(filler, at, legal);
            EXPECT_EQ(scan(s.data(), s.data() + s.size()), s.data() + s.size())
                << scanner.name << " " << level << " at " << at << " filler " << filler.size();
          }
          for (const Illegal& illegal : kIllegal) {
            const std::string s = textWith(filler, at, illegal.bytes);
            EXPECT_EQ(scan(s.data(), s.data() + s.size()) - s.data(),
                      static_cast<ptrdiff_t>(at + illegal.culprit))
                << scanner.name << " " << level << " at " << at << " filler " << filler.size()
                << " sequence " << testing::PrintToString(illegal.bytes);
          }
        }
      }
    }
  }
}

// The cut sequence at every lane of the last block, after ASCII or after
// the characters of another script, well-formed or not: the scan stops at
// the first bad sequence or at the lead byte of the cut one.
TEST(Scan, StopsAtASequenceThatTheEndCutsShort) {
  struct Before {
    std::string filler;
    std::string bad;  // an ill-formed sequence before the cut one, if any
  };
  const std::vector<Before> befores = {
      {"a", ""},
      {"\xD0\xB6", ""},
      {"\xE4\xB8\xAD", ""},
      {"\xF0\x9F\x98\x80", ""},
      {"a", "\x80"},
      {"\xE4\xB8\xAD", "\xEF\xBF\xBE"},
      {"\xD0\xB6", "\xC2\x41"},
  };
  for (const Before& before : befores) {
    for (const Scanner& scanner : scanners()) {
      for (const auto& [level, scan] : levels(scanner)) {
        for (const std::string& legal : kLegal) {
          for (size_t cut = 1; cut < legal.size(); ++cut) {
            for (size_t at = 0; at < 140; at += before.filler.size()) {
              std::string s;
              while (s.size() < at) s += before.filler;
              const size_t bad = s.size();
              s += before.bad;
              const size_t lead = s.size();
              s += legal.substr(0, cut);
              const size_t stop = before.bad.empty() ? lead : bad;
              EXPECT_EQ(scan(s.data(), s.data() + s.size()) - s.data(),
                        static_cast<ptrdiff_t>(stop))
                  << scanner.name << " " << level << " at " << at << " filler "
                  << testing::PrintToString(before.filler) << " bad "
                  << testing::PrintToString(before.bad);
            }
          }
        }
      }
    }
  }
}

// Runs of bytes drawn from markup, letters and the pieces of well-formed and
// ill-formed sequences: every level stops where the one-by-one check does.
TEST(Scan, LevelsAgreeWithTheOneByOneCheckOnMixedText) {
  const std::vector<std::string> pieces = {
      "a",    " ",    "<",       "&", "]", "\r",       "\n",           "\t",
      "\x01", "\"",   "'",       "-", "?", "\xD0\xB6", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80",
      "\x80", "\xE4", "\xEF\xBF"};
  uint32_t state = 12345;
  const auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const unsigned length = 20 + next() % 150;
    // Mostly letters and one script, so that the stops fall at every distance.
    while (s.size() < length) {
      const unsigned pick = next() % 100;
      s += pick < 45   ? pieces[0]
           : pick < 90 ? pieces[13 + round % 3]
                       : pieces[next() % pieces.size()];
    }
    const char* begin = s.data();
    const char* end = begin + s.size();
    for (const Scanner& scanner : scanners()) {
      // The one-by-one check with the scanner's own class is the reference.
      const auto reference = [&]() {
        for (const char* p = begin;;) {
          if (p == end) return p;
          const auto b = static_cast<unsigned char>(*p);
          if (b < 0x80) {
            if (scanner.special(b)) return p;
            ++p;
            continue;
          }
          const ostrel::Utf8Char u = ostrel::decodeUtf8(p, end);
          if (u.status != ostrel::Utf8Status::Ok || !ostrel::isXmlChar(u.codePoint)) return p;
          p += u.length;
        }
      }();
      for (const auto& [level, scan] : levels(scanner)) {
        ASSERT_EQ(scan(begin, end), reference) << scanner.name << " " << level << " round " << round
                                               << " " << testing::PrintToString(s);
      }
    }
  }
}

// The bitmap of the ends of text runs, at the level in use and in its AVX2
// form: a bit for every byte of the class and every byte >= 0x80, at every
// place in the words, and none for the other bytes; and the mask of the
// words that hold one.
TEST(TextStops, TheBitmapMarksEveryStopAtEveryPlace) {
  constexpr size_t kWords = ostrel::kTextStopWords;
  constexpr size_t kBytes = 64 * kWords;
  std::vector<std::pair<const char*, std::function<unsigned(const char*, uint64_t*)>>> forms = {
      {"in use", ostrel::findTextStopWords}};
#if OSTREL_USE_AVX2
  if (ostrel::supportedVectorLevel() >= VectorLevel::Avx2) {
    forms.push_back({"avx2", ostrel::findTextStopWordsAvx2});
  }
#endif
  for (const auto& [level, form] : forms) {
    for (int value = 0; value < 256; ++value) {
      const auto b = static_cast<unsigned char>(value);
      const bool stops = b >= 0x80 || ostrel::hasClass(b, ostrel::kTextSpecial);
      std::string buffer(kBytes, 'a');
      for (size_t lane = 0; lane < kBytes; ++lane) {
        buffer[lane] = static_cast<char>(b);
        uint64_t words[kWords];
        const unsigned withStops = form(buffer.data(), words);
        buffer[lane] = 'a';
        for (size_t k = 0; k < kWords; ++k) {
          const uint64_t expected = stops && lane / 64 == k ? uint64_t{1} << lane % 64 : 0;
          ASSERT_EQ(words[k], expected) << level << " byte " << value << " lane " << lane;
        }
        const unsigned expectedWords = stops ? 1u << lane / 64 : 0;
        ASSERT_EQ(withStops, expectedWords) << level << " byte " << value << " lane " << lane;
      }
    }
  }
}

// The content loop's search for the ends of text runs finds what the scan
// finds, asked from one place after another as the loop asks (just past the
// stop before, or further on past a tag), and from places before the ones
// asked already; in windows whose end falls anywhere around its bitmaps.
TEST(TextStops, FindsWhatTheScanFinds) {
  uint32_t state = 2024;
  const auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  const std::string stops = "<&]\r\x01\x80";
  for (int round = 0; round < 200; ++round) {
    const size_t length = 200 + next() % 2500;
    std::string s;
    // Runs of every length, some longer than a bitmap.
    const unsigned longest = round % 2 ? 40 : 900;
    while (s.size() < length) {
      s.append(next() % longest, 'a');
      s += stops[next() % stops.size()];
    }
    s.resize(length);
    const char* begin = s.data();
    const char* end = begin + s.size();
    ostrel::TextStops textStops(end);
    for (const char* p = begin; p < end;) {
      ASSERT_EQ(textStops.find(p), ostrel::findTextSpecial(p, end))
          << "round " << round << " length " << length << " at " << (p - begin);
      const unsigned move = next() % 16;
      const auto at = static_cast<size_t>(p - begin);
      size_t to;
      if (move == 0) {
        to = at - std::min<size_t>(at, next() % 600);
      } else if (move == 1) {
        to = at + next() % 700;
      } else {
        to = static_cast<size_t>(ostrel::findTextSpecial(p, end) - begin) + 1 + next() % 8;
      }
      p = begin + std::min(to, s.size());
    }
  }
}

// A lone stop is found from every place before it, whichever word of which
// bitmap holds it and however many empty words and bitmaps lie between: the
// search past the word it starts in skips the empty ones by their mask.
TEST(TextStops, FindsALoneStopFromEveryPlaceBeforeIt) {
  constexpr size_t kLength = 1300;  // more than two bitmaps
  const std::string stops = "<&]\r\x01\x80";
  for (size_t at = 0; at < kLength; ++at) {
    std::string s(kLength, 'a');
    s[at] = stops[at % stops.size()];
    const char* begin = s.data();
    ostrel::TextStops textStops(begin + s.size());
    for (size_t from = 0; from <= at; ++from) {
      ASSERT_EQ(textStops.find(begin + from) - begin, static_cast<ptrdiff_t>(at))
          << "stop at " << at << " from " << from;
    }
  }
}

// UTF-8 of a scalar value, written out here rather than with the library's
// encoder.
std::string utf8Of(uint32_t c) {
  if (c < 0x800) return {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
  return {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
          static_cast<char>(0x80 | (c & 0x3F))};
}

// The quick path over names passes only characters that the name tables
// allow, and does pass the common alphabets and ideographs.
TEST(NameChars, TheQuickPathAgreesWithTheNameTables) {
  for (const bool first : {true, false}) {
    for (uint32_t c = 0x80; c <= 0xFFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const std::string s = utf8Of(c);
      const char* end = s.data() + s.size();
      const char* passed = ostrel::skipCommonNameChars(s.data(), end, first);
      ASSERT_TRUE(passed == s.data() || passed == end) << c;
      if (passed == end) {
        ASSERT_TRUE(first ? ostrel::isNameStartChar(c) : ostrel::isNameChar(c))
            << c << " " << first;
      }
    }
  }
  const std::string common = utf8Of(0x436) + utf8Of(0x3042) + utf8Of(0x4E2D) + utf8Of(0x3B1);
  EXPECT_EQ(ostrel::skipCommonNameChars(common.data(), common.data() + common.size(), true),
            common.data() + common.size());
  // Cut or ill-formed sequences are left to the decoder.
  for (const std::string bad : {"\xD0", "\xD0\x41", "\xE4\xB8", "\xE4\x41\x80", "\xE4\xB8\xC0"}) {
    EXPECT_EQ(ostrel::skipCommonNameChars(bad.data(), bad.data() + bad.size(), false), bad.data())
        << testing::PrintToString(bad);
  }
}

#if OSTREL_USE_AVX2
/* The library takes the level from what the C library found out about the
 * CPU; the compiler's own look at the CPU must agree. */
TEST(VectorLevel, TheSupportedLevelIsWhatTheCpuRuns) {
  __builtin_cpu_init();
  EXPECT_EQ(ostrel::supportedVectorLevel() >= VectorLevel::Avx2,
            __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(ostrel::supportedVectorLevel() == VectorLevel::Avx512,
            __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                __builtin_cpu_supports("avx512vbmi2"));
}
#endif

TEST(VectorLevel, TheTestSettingLowersTheLevelButNeverRaisesIt) {
  using ostrel::chooseVectorLevel;
  EXPECT_EQ(chooseVectorLevel(VectorLevel::Avx2, nullptr), VectorLevel::Avx2);
  EXPECT_EQ(chooseVectorLevel(VectorLevel::Avx2, "baseline"), VectorLevel::Baseline);
  EXPECT_EQ(chooseVectorLevel(VectorLevel::Avx2, "avx2"), VectorLevel::Avx2);
  EXPECT_EQ(chooseVectorLevel(VectorLevel::Baseline, "avx2"), VectorLevel::Baseline);
  EXPECT_EQ(chooseVectorLevel(VectorLevel::Avx2, "sse9"), VectorLevel::Avx2);
  EXPECT_EQ(chooseVectorLevel(VectorLevel::Baseline, nullptr), VectorLevel::Baseline);
  EXPECT_EQ(chooseVectorLevel(VectorLevel::Avx512, nullptr), VectorLevel::Avx512);
  EXPECT_EQ(chooseVectorLevel(VectorLevel::Avx512, "avx512"), VectorLevel::Avx512);
  EXPECT_EQ(chooseVectorLevel(VectorLevel::Avx512, "avx2"), VectorLevel::Avx2);
  EXPECT_EQ(chooseVectorLevel(VectorLevel::Avx512, "baseline"), VectorLevel::Baseline);
  EXPECT_EQ(chooseVectorLevel(VectorLevel::Avx2, "avx512"), VectorLevel::Avx2);
  EXPECT_EQ(chooseVectorLevel(VectorLevel::Baseline, "avx512"), VectorLevel::Baseline);
}

}  // namespace
