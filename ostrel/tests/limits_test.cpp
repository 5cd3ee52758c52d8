// Documents at the limits: nesting a million levels deep, and text far larger than the pieces
// it is fed in.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "harness.h"

namespace {

using ostrel_test::ParserPtr;

constexpr size_t kDepth = 1'000'000;
constexpr size_t kChunk = 64 * 1024;

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct Depth {
  size_t starts = 0;
  size_t ends = 0;
  size_t current = 0;
  size_t deepest = 0;
};

ParserPtr depthCountingParser(Depth& depth) {
  ParserPtr parser(XML_ParserCreate(nullptr));
  if (!parser) return parser;
  XML_SetUserData(parser.get(), &depth);
  XML_SetElementHandler(
      parser.get(),
      [](void* arg, const XML_Char*, const XML_Char**) {
        auto& d = *static_cast<Depth*>(arg);
        ++d.starts;
        d.deepest = std::max(d.deepest, ++d.current);
      },
      [](void* arg, const XML_Char*) {
        auto& d = *static_cast<Depth*>(arg);
        ++d.ends;
        --d.current;
      });
  return parser;
}

const std::string& deepDocument() {
  static const std::string doc = repeat("<a>", kDepth) + repeat("</a>", kDepth);
  return doc;
}

TEST(Limits, MillionLevelsDeepInOneCall) {
  const std::string& doc = deepDocument();
  Depth depth;
  const ParserPtr parser = depthCountingParser(depth);
  ASSERT_TRUE(parser);
  ASSERT_EQ(XML_Parse(parser.get(), doc.data(), static_cast<int>(doc.size()), 1), XML_STATUS_OK)
      << ostrel_test::errorName(XML_GetErrorCode(parser.get()));
  EXPECT_EQ(depth.starts, kDepth);
  EXPECT_EQ(depth.ends, kDepth);
  EXPECT_EQ(depth.deepest, kDepth);
}

TEST(Limits, MillionLevelsDeepInChunks) {
  const std::string& doc = deepDocument();
  Depth depth;
  const ParserPtr parser = depthCountingParser(depth);
  ASSERT_TRUE(parser);
  ASSERT_EQ(
      ostrel_test::feedPieces(parser.get(), doc, ostrel_test::evenPieceEnds(doc.size(), kChunk)),
      XML_STATUS_OK)
      << ostrel_test::errorName(XML_GetErrorCode(parser.get()));
  EXPECT_EQ(depth.starts, kDepth);
  EXPECT_EQ(depth.ends, kDepth);
  EXPECT_EQ(depth.deepest, kDepth);
}

TEST(Limits, MismatchAMillionLevelsDown) {
  const std::string doc = repeat("<a>", kDepth) + "</b>";
  Depth depth;
  const ParserPtr parser = depthCountingParser(depth);
  ASSERT_TRUE(parser);
  ASSERT_EQ(XML_Parse(parser.get(), doc.data(), static_cast<int>(doc.size()), 1), XML_STATUS_ERROR);
  EXPECT_EQ(XML_GetErrorCode(parser.get()), XML_ERROR_TAG_MISMATCH);
  EXPECT_EQ(XML_GetCurrentByteIndex(parser.get()), static_cast<XML_Index>(3 * kDepth));
  EXPECT_EQ(XML_GetCurrentColumnNumber(parser.get()), 3 * kDepth + 1);
}

TEST(Limits, FreeingAParserAMillionLevelsDown) {
  const std::string doc = repeat("<a>", kDepth);
  Depth depth;
  ParserPtr parser = depthCountingParser(depth);
  ASSERT_TRUE(parser);
  ASSERT_EQ(XML_Parse(parser.get(), doc.data(), static_cast<int>(doc.size()), 0), XML_STATUS_OK);
  EXPECT_EQ(depth.current, kDepth);
  parser.reset();  // the leak checker sees whatever the open elements leave behind
}

// Collects text pieces: their total and the largest one.
struct TextPieces {
  std::string text;
  size_t largest = 0;
};

ParserPtr textCollectingParser(TextPieces& pieces) {
  ParserPtr parser(XML_ParserCreate(nullptr));
  if (!parser) return parser;
  XML_SetUserData(parser.get(), &pieces);
  XML_SetCharacterDataHandler(parser.get(), [](void* arg, const XML_Char* s, int len) {
    auto& p = *static_cast<TextPieces*>(arg);
    p.text.append(s, static_cast<size_t>(len));
    p.largest = std::max(p.largest, static_cast<size_t>(len));
  });
  return parser;
}

struct LongText {
  const char* name;
  std::string_view open;
  std::string_view close;
};

class LongTextTest : public ::testing::TestWithParam<LongText> {};

// Eight MiB of text, with multi-byte characters and CR LF line ends so that chunks end inside
// characters and between CR and LF, arrives in pieces of about the chunk size: it is passed on
// as it is parsed, not gathered whole.
TEST_P(LongTextTest, ArrivesInPiecesAsItIsFed) {
  constexpr std::string_view kLine = "text \u00E9\u20AC\U0001F600 > ] more\r\n";
  constexpr std::string_view kLineAsReported = "text \u00E9\u20AC\U0001F600 > ] more\n";
  constexpr size_t kLines = (8u << 20) / kLine.size();
  const LongText& shape = GetParam();
  const std::string doc =
      std::string(shape.open) + repeat(kLine, kLines) + std::string(shape.close);
  const std::string expected = repeat(kLineAsReported, kLines);

  for (const bool throughBuffers : {false, true}) {
    SCOPED_TRACE(throughBuffers ? "XML_GetBuffer" : "XML_Parse");
    TextPieces pieces;
    const ParserPtr parser = textCollectingParser(pieces);
    ASSERT_TRUE(parser);
    const XML_Status status =
        throughBuffers ? ostrel_test::feedBuffers(parser.get(), doc, kChunk)
                       : ostrel_test::feedPieces(parser.get(), doc,
                                                 ostrel_test::evenPieceEnds(doc.size(), kChunk));
    ASSERT_EQ(status, XML_STATUS_OK) << ostrel_test::errorName(XML_GetErrorCode(parser.get()));
    EXPECT_TRUE(pieces.text == expected) << "the pieces do not add up to the text";
    // A few bytes may be carried over from one chunk to the next, not whole chunks.
    EXPECT_LE(pieces.largest, 2 * kChunk);
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, LongTextTest,
                         ::testing::Values(LongText{"text", "<doc>", "</doc>"},
                                           LongText{"cdata", "<doc><![CDATA[", "]]></doc>"}),
                         ostrel_test::CaseName());

// Comments and processing instructions that no handler receives are
// checked as they stream past: the verdict and the culprit's position are the
// same however the input is split.
TEST(Limits, UnreceivedMarkupIsCheckedAsItStreams) {
  struct Case {
    std::string_view doc;
    XML_Error error;
    XML_Index byteIndex;  // of the culprit; -1 when well-formed
  };
  ostrel_test::Options unreceived;
  unreceived.handlers = ostrel_test::kElements | ostrel_test::kCharacterData;
  for (const Case& c : {
           Case{"<!-- before --><a><!-- x \xC3\xA9 - y \xF0\x9F\x98\x80--></a><!-- after -->",
                XML_ERROR_NONE, -1},
           Case{"<a><?pi x ? y ?? \xE2\x82\xAC z ?></a><?pi after?>", XML_ERROR_NONE, -1},
           Case{"<a><!-- x -- y --></a>", XML_ERROR_DOUBLE_HYPHEN_IN_COMMENT, 10},
           Case{"<a><!-- x \x01 --></a>", XML_ERROR_INVALID_CHAR, 10},
           Case{"<a><!-- x \xC3( --></a>", XML_ERROR_INVALID_BYTES, 10},
           Case{"<a><?pi x \x01?></a>", XML_ERROR_INVALID_CHAR, 10},
           Case{"<a><!---></a>", XML_ERROR_UNCLOSED_TOKEN, 13},
           Case{"<a><?pi never closed ?", XML_ERROR_UNCLOSED_TOKEN, 22},
       }) {
    SCOPED_TRACE(c.doc);
    const ostrel_test::Outcome outcome = ostrel_test::parseAllWays(c.doc, unreceived);
    EXPECT_EQ(outcome.error, c.error) << ostrel_test::errorName(outcome.error);
    EXPECT_EQ(outcome.byteIndex, c.byteIndex);
  }
}

// A start tag too long to be copied cheaply: held in the parser's buffer,
// its values are handed over from there. The events and the position of a
// later error are those of one call.
TEST(Limits, LongStartTagHeldInPieces) {
  const std::string value = repeat("value ", 12'000);
  const std::string doc =
      "<a x='" + value + "'\n y\n=\n'" + value + "&#10;\r\n end' z=\"q\"\n><b/>\n</c></a>";
  const ostrel_test::Outcome outcome = ostrel_test::parseAllWays(doc);
  EXPECT_EQ(outcome.error, XML_ERROR_TAG_MISMATCH);
  EXPECT_EQ(outcome.line, 7u);
  EXPECT_EQ(outcome.column, 1u);
  EXPECT_NE(outcome.log.find("<a x='" + value + "' y='" + value + "\\n  end' z='q'>"),
            std::string::npos)
      << outcome.log.substr(0, 200);
}

// Long values with line ends, tabs and references, normalized as they are
// read from the parser's own buffer: the values, the positions of events
// after them and of errors in, between and after them are those of one call.
TEST(Limits, LongNormalizedValuesHeldInPieces) {
  const std::string value = repeat("line\tof &lt;text&#x41;\r\n", 6'000);
  const std::string tag = "<a x='" + value + "'\n p:y\n=\n'" + value;
  struct Case {
    std::string doc;
    bool namespaces;
    XML_Error error;
    XML_Size line;
    XML_Size column;
  };
  for (const Case& c : {
           Case{"<r xmlns:p='urn:p'>" + tag + "'>\n<b/>\n</c></r>", false, XML_ERROR_TAG_MISMATCH,
                12'006, 1},
           Case{"<r>" + tag + "'></a></r>", true, XML_ERROR_UNBOUND_PREFIX, 6'002, 2},
           Case{"<r>" + tag + " &undeclared;'/></r>", false, XML_ERROR_UNDEFINED_ENTITY, 12'004, 2},
       }) {
    ostrel_test::Options options;
    options.namespaces = c.namespaces;
    options.positions = true;
    const ostrel_test::Outcome whole = ostrel_test::parseWhole(c.doc, options);
    EXPECT_EQ(whole.error, c.error) << ostrel_test::errorName(whole.error);
    EXPECT_EQ(whole.line, c.line);
    EXPECT_EQ(whole.column, c.column);
    for (const size_t piece : {size_t{50'000}, size_t{200'000}}) {
      EXPECT_EQ(
          ostrel_test::parsePieces(c.doc, ostrel_test::evenPieceEnds(c.doc.size(), piece), options),
          whole)
          << "pieces of " << piece;
    }
  }
}

// Under a maximum token size of 4 KB: what a handler receives whole fails at
// its start, whole or in pieces; what no handler receives, and text, pass.
TEST(Limits, MaximumTokenSize) {
  const std::string longData = repeat("data ", 2'000);
  struct Case {
    std::string doc;
    unsigned handlers;
    XML_Error error;
    XML_Index byteIndex;
  };
  const unsigned all = ostrel_test::kAllHandlers;
  const unsigned elements = ostrel_test::kElements | ostrel_test::kCharacterData;
  for (const Case& c : {
           Case{"<a><!--" + longData + "--></a>", all, XML_ERROR_TOKEN_TOO_LARGE, 3},
           Case{"<a><!--" + longData + "--></a>", elements, XML_ERROR_NONE, -1},
           Case{"<a><?pi " + longData + "?></a>", all, XML_ERROR_TOKEN_TOO_LARGE, 3},
           Case{"<a><?pi " + longData + "?></a>", elements, XML_ERROR_NONE, -1},
           Case{"<a><b x='" + longData + "'/></a>", all, XML_ERROR_TOKEN_TOO_LARGE, 3},
           Case{"<!DOCTYPE a [<!--" + longData + "-->]><a/>", all, XML_ERROR_TOKEN_TOO_LARGE, 0},
           Case{"<a>" + longData + "<![CDATA[" + longData + "]]></a>", all, XML_ERROR_NONE, -1},
       }) {
    SCOPED_TRACE(c.doc.substr(0, 12));
    ostrel_test::Options options;
    options.handlers = c.handlers;
    options.maxTokenSize = 4'096;
    const ostrel_test::Outcome whole = ostrel_test::parseWhole(c.doc, options);
    EXPECT_EQ(whole.error, c.error) << ostrel_test::errorName(whole.error);
    EXPECT_EQ(whole.byteIndex, c.byteIndex);
    for (const size_t piece : {size_t{1'000}, size_t{3'000}}) {
      const ostrel_test::Outcome pieces =
          ostrel_test::parsePieces(c.doc, ostrel_test::evenPieceEnds(c.doc.size(), piece), options);
      EXPECT_EQ(pieces.error, c.error) << "pieces of " << piece;
      EXPECT_EQ(pieces.byteIndex, c.byteIndex) << "pieces of " << piece;
    }
  }
  const ostrel_test::ParserPtr parser(XML_ParserCreate(nullptr));
  ASSERT_TRUE(parser);
  EXPECT_EQ(XML_SetMaxTokenSize(parser.get(), 0), XML_STATUS_ERROR);
}

// Every kind of token is held to the limit, at its start, whether it arrives
// in one call or split anywhere: here tokens of 32 bytes pass and of 33 fail.
TEST(Limits, MaximumTokenSizeForEveryToken) {
  const auto spaces = [](size_t n) { return std::string(n, ' '); };
  struct Case {
    std::string doc;
    XML_Error error;
    XML_Index byteIndex;
  };
  for (const Case& c : {
           Case{"<a" + spaces(29) + "></a>", XML_ERROR_NONE, -1},
           Case{"<a" + spaces(30) + "></a>", XML_ERROR_TOKEN_TOO_LARGE, 0},
           Case{"<a></a" + spaces(28) + ">", XML_ERROR_NONE, -1},
           Case{"<a></a" + spaces(29) + ">", XML_ERROR_TOKEN_TOO_LARGE, 3},
           // The end tag that matches a start tag at the limit is one byte longer.
           Case{"<" + std::string(30, 'n') + "></" + std::string(30, 'n') + ">",
                XML_ERROR_TOKEN_TOO_LARGE, 32},
           Case{"<?xml version='1.0'" + spaces(11) + "?><a/>", XML_ERROR_NONE, -1},
           Case{"<?xml version='1.0'" + spaces(12) + "?><a/>", XML_ERROR_TOKEN_TOO_LARGE, 0},
           Case{R"(<?xml version="1.0" encoding="UTF-8"?><a/>)", XML_ERROR_TOKEN_TOO_LARGE, 0},
           Case{"<a>&#" + std::string(27, '0') + "65;</a>", XML_ERROR_NONE, -1},
           Case{"<a>&#" + std::string(28, '0') + "65;</a>", XML_ERROR_TOKEN_TOO_LARGE, 3},
           Case{"<a>&#x" + std::string(27, '0') + "41;</a>", XML_ERROR_TOKEN_TOO_LARGE, 3},
           // Too long before it is looked up, so not reported as undeclared.
           Case{"<a>&" + std::string(32, 'e') + ";</a>", XML_ERROR_TOKEN_TOO_LARGE, 3},
       }) {
    SCOPED_TRACE(c.doc);
    ostrel_test::Options options;
    options.maxTokenSize = 32;
    const ostrel_test::Outcome outcome = ostrel_test::parseAllWays(c.doc, options);
    EXPECT_EQ(outcome.error, c.error) << ostrel_test::errorName(outcome.error);
    EXPECT_EQ(outcome.byteIndex, c.byteIndex);
  }
}

// A limit lowered between two calls holds for the references that come
// after it, those read before it included.
TEST(Limits, LoweredMaximumTokenSizeHoldsForReferencesReadBefore) {
  const std::string_view before = "<a>&#233;&lt;x";
  const std::string_view after = "&lt;&#233;</a>";
  const std::string doc = std::string(before) + std::string(after);
  const ostrel_test::Outcome outcome =
      ostrel_test::parseWith(doc, {}, [&](XML_Parser parser, std::string_view) {
        const XML_Status first =
            XML_Parse(parser, before.data(), static_cast<int>(before.size()), 0);
        if (first != XML_STATUS_OK) return first;
        EXPECT_EQ(XML_SetMaxTokenSize(parser, 5), XML_STATUS_OK);
        return XML_Parse(parser, after.data(), static_cast<int>(after.size()), 1);
      });
  EXPECT_EQ(outcome.error, XML_ERROR_TOKEN_TOO_LARGE) << ostrel_test::errorName(outcome.error);
  EXPECT_EQ(outcome.byteIndex, static_cast<XML_Index>(before.size() + 4));
}

// A start tag counts 128 bytes for each attribute besides its own bytes, at
// the end of a tag of a few attributes and as a tag of many grows: each tag
// here passes at a limit of its own cost and fails a byte below it.
TEST(Limits, AttributesCountTowardsTheTokenSize) {
  for (const size_t count : {size_t{1}, size_t{10}, size_t{40}}) {
    std::string tag = "<a";
    for (size_t i = 0; i < count; ++i) tag += " a" + std::to_string(i) + "=''";
    tag += "/>";
    const size_t cost = tag.size() + 128 * count;
    for (const size_t limit : {cost, cost - 1}) {
      SCOPED_TRACE(std::to_string(count) + " attributes, limit " + std::to_string(limit));
      ostrel_test::Options options;
      options.maxTokenSize = limit;
      const ostrel_test::Outcome outcome = ostrel_test::parseAllWays(tag, options);
      EXPECT_EQ(outcome.error, limit == cost ? XML_ERROR_NONE : XML_ERROR_TOKEN_TOO_LARGE)
          << ostrel_test::errorName(outcome.error);
      EXPECT_EQ(outcome.byteIndex, limit == cost ? -1 : 0);
    }
  }
}

}  // namespace
