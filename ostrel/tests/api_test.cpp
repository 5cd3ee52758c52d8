// The C interface around parsing: the parser's life after the last call, buffers, base, handler
// argument, messages, features and version.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "harness.h"

namespace {

using namespace std::string_view_literals;
using ostrel_test::ParserPtr;

XML_Status parse(XML_Parser parser, std::string_view text, bool isFinal) {
  return XML_Parse(parser, text.data(), static_cast<int>(text.size()), isFinal);
}

TEST(ParseCalls, AfterFinalSuccessFurtherCallsFailAsFinished) {
  const ParserPtr parser(XML_ParserCreate(nullptr));
  ASSERT_TRUE(parser);
  ASSERT_EQ(parse(parser.get(), "<a/>", true), XML_STATUS_OK);
  EXPECT_EQ(XML_GetErrorCode(parser.get()), XML_ERROR_NONE);

  EXPECT_EQ(parse(parser.get(), "<!-- more -->", false), XML_STATUS_ERROR);
  EXPECT_EQ(XML_GetErrorCode(parser.get()), XML_ERROR_FINISHED);
  EXPECT_EQ(parse(parser.get(), "", true), XML_STATUS_ERROR);
  EXPECT_EQ(XML_GetErrorCode(parser.get()), XML_ERROR_FINISHED);

  void* buffer = XML_GetBuffer(parser.get(), 4);
  if (buffer != nullptr) std::memcpy(buffer, "<b/>", 4);
  EXPECT_EQ(XML_ParseBuffer(parser.get(), buffer != nullptr ? 4 : 0, true), XML_STATUS_ERROR);
  EXPECT_EQ(XML_GetErrorCode(parser.get()), XML_ERROR_FINISHED);
}

// A parser made after another one was freed, which may take its memory,
// starts as every parser does: nothing of the one before is left, and two
// parsers made then hold apart.
TEST(ParserLife, ParsersMadeAfterOneIsFreedStartClean) {
  int userData = 0;
  XML_Parser used = XML_ParserCreateNS(nullptr, '|');
  ASSERT_NE(used, nullptr);
  XML_SetUserData(used, &userData);
  XML_SetElementHandler(
      used, [](void*, const XML_Char*, const XML_Char**) { std::abort(); }, nullptr);
  ASSERT_EQ(XML_SetMaxTokenSize(used, 64), XML_STATUS_OK);
  ASSERT_EQ(parse(used, "<!DOCTYPE a [<!ENTITY e 'x'><!ATTLIST a d CDATA 'v'>]>", false),
            XML_STATUS_OK);
  XML_ParserFree(used);

  const ParserPtr first(XML_ParserCreate(nullptr));
  const ParserPtr second(XML_ParserCreate(nullptr));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(XML_GetUserData(first.get()), nullptr);
  const std::string longTag = "<a " + std::string(100, 'n') + "='1'>";
  // Fed in turns: each parser reads its own document.
  ASSERT_EQ(parse(first.get(), longTag, false), XML_STATUS_OK);
  ASSERT_EQ(parse(second.get(), "<b>", false), XML_STATUS_OK);
  EXPECT_EQ(parse(first.get(), "&e;</a>", true), XML_STATUS_ERROR);
  EXPECT_EQ(XML_GetErrorCode(first.get()), XML_ERROR_UNDEFINED_ENTITY);
  EXPECT_EQ(parse(second.get(), "</b>", true), XML_STATUS_OK);
}

struct FailedDoc {
  std::string_view doc;
  XML_Error error;
};

TEST(ParseCalls, AfterAnErrorFurtherCallsFailAndKeepIt) {
  // clang-format off
  constexpr FailedDoc kFailures[] = {
    {"<a></b>"sv, XML_ERROR_TAG_MISMATCH},
    {"<a x='1' x='2'/>"sv, XML_ERROR_DUPLICATE_ATTRIBUTE},
    {"<a>\x01</a>"sv, XML_ERROR_INVALID_CHAR},
  };
  // clang-format on
  for (const FailedDoc& failure : kFailures) {
    SCOPED_TRACE(failure.doc);
    const ParserPtr parser(XML_ParserCreate(nullptr));
    ASSERT_TRUE(parser);
    // Not final: the error is found before the end of input.
    ASSERT_EQ(parse(parser.get(), failure.doc, false), XML_STATUS_ERROR);
    ASSERT_EQ(XML_GetErrorCode(parser.get()), failure.error);
    const XML_Size line = XML_GetCurrentLineNumber(parser.get());
    const XML_Size column = XML_GetCurrentColumnNumber(parser.get());
    const XML_Index byteIndex = XML_GetCurrentByteIndex(parser.get());

    EXPECT_EQ(parse(parser.get(), "<more/>", false), XML_STATUS_ERROR);
    EXPECT_EQ(parse(parser.get(), "", true), XML_STATUS_ERROR);
    EXPECT_EQ(XML_GetErrorCode(parser.get()), failure.error);
    EXPECT_EQ(XML_GetCurrentLineNumber(parser.get()), line);
    EXPECT_EQ(XML_GetCurrentColumnNumber(parser.get()), column);
    EXPECT_EQ(XML_GetCurrentByteIndex(parser.get()), byteIndex);
  }
}

TEST(ParseCalls, NegativeLengthsAreRejected) {
  const ParserPtr parser(XML_ParserCreate(nullptr));
  ASSERT_TRUE(parser);
  EXPECT_EQ(XML_Parse(parser.get(), "<a/>", -1, 1), XML_STATUS_ERROR);
  EXPECT_EQ(XML_GetErrorCode(parser.get()), XML_ERROR_INVALID_ARGUMENT);

  const ParserPtr fresh(XML_ParserCreate(nullptr));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(XML_GetBuffer(fresh.get(), -1), nullptr);
}

TEST(ParseCalls, ParseBufferBeyondTheLentBufferIsRejected) {
  const ParserPtr parser(XML_ParserCreate(nullptr));
  ASSERT_TRUE(parser);
  ASSERT_NE(XML_GetBuffer(parser.get(), 16), nullptr);
  // Any length above what was lent is out of bounds; INT_MAX is above every buffer.
  EXPECT_EQ(XML_ParseBuffer(parser.get(), 0x7fffffff, 0), XML_STATUS_ERROR);
  EXPECT_EQ(XML_GetErrorCode(parser.get()), XML_ERROR_INVALID_ARGUMENT);
}

TEST(Buffers, LentBufferHoldsWhatWasAskedFor) {
  const ParserPtr parser(XML_ParserCreate(nullptr));
  ASSERT_TRUE(parser);
  constexpr std::string_view kHead = "<a>";
  constexpr int kTextBytes = 1 << 20;
  char* buffer = static_cast<char*>(XML_GetBuffer(parser.get(), kTextBytes));
  ASSERT_NE(buffer, nullptr);
  std::memset(buffer, 'x', kTextBytes);  // touches every byte lent
  std::memcpy(buffer, kHead.data(), kHead.size());
  ASSERT_EQ(XML_ParseBuffer(parser.get(), kTextBytes, 0), XML_STATUS_OK);
  buffer = static_cast<char*>(XML_GetBuffer(parser.get(), 4));
  ASSERT_NE(buffer, nullptr);
  std::memcpy(buffer, "</a>", 4);
  EXPECT_EQ(XML_ParseBuffer(parser.get(), 4, 1), XML_STATUS_OK);
}

// A lent buffer may be larger than what the caller writes into it, and holds, beyond that,
// whatever it held before: only the bytes handed to XML_ParseBuffer are parsed. Each lent
// buffer is filled with bytes that no document may hold before the document's bytes are
// written; the pieces grow and shrink, in encodings that are detected, decoded or both.
TEST(Buffers, OnlyTheBytesHandedOverAreParsed) {
  // clang-format off
  const std::string kDocuments[] = {
    "<a x='1'>text &amp; more<b/></a>",
    "\xEF\xBB\xBF<a>caf\xC3\xA9</a>",
    "<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xE9 <b y='\xE9'/></a>",
    std::string("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0", 18),
  };
  // clang-format on
  constexpr size_t kPieces[] = {1, 3, 64, 2, 700, 5};
  constexpr size_t kSlack[] = {0, 4000, 7};
  for (const std::string& doc : kDocuments) {
    SCOPED_TRACE(ostrel_test::quote(doc));
    const ostrel_test::Outcome whole = ostrel_test::parseWhole(doc);
    ASSERT_EQ(whole.status, XML_STATUS_OK) << whole;
    const auto feedInLargeBuffers = [&](XML_Parser parser, std::string_view d) {
      size_t start = 0;
      for (size_t i = 0; start < d.size(); ++i) {
        const size_t n = std::min(kPieces[i % std::size(kPieces)], d.size() - start);
        const size_t lent = n + kSlack[i % std::size(kSlack)];
        char* buffer = static_cast<char*>(XML_GetBuffer(parser, static_cast<int>(lent)));
        if (buffer == nullptr) return XML_STATUS_ERROR;
        std::memset(buffer, '\x01', lent);
        std::memcpy(buffer, d.data() + start, n);
        start += n;
        if (XML_ParseBuffer(parser, static_cast<int>(n), 0) != XML_STATUS_OK) {
          return XML_STATUS_ERROR;
        }
      }
      if (XML_GetBuffer(parser, 16) == nullptr) return XML_STATUS_ERROR;
      return XML_ParseBuffer(parser, 0, 1);
    };
    EXPECT_EQ(ostrel_test::parseWith(doc, {}, feedInLargeBuffers), whole);
  }
}

// A lent buffer starts on a cache line, where read(2) copies into it fastest, whenever the
// text that the parser holds back before it is no longer than the bytes asked for: a token cut
// at the end of a piece, nothing at all, or the text after a long token that made the buffer
// grow; and always when the input is decoded. The pieces leave tails of many lengths.
TEST(Buffers, LentBufferStartsOnACacheLine) {
  constexpr uintptr_t kAlignment = 64;
  const std::string longTag = "<a v='" + std::string(150 * 1024, 'v') + "'>";
  std::string body;
  for (int i = 0; i < 8000; ++i) {
    body += "<b n='" + std::to_string(i) + "'>text " + std::string(i % 37, 't') + "</b>\n";
  }
  const std::string utf8 = longTag + body + "</a>";
  std::string utf16 = "\xFF\xFE";
  for (const char c : "<a>" + body + "</a>") utf16 += std::string{c, '\0'};
  constexpr size_t kPieces[] = {8192, 1, 100, 8192, 3001, 7, 8192, 8192, 65};
  for (const std::string& doc : {utf8, utf16}) {
    SCOPED_TRACE(ostrel_test::quote(doc.substr(0, 16)));
    const bool decoded = doc != utf8;
    const ostrel_test::Outcome whole = ostrel_test::parseWhole(doc);
    ASSERT_EQ(whole.status, XML_STATUS_OK) << whole;
    size_t checked = 0;
    std::set<uintptr_t> misaligned;
    const auto feed = [&](XML_Parser parser, std::string_view d) {
      for (size_t start = 0, i = 0;; ++i) {
        const size_t n = std::min(kPieces[i % std::size(kPieces)], d.size() - start);
        // Between parse calls, the input consumed so far.
        const auto held = start - static_cast<size_t>(XML_GetCurrentByteIndex(parser));
        char* buffer = static_cast<char*>(XML_GetBuffer(parser, static_cast<int>(n)));
        if (buffer == nullptr) return XML_STATUS_ERROR;
        if (decoded || held <= n) {
          ++checked;
          const uintptr_t past = reinterpret_cast<uintptr_t>(buffer) % kAlignment;
          if (past != 0) misaligned.insert(past);
        }
        std::memcpy(buffer, d.data() + start, n);
        start += n;
        const XML_Status status = XML_ParseBuffer(parser, static_cast<int>(n), n == 0);
        if (status != XML_STATUS_OK || n == 0) return status;
      }
    };
    EXPECT_EQ(ostrel_test::parseWith(doc, {}, feed), whole);
    EXPECT_GT(checked, body.size() / 8192);
    EXPECT_TRUE(misaligned.empty())
        << "a buffer started " << *misaligned.begin() << " bytes past a multiple of " << kAlignment;
  }
}

TEST(Base, IsCopiedAndGivenBack) {
  const ParserPtr parser(XML_ParserCreate(nullptr));
  ASSERT_TRUE(parser);
  EXPECT_EQ(XML_GetBase(parser.get()), nullptr);
  char base[] = "dir/doc.xml";
  ASSERT_EQ(XML_SetBase(parser.get(), base), XML_STATUS_OK);
  base[0] = 'X';
  ASSERT_NE(XML_GetBase(parser.get()), nullptr);
  EXPECT_STREQ(XML_GetBase(parser.get()), "dir/doc.xml");
  ASSERT_EQ(XML_SetBase(parser.get(), "other/\u00E9.xml"), XML_STATUS_OK);
  EXPECT_STREQ(XML_GetBase(parser.get()), "other/\u00E9.xml");
}

// Records the first argument each handler kind received.
struct HandlerArgs {
  void* start = nullptr;
  void* characterData = nullptr;
  void* end = nullptr;
};
HandlerArgs* g_seen = nullptr;

void installArgRecorders(XML_Parser parser) {
  XML_SetElementHandler(
      parser, [](void* arg, const XML_Char*, const XML_Char**) { g_seen->start = arg; },
      [](void* arg, const XML_Char*) { g_seen->end = arg; });
  XML_SetCharacterDataHandler(parser,
                              [](void* arg, const XML_Char*, int) { g_seen->characterData = arg; });
}

TEST(HandlerArg, IsTheUserDataUntilTheParserIsAskedFor) {
  int userData = 0;
  HandlerArgs seen;
  g_seen = &seen;
  const ParserPtr parser(XML_ParserCreate(nullptr));
  ASSERT_TRUE(parser);
  XML_SetUserData(parser.get(), &userData);
  EXPECT_EQ(XML_GetUserData(parser.get()), &userData);
  installArgRecorders(parser.get());
  ASSERT_EQ(parse(parser.get(), "<a>t</a>", true), XML_STATUS_OK);
  EXPECT_EQ(seen.start, &userData);
  EXPECT_EQ(seen.characterData, &userData);
  EXPECT_EQ(seen.end, &userData);
  g_seen = nullptr;
}

TEST(HandlerArg, UseParserAsHandlerArgPassesTheParser) {
  int userData = 0;
  int laterUserData = 0;
  HandlerArgs seen;
  g_seen = &seen;
  const ParserPtr parser(XML_ParserCreate(nullptr));
  ASSERT_TRUE(parser);
  XML_SetUserData(parser.get(), &userData);
  XML_UseParserAsHandlerArg(parser.get());
  // User data set afterwards is still stored, and the handlers still receive the parser.
  XML_SetUserData(parser.get(), &laterUserData);
  installArgRecorders(parser.get());
  ASSERT_EQ(parse(parser.get(), "<a>t</a>", true), XML_STATUS_OK);
  EXPECT_EQ(seen.start, parser.get());
  EXPECT_EQ(seen.characterData, parser.get());
  EXPECT_EQ(seen.end, parser.get());
  EXPECT_EQ(XML_GetUserData(parser.get()), &laterUserData);
  g_seen = nullptr;
}

// An entity parser passes what its parent passes: the same user data, or
// itself where the parent passes itself.
TEST(HandlerArg, AnEntityParserInheritsTheChoice) {
  for (const bool parserAsArg : {false, true}) {
    SCOPED_TRACE(parserAsArg ? "parser as argument" : "user data");
    int userData = 0;
    HandlerArgs seen;
    g_seen = &seen;
    const ParserPtr parser(XML_ParserCreate(nullptr));
    ASSERT_TRUE(parser);
    XML_SetUserData(parser.get(), &userData);
    if (parserAsArg) XML_UseParserAsHandlerArg(parser.get());
    const ParserPtr entityParser(XML_ExternalEntityParserCreate(parser.get(), "", nullptr));
    ASSERT_TRUE(entityParser);
    EXPECT_EQ(XML_GetUserData(entityParser.get()), &userData);
    installArgRecorders(entityParser.get());
    ASSERT_EQ(parse(entityParser.get(), "<b>t</b>", true), XML_STATUS_OK);
    void* const expected = parserAsArg ? static_cast<void*>(entityParser.get()) : &userData;
    EXPECT_EQ(seen.start, expected);
    EXPECT_EQ(seen.characterData, expected);
    EXPECT_EQ(seen.end, expected);
    g_seen = nullptr;
  }
}

TEST(ErrorString, EveryCodeHasItsOwnMessage) {
  constexpr XML_Error kCodes[] = {
#define OSTREL_TEST_ERROR_CODE(code, message) code,
      OSTREL_ERROR_LIST(OSTREL_TEST_ERROR_CODE)
#undef OSTREL_TEST_ERROR_CODE
  };
  std::set<std::string> messages;
  for (const XML_Error code : kCodes) {
    const XML_Char* message = XML_ErrorString(code);
    ASSERT_NE(message, nullptr) << ostrel_test::errorName(code);
    EXPECT_NE(*message, '\0') << ostrel_test::errorName(code);
    EXPECT_TRUE(messages.insert(message).second)
        << ostrel_test::errorName(code) << " repeats the message \"" << message << '"';
  }
}

TEST(ErrorString, NoMessageForACodeOutsideTheSet) {
  // Values past the last code that the enum type can still hold.
  constexpr int kPastLastCode = 0
#define OSTREL_TEST_ERROR_COUNT(code, message) +1
      OSTREL_ERROR_LIST(OSTREL_TEST_ERROR_COUNT);
#undef OSTREL_TEST_ERROR_COUNT
  EXPECT_EQ(XML_ErrorString(static_cast<XML_Error>(kPastLastCode)), nullptr);
  EXPECT_EQ(XML_ErrorString(static_cast<XML_Error>(63)), nullptr);
}

TEST(ErrorString, CodesKeepTheirValues) {
  // Callers store codes: a new code goes at the end of the list.
  EXPECT_EQ(XML_ERROR_SYNTAX, 2);
  EXPECT_EQ(XML_ERROR_DTD_SYNTAX, 30);
  EXPECT_EQ(XML_ERROR_FINISHED, 42);
  EXPECT_EQ(XML_ERROR_UNQUOTED_ATTRIBUTE_VALUE, 43);
}

TEST(FeatureList, NamesTheBuildAndEndsWithFeatureEnd) {
  const XML_Feature* features = XML_GetFeatureList();
  ASSERT_NE(features, nullptr);
  std::set<int> kinds;
  long charSize = 0;
  long maxTokenSize = 0;
  // A list that never ends shows up as a failure, not a hang.
  constexpr int kMaxFeatures = 64;
  int count = 0;
  for (; features[count].feature != XML_FEATURE_END; ++count) {
    ASSERT_LT(count, kMaxFeatures) << "no XML_FEATURE_END";
    const XML_Feature& feature = features[count];
    ASSERT_NE(feature.name, nullptr);
    EXPECT_NE(*feature.name, '\0');
    EXPECT_TRUE(kinds.insert(feature.feature).second) << feature.name << " listed twice";
    if (feature.feature == XML_FEATURE_SIZEOF_XML_CHAR) charSize = feature.value;
    if (feature.feature == XML_FEATURE_MAX_TOKEN_SIZE) maxTokenSize = feature.value;
  }
  EXPECT_GT(count, 0);
  EXPECT_EQ(charSize, static_cast<long>(sizeof(XML_Char)));
  EXPECT_TRUE(kinds.count(XML_FEATURE_NS)) << "namespace support not listed";
  EXPECT_EQ(maxTokenSize, 1L << 30);
  EXPECT_EQ(XML_GetFeatureList(), features) << "the list is static";
}

TEST(Version, IsOstrelMajorMinorPatch) {
  const XML_Char* version = XML_OstrelVersion();
  ASSERT_NE(version, nullptr);
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(ostrel [0-9]+\.[0-9]+\.[0-9]+)"))) << version;
  const std::string fromHeader = "ostrel " + std::to_string(OSTREL_MAJOR_VERSION) + "." +
                                 std::to_string(OSTREL_MINOR_VERSION) + "." +
                                 std::to_string(OSTREL_MICRO_VERSION);
  EXPECT_EQ(version, fromHeader);
}

TEST(NamespaceParser, ReadsAPlainDocumentLikeAPlainParser) {
  constexpr std::string_view doc =
      "<?xml version='1.0'?><a x='1' y='&lt;'><b/>text<!--c--><?p d?><![CDATA[x]]></a>";
  ostrel_test::Options namespaces;
  namespaces.namespaces = true;
  const ostrel_test::Outcome plain = ostrel_test::parseWhole(doc);
  ASSERT_EQ(plain.status, XML_STATUS_OK) << plain;
  EXPECT_EQ(ostrel_test::parseAllWays(doc, namespaces), plain);
}

}  // namespace
