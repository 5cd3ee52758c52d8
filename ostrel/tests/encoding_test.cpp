// Input encodings: the same document in every built-in encoding gives the same
// UTF-8 events; bad byte sequences fail where they start, with positions in
// characters and input bytes; declarations and forced encodings interact as
// documented; unknown-encoding handlers are honoured and their data released
// once. Every document is fed every way the harness knows.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace {

using namespace std::string_literals;
using ostrel_test::failure;
using ostrel_test::Options;
using ostrel_test::Outcome;
using ostrel_test::parseAllWays;

// Decodes one character of well-formed UTF-8 test text.
uint32_t nextCodePoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  const int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
  uint32_t c = b0 & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  return c;
}

std::string utf16(std::string_view utf8, bool bigEndian, bool bom) {
  std::string out;
  auto put = [&](uint32_t unit) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  };
  if (bom) put(0xFEFF);
  for (size_t i = 0; i < utf8.size();) {
    const uint32_t c = nextCodePoint(utf8, i);
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

std::string utf16le(std::string_view utf8, bool bom = false) { return utf16(utf8, false, bom); }
std::string utf16be(std::string_view utf8, bool bom = false) { return utf16(utf8, true, bom); }

// One byte per character; the text must stay below U+0100.
std::string latin1(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const uint32_t c = nextCodePoint(utf8, i);
    EXPECT_LT(c, 0x100u) << "not Latin-1 test text";
    out += static_cast<char>(c);
  }
  return out;
}

// <?xml version="1.0" encoding="NAME"?>: 33 bytes plus the name.
std::string declared(std::string_view encoding, std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\""s + std::string(encoding) + "\"?>" + std::string(body);
}

Outcome success(std::string_view log) {
  Outcome o;
  o.log = log;
  o.status = XML_STATUS_OK;
  return o;
}

Options forced(const char* encoding) {
  Options options;
  options.encoding = encoding;
  return options;
}

struct Case {
  const char* label;
  std::string bytes;
  Options options;
  Outcome expected;
};

void expectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parseAllWays(c.bytes, c.options), c.expected);
  }
}

// Names, attribute values and text outside ASCII, within Latin-1.
constexpr std::string_view kLatinBody =
    "<r\u00E9sum\u00E9 lang=\"fran\u00E7ais\">na\u00EFve\n\u00FF \u00A3<b "
    "x='\u00AB\u00E9t\u00E9\u00BB'/>"
    "</r\u00E9sum\u00E9>";
constexpr std::string_view kLatinLog =
    "<r\u00E9sum\u00E9 lang='fran\u00E7ais'>'na\u00EFve\\n\u00FF \u00A3'<b "
    "x='\u00AB\u00E9t\u00E9\u00BB'></b>"
    "</r\u00E9sum\u00E9>";

// CJK, and supplementary characters in a name, a value and text.
constexpr std::string_view kUnicodeBody =
    "<\u4E2D\U00010000 a=\"\u20AC\U0001F600\">\u0416\u4E2D\U0010FFFD</\u4E2D\U00010000>";
constexpr std::string_view kUnicodeLog =
    "<\u4E2D\U00010000 a='\u20AC\U0001F600'>'\u0416\u4E2D\U0010FFFD'</\u4E2D\U00010000>";

// ASCII only: the other characters come from references.
constexpr std::string_view kAsciiBody = "<resume lang=\"fran&#xE7;ais\">na&#239;ve</resume>";
constexpr std::string_view kAsciiLog = "<resume lang='fran\u00E7ais'>'na\u00EFve'</resume>";

TEST(Encoding, SameDocumentGivesSameEventsInEveryEncoding) {
  const std::string bom8 = "\xEF\xBB\xBF";
  // clang-format off
  expectAll({
      {"UTF-8 undeclared", std::string(kLatinBody), {}, success(kLatinLog)},
      {"UTF-8 with BOM", bom8 + std::string(kUnicodeBody), {}, success(kUnicodeLog)},
      {"UTF-8 declared", declared("UTF-8", kLatinBody), {}, success(kLatinLog)},
      {"UTF-8 declared in lower case after BOM", bom8 + declared("utf-8", kUnicodeBody), {},
       success(kUnicodeLog)},
      {"UTF-16LE BOM, declared UTF-16", utf16le(declared("UTF-16", kLatinBody), true), {},
       success(kLatinLog)},
      {"UTF-16BE BOM, declared UTF-16", utf16be(declared("UTF-16", kUnicodeBody), true), {},
       success(kUnicodeLog)},
      {"UTF-16LE BOM, undeclared", utf16le(kUnicodeBody, true), {}, success(kUnicodeLog)},
      {"UTF-16BE BOM, undeclared", utf16be(kLatinBody, true), {}, success(kLatinLog)},
      {"UTF-16LE without BOM, declared UTF-16LE", utf16le(declared("UTF-16LE", kUnicodeBody)), {},
       success(kUnicodeLog)},
      {"UTF-16BE without BOM, declared utf-16be", utf16be(declared("utf-16be", kLatinBody)), {},
       success(kLatinLog)},
      {"UTF-16LE without BOM, declared UTF-16", utf16le(declared("UTF-16", kLatinBody)), {},
       success(kLatinLog)},
      {"ISO-8859-1", latin1(declared("ISO-8859-1", kLatinBody)), {}, success(kLatinLog)},
      {"latin1 alias", latin1(declared("latin1", kLatinBody)), {}, success(kLatinLog)},
      {"US-ASCII", declared("US-ASCII", kAsciiBody), {}, success(kAsciiLog)},
      {"UTF-16LE, ASCII document", utf16le(declared("UTF-16", kAsciiBody), true), {},
       success(kAsciiLog)},
  });
  // clang-format on
}

TEST(Encoding, LongUtf16TextCrossesDecodingBlocks) {
  // Long enough to span many decoded blocks, with a character outside ASCII
  // and a surrogate pair now and then, so that some fall on block edges.
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text += "plain ASCII text ";
    if (i % 37 == 0) text += "\u00E9";
    if (i % 101 == 0) text += "\U0001F600";
  }
  const std::string doc = "<doc>" + text + "</doc>";
  const Outcome expected = success("<doc>" + ostrel_test::quote(text) + "</doc>");
  EXPECT_EQ(parseAllWays(utf16le(doc, true)), expected);
  EXPECT_EQ(parseAllWays(utf16be(doc, true)), expected);
}

TEST(Encoding, BadUtf8SequencesFailWhereTheyStart) {
  // clang-format off
  expectAll({
      {"overlong two-byte form", "<a>x\xC0\xAF</a>", {},
       failure("<a>", XML_ERROR_INVALID_BYTES, 1, 5, 4)},
      {"overlong three-byte form", "<a>\xE0\x80\xAF</a>", {},
       failure("<a>", XML_ERROR_INVALID_BYTES, 1, 4, 3)},
      {"overlong four-byte form", "<a>\xF0\x8F\xBF\xBF</a>", {},
       failure("<a>", XML_ERROR_INVALID_BYTES, 1, 4, 3)},
      {"encoded surrogate", "<a>\xC3\xA9\n\xED\xA0\x80</a>", {},
       failure("<a>", XML_ERROR_INVALID_BYTES, 2, 1, 6)},
      {"above U+10FFFF", "<a>\xF4\x90\x80\x80</a>", {},
       failure("<a>", XML_ERROR_INVALID_BYTES, 1, 4, 3)},
      {"lone continuation byte in a value", "<a \xE2\x82\xAC=\"\x80\"/>", {},
       failure("", XML_ERROR_INVALID_BYTES, 1, 7, 8)},
      {"sequence cut short by markup", "<a>\xE2\x82<</a>", {},
       failure("<a>", XML_ERROR_INVALID_BYTES, 1, 4, 3)},
      {"byte that never occurs, in a name", "<\xFF/>", {},
       failure("", XML_ERROR_INVALID_BYTES, 1, 2, 1)},
      {"declared UTF-8", declared("UTF-8", "<a>\xC0\x80</a>"), {},
       failure("<a>", XML_ERROR_INVALID_BYTES, 1, 42, 41)},
  });
  // clang-format on
}

TEST(Encoding, BadUtf16SequencesFailWithTheirPosition) {
  // Columns count characters (a surrogate pair is one); byte indexes count
  // input bytes, the byte order mark included.
  const std::string loneHighLE = "\x00\xD8"s;
  const std::string loneLowLE = "\x00\xDC"s;
  const std::string loneLowBE = "\xDC\x00"s;
  std::string supplementaryLines;
  for (int line = 0; line < 3; ++line) {
    for (int i = 0; i < 100; ++i) supplementaryLines += "\U0001F600\u00E9";
    supplementaryLines += "\n";
  }
  for (int i = 0; i < 100; ++i) supplementaryLines += "\u4E2D\U00010348";
  // clang-format off
  expectAll({
      {"lone low surrogate after a pair",
       utf16le("<a>\n\u00E9\U0001F600x", true) + loneLowLE + utf16le("</a>"), {},
       failure("<a>", XML_ERROR_INVALID_BYTES, 2, 4, 2 + 2 * 8)},
      {"high surrogate before an ordinary character",
       utf16le("<a>", true) + loneHighLE + utf16le("y</a>"), {},
       failure("<a>", XML_ERROR_INVALID_BYTES, 1, 4, 2 + 2 * 3)},
      {"high surrogate before a high one",
       utf16le("<a>ab", true) + loneHighLE + loneHighLE + utf16le("</a>"), {},
       failure("<a>", XML_ERROR_INVALID_BYTES, 1, 6, 2 + 2 * 5)},
      {"big-endian lone low surrogate",
       utf16be("<a>\n\n\u4E2D", true) + loneLowBE + utf16be("</a>"), {},
       failure("<a>", XML_ERROR_INVALID_BYTES, 3, 2, 2 + 2 * 6)},
      {"in an attribute value", utf16le("<a b='", true) + loneLowLE + utf16le("'/>"), {},
       failure("", XML_ERROR_INVALID_BYTES, 1, 7, 2 + 2 * 6)},
      {"after long lines of supplementary characters",
       utf16le("<a>" + supplementaryLines + "\U0001F600", true) + loneLowLE + utf16le("</a>"), {},
       failure("<a>", XML_ERROR_INVALID_BYTES, 4, 202, 2 + 2 * (3 + 3 * 301 + 3 * 100 + 2))},
      {"without BOM, after the declaration",
       utf16be(declared("UTF-16", "<a>")) + loneLowBE + utf16be("</a>"), {},
       failure("<a>", XML_ERROR_INVALID_BYTES, 1, 43, 2 * 42)},
  });
  // clang-format on
}

TEST(Encoding, InputEndingInsideACharacterFails) {
  // The culprit is the incomplete character, wherever the input stops in it.
  // clang-format off
  expectAll({
      {"UTF-8 sequence", "<a>x\xE2\x82", {}, failure("<a>", XML_ERROR_PARTIAL_CHAR, 1, 5, 4)},
      {"UTF-16 odd byte", utf16le("<a>x", true) + "\n", {},
       failure("<a>", XML_ERROR_PARTIAL_CHAR, 1, 5, 2 + 2 * 4)},
      {"UTF-16 high surrogate", utf16be("<a>", true) + "\xD8\x3D", {},
       failure("<a>", XML_ERROR_PARTIAL_CHAR, 1, 4, 2 + 2 * 3)},
      {"UTF-16 pair cut inside the low surrogate", utf16be("<a>", true) + "\xD8\x3D\xDE", {},
       failure("<a>", XML_ERROR_PARTIAL_CHAR, 1, 4, 2 + 2 * 3)},
  });
  // clang-format on
}

TEST(Encoding, SingleByteEncodingsCountOneBytePerCharacter) {
  // These Latin-1 characters take two bytes in UTF-8 but one in the input.
  // clang-format off
  expectAll({
      {"Latin-1", latin1(declared("ISO-8859-1", "<a>\u00E9\u00E8\u00FF\n\u00E0\u00E0\x01</a>")), {},
       failure("<a>", XML_ERROR_INVALID_CHAR, 2, 3, 43 + 9)},
      {"US-ASCII byte above 0x7F", declared("US-ASCII", "<a>ab\xE9</a>"), {},
       failure("<a>", XML_ERROR_INVALID_BYTES, 1, 47, 46)},
  });
  // clang-format on
}

TEST(Encoding, DeclarationContradictingTheInputIsAnError) {
  // The culprit is the declaration's encoding name.
  // clang-format off
  expectAll({
      {"UTF-16LE input declared UTF-8", utf16le(declared("UTF-8", "<a/>"), true), {},
       failure("", XML_ERROR_INCORRECT_ENCODING, 1, 31, 2 + 2 * 30)},
      {"UTF-16BE input without BOM declared ISO-8859-1",
       utf16be(declared("ISO-8859-1", "<a/>")), {},
       failure("", XML_ERROR_INCORRECT_ENCODING, 1, 31, 2 * 30)},
      {"big-endian BOM declared UTF-16LE", utf16be(declared("UTF-16LE", "<a/>"), true), {},
       failure("", XML_ERROR_INCORRECT_ENCODING, 1, 31, 2 + 2 * 30)},
      {"8-bit input declared UTF-16", declared("UTF-16", "<a/>"), {},
       failure("", XML_ERROR_INCORRECT_ENCODING, 1, 31, 30)},
      {"UTF-8 BOM declared ISO-8859-1", "\xEF\xBB\xBF" + declared("ISO-8859-1", "<a/>"), {},
       failure("", XML_ERROR_INCORRECT_ENCODING, 1, 31, 3 + 30)},
  });
  // clang-format on
}

TEST(Encoding, ForcedEncodingOverridesTheDeclaration) {
  // clang-format off
  expectAll({
      {"Latin-1 bytes declared UTF-8", declared("UTF-8", "<a>caf\xE9</a>"), forced("ISO-8859-1"),
       success("<a>'caf\u00E9'</a>")},
      {"UTF-8 bytes declared ISO-8859-1", declared("ISO-8859-1", "<a>caf\xC3\xA9</a>"),
       forced("UTF-8"), success("<a>'caf\u00E9'</a>")},
      {"Latin-1 bytes read as US-ASCII", declared("ISO-8859-1", "<a>caf\xE9</a>"),
       forced("us-ascii"), failure("<a>", XML_ERROR_INVALID_BYTES, 1, 50, 49)},
      {"UTF-16LE without BOM or declaration", utf16le("<a>\u4E2D</a>"), forced("UTF-16LE"),
       success("<a>'\u4E2D'</a>")},
      {"UTF-16 takes the byte order from the BOM", utf16be("<a>\u4E2D</a>", true),
       forced("UTF-16"), success("<a>'\u4E2D'</a>")},
  });
  // clang-format on
}

// What an unknown-encoding handler was asked, and how often the parser
// released what it supplied.
struct EncodingProbe {
  int calls = 0;
  int releases = 0;
  std::string name;
};

void countRelease(void* data) { ++static_cast<EncodingProbe*>(data)->releases; }

EncodingProbe& noteCall(void* handlerData, const XML_Char* name) {
  auto& probe = *static_cast<EncodingProbe*>(handlerData);
  ++probe.calls;
  probe.name = name;
  return probe;
}

// Latin-1 except that 0xA4 is the euro sign and 0x81 is no character.
void fillEuroLatin1(XML_Encoding* info, EncodingProbe& probe) {
  for (int b = 0; b < 256; ++b) info->map[b] = b;
  info->map[0xA4] = 0x20AC;
  info->map[0x81] = -1;
  info->data = &probe;
  info->convert = nullptr;
  info->release = countRelease;
}

int euroLatin1Handler(void* handlerData, const XML_Char* name, XML_Encoding* info) {
  fillEuroLatin1(info, noteCall(handlerData, name));
  return 1;
}

int refusingHandler(void* handlerData, const XML_Char* name, XML_Encoding*) {
  noteCall(handlerData, name);
  return 0;
}

// A map in which '<' is another character: markup would be ambiguous.
int ambiguousMapHandler(void* handlerData, const XML_Char* name, XML_Encoding* info) {
  fillEuroLatin1(info, noteCall(handlerData, name));
  info->map[static_cast<unsigned char>('<')] = 0x2039;
  return 1;
}

// Bytes 0xC0-0xDF start two-byte sequences for U+4E00 plus the 13 bits they
// carry; a second byte below 0x3F makes the sequence invalid, and 0x3F
// gives a surrogate, which is no character either.
int decodeDoubleByte(void*, const char* s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  const auto trail = static_cast<unsigned char>(s[1]);
  if (trail < 0x3F) return -1;
  if (trail == 0x3F) return 0xDC00;
  return 0x4E00 + (((lead - 0xC0) << 8) | trail);
}

int doubleByteHandler(void* handlerData, const XML_Char* name, XML_Encoding* info) {
  fillEuroLatin1(info, noteCall(handlerData, name));
  for (int b = 0xC0; b <= 0xDF; ++b) info->map[b] = -2;
  info->convert = decodeDoubleByte;
  return 1;
}

std::string doubleByte(int lead, int trail) {
  return {static_cast<char>(lead), static_cast<char>(trail)};
}

// parseAllWays with an unknown-encoding handler installed: in one call, in two
// split at every offset, and one byte per call.
Outcome parseWithHandler(std::string_view doc, XML_UnknownEncodingHandler handler,
                         EncodingProbe& probe, const Options& options = {}) {
  const auto parseInPieces = [&](const std::vector<size_t>& ends) {
    return ostrel_test::parseWith(doc, options, [&](XML_Parser parser, std::string_view d) {
      XML_SetUnknownEncodingHandler(parser, handler, &probe);
      return ostrel_test::feedPieces(parser, d, ends);
    });
  };
  const Outcome whole = parseInPieces({doc.size()});
  for (size_t offset = 0; offset <= doc.size(); ++offset) {
    EXPECT_EQ(parseInPieces({offset, doc.size()}), whole) << "split at byte " << offset;
  }
  EXPECT_EQ(parseInPieces(ostrel_test::evenPieceEnds(doc.size(), 1)), whole) << "byte per call";
  return whole;
}

TEST(Encoding, UnknownEncodingWithASingleByteMap) {
  EncodingProbe probe;
  EXPECT_EQ(parseWithHandler(declared("x-euro", "<pr\xEEx a='5\xA4'>\xE9t\xE9\n\xA4\x01</pr\xEEx>"),
                             euroLatin1Handler, probe),
            failure("<pr\u00EEx a='5\u20AC'>", XML_ERROR_INVALID_CHAR, 2, 2, 39 + 18));
  EXPECT_EQ(probe.name, "x-euro");
  EXPECT_GT(probe.calls, 0);
  EXPECT_EQ(probe.releases, probe.calls) << "each supplied encoding is released once";

  EncodingProbe invalidByte;
  EXPECT_EQ(parseWithHandler(declared("x-euro", "<a>ab\x81</a>"), euroLatin1Handler, invalidByte),
            failure("<a>", XML_ERROR_INVALID_BYTES, 1, 45, 44));
  EXPECT_EQ(invalidByte.releases, invalidByte.calls);

  EncodingProbe named;
  EXPECT_EQ(parseWithHandler("<a>\xA4</a>", euroLatin1Handler, named, forced("x-forced")),
            success("<a>'\u20AC'</a>"));
  EXPECT_EQ(named.name, "x-forced");
  EXPECT_EQ(named.releases, named.calls);
}

TEST(Encoding, UnknownEncodingWithSequences) {
  EncodingProbe probe;
  const std::string body = "<a b='" + doubleByte(0xC1, 0x41) + "'>" + doubleByte(0xC0, 0x40) +
                           "\xA4" + doubleByte(0xDF, 0xFF) + "</a>";
  EXPECT_EQ(parseWithHandler(declared("x-double", body), doubleByteHandler, probe),
            success("<a b='\u4F41'>'\u4E40\u20AC\u6DFF'</a>"));
  EXPECT_EQ(probe.releases, probe.calls);

  for (const int trail : {0x20, 0x3F}) {
    EncodingProbe invalid;
    EXPECT_EQ(parseWithHandler(declared("x-double", "<a>" + doubleByte(0xC0, trail) + "</a>"),
                               doubleByteHandler, invalid),
              failure("<a>", XML_ERROR_INVALID_BYTES, 1, 45, 44))
        << "second byte " << trail;
    EXPECT_EQ(invalid.releases, invalid.calls);
  }

  // Byte indexes after a sequence count both of its bytes.
  EncodingProbe position;
  EXPECT_EQ(parseWithHandler(declared("x-double", "<a>" + doubleByte(0xC0, 0x40) + "\xA4\x01</a>"),
                             doubleByteHandler, position),
            failure("<a>", XML_ERROR_INVALID_CHAR, 1, 47, 47));
  EXPECT_EQ(position.releases, position.calls);
}

// UTF-8 is found by its name in any case; a name that differs from it in
// any byte is another encoding's, here none that is known.
TEST(Encoding, Utf8IsKnownByItsNameInAnyCase) {
  for (const char* name : {"UTF-8", "utf-8", "Utf-8", "uTf-8", "utF-8"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(parseAllWays(declared(name, kLatinBody)), success(kLatinLog));
  }
  for (const char* name :
       {"UTF-9", "UTF_8", "UTG-8", "VTF-8", "UTF-8x", "UTF--8", "UTF-", "xUTF-8"}) {
    SCOPED_TRACE(name);
    const Outcome unknown = failure("", XML_ERROR_UNKNOWN_ENCODING, 1, 31, 30);
    EXPECT_EQ(parseAllWays(declared(name, "<a/>")), unknown);
  }
}

TEST(Encoding, UnusableUnknownEncodingFailsTheDocument) {
  const std::string doc = declared("x-other", "<a/>");
  const Outcome unknown = failure("", XML_ERROR_UNKNOWN_ENCODING, 1, 31, 30);

  EXPECT_EQ(parseAllWays(doc), unknown) << "without a handler";

  EncodingProbe refusing;
  EXPECT_EQ(parseWithHandler(doc, refusingHandler, refusing), unknown);
  EXPECT_EQ(refusing.name, "x-other");
  EXPECT_GT(refusing.calls, 0);
  EXPECT_EQ(refusing.releases, 0);

  EncodingProbe ambiguous;
  EXPECT_EQ(parseWithHandler(doc, ambiguousMapHandler, ambiguous), unknown);
  EXPECT_GT(ambiguous.calls, 0);
  EXPECT_EQ(ambiguous.releases, ambiguous.calls) << "a rejected map is still released";

  EXPECT_EQ(parseAllWays("<a/>", forced("x-forced")),
            failure("", XML_ERROR_UNKNOWN_ENCODING, 1, 1, 0))
      << "forced unknown name without a handler";
}

}  // namespace
