// Position queries inside handlers: byte index, byte count, line and column of each event.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace {

using namespace std::string_view_literals;
using ostrel_test::Outcome;

ostrel_test::Options withPositions() {
  ostrel_test::Options options;
  options.positions = true;
  return options;
}

struct PositionCase {
  const char* name;
  std::string_view doc;
  std::string_view log;
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

// Each event: @line:column#byteIndex+byteCount; text runs without a count. Columns count
// characters, so the two-byte é and the three-byte € each move them by one.
// clang-format off
constexpr PositionCase kPositionCases[] = {
  {"line_ends_and_non_ascii",
   "<?xml version='1.0'?>\r\n<r a='\u00E9'>\n  <\u00E9>x\u20ACy</\u00E9>\r<?p d?><!--c-->\r\n</r>"sv,
   "<r a='\u00E9'>@2:1#23+10'\\n  '@2:10#33<\u00E9>@3:3#36+4'x\u20ACy'@3:6#40</\u00E9>@3:9#45+5"
   "'\\n'@3:13#50<?p d?>@4:1#51+7<!--c-->@4:8#58+8'\\n'@4:16#66</r>@5:1#68+4"},
  {"bom_counts_in_byte_index_only", "\xEF\xBB\xBF<a>t</a>"sv, "<a>@1:1#3+3't'@1:4#6</a>@1:5#7+4"},
  {"supplementary_is_one_column", "<a>\U0001F600<b></b>\U0001F600\U0001F600</a>"sv,
   "<a>@1:1#0+3'\U0001F600'@1:4#3<b>@1:5#7+3</b>@1:8#10+4'\U0001F600\U0001F600'@1:12#14</a>@1:14#22+4"},
  {"cdata_and_references", "<a>&amp;<![CDATA[x\ny]]>&#65;</a>"sv,
   "<a>@1:1#0+3'&'@1:4#3<![CDATA[@1:9#8+9'x\\ny'@1:18#17]]>@2:2#20+3'A'@2:5#23</a>@2:10#28+4"},
  {"tags_spanning_lines", "<a\n x='1'\r\n>\r\r</a\n>"sv, "<a x='1'>@1:1#0+12'\\n\\n'@3:2#12</a>@5:1#14+5"},
};
// clang-format on

class PositionTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(PositionTest, HandlersSeeTheirEventsPosition) {
  const PositionCase& c = GetParam();
  const Outcome outcome = ostrel_test::parseAllWays(c.doc, withPositions());
  EXPECT_EQ(outcome.status, XML_STATUS_OK) << outcome;
  EXPECT_EQ(outcome.log, c.log);
}

INSTANTIATE_TEST_SUITE_P(Positions, PositionTest, ::testing::ValuesIn(kPositionCases),
                         ostrel_test::CaseName());

// Both events of an empty-element tag come from one tag, so both report where it starts.
TEST(Positions, EmptyElementEndsWhereItStarts) {
  struct Place {
    XML_Size line;
    XML_Size column;
    XML_Index byteIndex;
    bool operator==(const Place&) const = default;
  };
  struct Seen {
    XML_Parser parser;
    std::vector<Place> starts;
    std::vector<Place> ends;
    Place here() const {
      return {XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser),
              XML_GetCurrentByteIndex(parser)};
    }
  };
  const ostrel_test::ParserPtr parser(XML_ParserCreate(nullptr));
  ASSERT_TRUE(parser);
  Seen seen{parser.get(), {}, {}};
  XML_SetUserData(parser.get(), &seen);
  XML_SetElementHandler(
      parser.get(),
      [](void* arg, const XML_Char*, const XML_Char**) {
        auto& s = *static_cast<Seen*>(arg);
        s.starts.push_back(s.here());
      },
      [](void* arg, const XML_Char*) {
        auto& s = *static_cast<Seen*>(arg);
        s.ends.push_back(s.here());
      });
  constexpr std::string_view doc = "<r>\n <\u00E9 x='1'/></r>";
  ASSERT_EQ(XML_Parse(parser.get(), doc.data(), static_cast<int>(doc.size()), 1), XML_STATUS_OK);
  ASSERT_EQ(seen.starts.size(), 2u);
  ASSERT_EQ(seen.ends.size(), 2u);
  EXPECT_EQ(seen.starts[1], (Place{2, 2, 5}));
  EXPECT_EQ(seen.ends[0], seen.starts[1]);
}

struct Place {
  XML_Size line = 0;
  XML_Size column = 0;
  XML_Index byteIndex = -1;
  bool operator==(const Place&) const = default;
};

void PrintTo(const Place& p, std::ostream* os) {
  *os << p.line << ":" << p.column << "#" << p.byteIndex;
}

// Where the start tag of the element e lies in doc, fed in pieces of the given size.
Place placeOfE(std::string_view doc, size_t piece) {
  const ostrel_test::ParserPtr parser(XML_ParserCreate(nullptr));
  if (!parser) return {};
  struct Seen {
    XML_Parser parser;
    Place atE;
  } seen{parser.get(), {}};
  XML_SetUserData(parser.get(), &seen);
  XML_SetElementHandler(
      parser.get(),
      [](void* arg, const XML_Char* name, const XML_Char**) {
        auto& s = *static_cast<Seen*>(arg);
        if (std::string_view(name) == "e") {
          s.atE = {XML_GetCurrentLineNumber(s.parser), XML_GetCurrentColumnNumber(s.parser),
                   XML_GetCurrentByteIndex(s.parser)};
        }
      },
      nullptr);
  for (size_t offset = 0; offset < doc.size(); offset += piece) {
    const size_t length = std::min(piece, doc.size() - offset);
    if (XML_Parse(parser.get(), doc.data() + offset, static_cast<int>(length),
                  offset + length == doc.size()) != XML_STATUS_OK) {
      return {};
    }
  }
  return seen.atE;
}

// Line ends counted in bulk over text long enough for every width of the
// count, fed whole and in pieces: LF, CR LF and a lone CR each end a line.
TEST(Positions, LinesOfLongTextInPieces) {
  struct Variant {
    const char* name;
    std::string_view lineEnd;  // of line 450 of 600, the others ending in LF
  };
  for (const Variant& v : {Variant{"LF", "\n"}, {"CR LF", "\r\n"}, {"CR", "\r"}}) {
    std::string doc = "<r>";
    for (int i = 0; i < 600; ++i) {
      doc += std::string(static_cast<size_t>(i % 97), 'a');
      if (i % 5 == 0) doc += "\u00E9\u20AC";
      doc += i == 450 ? v.lineEnd : "\n";
    }
    doc += std::string(150, 'x') + "\u00E9\u20AC<e/></r>";
    for (const size_t piece : {doc.size(), size_t{8192}, size_t{1000}, size_t{37}}) {
      SCOPED_TRACE(std::string(v.name) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(placeOfE(doc, piece), (Place{601, 153, static_cast<XML_Index>(doc.find("<e/>"))}));
    }
  }
}

// The column that a piece of input ends at carries over to the next: after the last line feed
// of the piece, or added to the column before it when the piece holds none. Lines of many
// lengths, of characters of every width, end the pieces at every place in and across the
// blocks that the characters are counted in.
TEST(Positions, ColumnCarriesOverFromPieceToPiece) {
  constexpr std::string_view kCharacters[] = {"a", "\u00E9", "\u20AC", "\U0001F600", "bc"};
  std::string doc = "<r>";
  for (size_t line = 0; line < 24; ++line) {
    for (size_t i = 0; i < line * line % 71; ++i) doc += kCharacters[(line + i) % 5];
    doc += '\n';
  }
  for (size_t i = 0; i < 300; ++i) doc += kCharacters[i * 7 % 5];
  const size_t at = doc.size();
  doc += "<e/></r>";
  // Counted here one byte at a time: lines from the line feeds, columns from the bytes that
  // start a character.
  const size_t lastFeed = doc.rfind('\n', at);
  const auto starts = static_cast<XML_Size>(
      std::count_if(doc.begin() + static_cast<std::ptrdiff_t>(lastFeed + 1),
                    doc.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  const Place expected{static_cast<XML_Size>(std::count(doc.begin(), doc.end(), '\n') + 1),
                       starts + 1, static_cast<XML_Index>(at)};
  for (const size_t piece : {size_t{1}, size_t{5}, size_t{31}, size_t{32}, size_t{33}, size_t{64},
                             size_t{97}, size_t{200}, doc.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    EXPECT_EQ(placeOfE(doc, piece), expected);
  }
}

// A document written without line breaks: pieces that hold no line feed at
// all add their characters, of every width, to the column, piece after piece.
TEST(Positions, OneLongLineInPieces) {
  constexpr std::string_view kCharacters[] = {"a", "\u00E9", "\u20AC", "\U0001F600", "bc"};
  std::string doc = "<r>";
  XML_Size column = 4;
  for (size_t i = 0; doc.size() < 40000; ++i) {
    const std::string_view piece = kCharacters[i * 7 % 5];
    doc += piece;
    column += piece == "bc" ? 2 : 1;
  }
  const Place expected{1, column, static_cast<XML_Index>(doc.size())};
  doc += "<e/></r>";
  for (const size_t piece : {doc.size(), size_t{8192}, size_t{1000}, size_t{333}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    EXPECT_EQ(placeOfE(doc, piece), expected);
  }
}

// A line end is seen at every offset of the blocks that line feeds are
// counted in, a lone CR as well as an LF, and a run of line feeds longer
// than a byte can count is counted whole.
TEST(Positions, LineEndAnywhereBeforeManyLineFeeds) {
  constexpr size_t kFeeds = 9000;
  for (const std::string_view lineEnd : {"\r"sv, "\n"sv}) {
    for (size_t at = 0; at < 160; ++at) {
      SCOPED_TRACE((lineEnd == "\r" ? "CR after " : "LF after ") + std::to_string(at) + " bytes");
      const std::string doc = "<r>" + std::string(at, 'a') + std::string(lineEnd) + "b" +
                              std::string(kFeeds, '\n') + "<e/></r>";
      EXPECT_EQ(placeOfE(doc, doc.size()),
                (Place{kFeeds + 2, 1, static_cast<XML_Index>(doc.find("<e/>"))}));
    }
  }
}

// A line end at every byte of texts as long as one block of the bulk count,
// as a few vectors of it, and as everything in between: the bytes of the
// last blocks, the vectors after them and the bytes after those are each
// counted on their own way, and a lone CR must be seen in all of them as
// well as a line feed. The text is walked over in one go when fed whole,
// and from a third of its way on when fed in pieces.
TEST(Positions, LineEndAtEveryByteOfTextsOfManyLengths) {
  for (const std::string_view lineEnd : {"\r"sv, "\n"sv, "\r\n"sv}) {
    for (const size_t length : {31, 32, 33, 64, 95, 255, 256, 257, 287, 300, 512, 543}) {
      for (size_t at = 0; at + lineEnd.size() <= length; ++at) {
        std::string text(length, 'a');
        text.replace(at, lineEnd.size(), lineEnd);
        const std::string doc = "<r>" + text + "<e/></r>";
        const Place expected{2, length - at - lineEnd.size() + 1,
                             static_cast<XML_Index>(doc.find("<e/>"))};
        for (const size_t piece : {doc.size(), 3 + length / 3}) {
          SCOPED_TRACE((lineEnd == "\n"   ? "LF"
                        : lineEnd == "\r" ? "CR"
                                          : "CR LF") +
                       std::string(" at ") + std::to_string(at) + " of " + std::to_string(length) +
                       ", pieces of " + std::to_string(piece));
          ASSERT_EQ(placeOfE(doc, piece), expected);
        }
      }
    }
  }
}

// Runs of line ends of each kind, up to some thousands: every byte of a
// block of the bulk count may end a line, and a block may hold nothing else
// (after the 253 letters that make it start at a block of a walk from the
// document's first byte).
TEST(Positions, RunsOfLineEndsOfEachKind) {
  for (const std::string_view lineEnd : {"\r"sv, "\n"sv, "\r\n"sv}) {
    for (const size_t lead : {0, 253}) {
      for (const size_t count : {1, 37, 128, 256, 300, 5000}) {
        std::string doc = "<r>" + std::string(lead, 'a');
        for (size_t i = 0; i < count; ++i) doc += lineEnd;
        doc += "<e/></r>";
        const Place expected{count + 1, 1, static_cast<XML_Index>(doc.find("<e/>"))};
        for (const size_t piece : {doc.size(), size_t{1000}}) {
          SCOPED_TRACE(std::to_string(count) + " of " +
                       (lineEnd == "\n"   ? "LF"
                        : lineEnd == "\r" ? "CR"
                                          : "CR LF") +
                       " after " + std::to_string(lead) + " letters, pieces of " +
                       std::to_string(piece));
          EXPECT_EQ(placeOfE(doc, piece), expected);
        }
      }
    }
  }
}

// Each reference in text is delivered by a call of its own, between the
// calls for the text around it, with the position of the reference and its
// markup as the current event; a reference cut by the end of a piece of
// input gives the same call.
TEST(Positions, EachReferenceInTextIsOneCallAtItsMarkup) {
  struct Seen {
    XML_Parser parser;
    std::string current;  // what XML_DefaultCurrent passes on
    std::vector<std::string> calls;
    std::vector<std::string> references;  // the calls whose markup is a reference
  };
  constexpr std::string_view doc =
      "<a>x&amp;y&#233;\n&#x4E2D;&lt;&gt;&apos;&quot;&#x1F600;&#13;z</a>";
  const auto parseIn = [&doc](size_t piece) {
    const ostrel_test::ParserPtr parser(XML_ParserCreate(nullptr));
    Seen seen{parser.get(), {}, {}, {}};
    XML_SetUserData(parser.get(), &seen);
    XML_SetDefaultHandler(parser.get(), [](void* arg, const XML_Char* s, int len) {
      static_cast<Seen*>(arg)->current.append(s, static_cast<size_t>(len));
    });
    XML_SetCharacterDataHandler(parser.get(), [](void* arg, const XML_Char* s, int len) {
      auto& in = *static_cast<Seen*>(arg);
      in.current.clear();
      XML_DefaultCurrent(in.parser);
      const std::string call = std::string(s, static_cast<size_t>(len)) + "@" +
                               std::to_string(XML_GetCurrentLineNumber(in.parser)) + ":" +
                               std::to_string(XML_GetCurrentColumnNumber(in.parser)) + "#" +
                               std::to_string(XML_GetCurrentByteIndex(in.parser)) + "+" +
                               std::to_string(XML_GetCurrentByteCount(in.parser)) + " " +
                               in.current;
      in.calls.push_back(call);
      if (in.current[0] == '&') in.references.push_back(call);
    });
    for (size_t at = 0; at < doc.size(); at += piece) {
      const size_t n = std::min(piece, doc.size() - at);
      EXPECT_EQ(XML_Parse(parser.get(), doc.data() + at, static_cast<int>(n), at + n == doc.size()),
                XML_STATUS_OK);
    }
    return seen;
  };
  const Seen whole = parseIn(doc.size());
  const std::vector<std::string> calls = {
      "x@1:4#3+1 x",
      "&@1:5#4+5 &amp;",
      "y@1:10#9+1 y",
      "\u00E9@1:11#10+6 &#233;",
      "\n@1:17#16+1 \n",
      "\u4E2D@2:1#17+8 &#x4E2D;",
      "<@2:9#25+4 &lt;",
      ">@2:13#29+4 &gt;",
      "'@2:17#33+6 &apos;",
      "\"@2:23#39+6 &quot;",
      "\U0001F600@2:29#45+9 &#x1F600;",
      "\r@2:38#54+5 &#13;",
      "z@2:43#59+1 z",
  };
  EXPECT_EQ(whole.calls, calls);
  for (const size_t piece : {size_t{1}, size_t{3}, size_t{7}}) {
    EXPECT_EQ(parseIn(piece).references, whole.references) << "pieces of " << piece;
  }
}

// Where the current event is: @line:column#byteIndex+byteCount.
std::string currentPlace(XML_Parser parser) {
  return "@" + std::to_string(XML_GetCurrentLineNumber(parser)) + ":" +
         std::to_string(XML_GetCurrentColumnNumber(parser)) + "#" +
         std::to_string(XML_GetCurrentByteIndex(parser)) + "+" +
         std::to_string(XML_GetCurrentByteCount(parser));
}

// The replacement text of an internal entity reaches the handlers in calls of
// its own, each at the outermost reference and without markup, whether the
// text holds markup or is plain character data; the default handler sees the
// reference, never the replacement text.
TEST(Positions, EntityTextIsCalledAtTheOutermostReference) {
  struct Seen {
    XML_Parser parser;
    bool inCharacterData;
    std::vector<std::string> calls;
  };
  constexpr std::string_view doc =
      "<!DOCTYPE a [<!ENTITY p 'pl\u00E9in&#13;]]'><!ENTITY m 'x<b/>y'>"
      "<!ENTITY n '[&p;&m;]'><!ENTITY z ''>]>\n"
      "<a>&p;&m;-&n;&z;&p;</a>";
  const auto parseIn = [&doc](size_t piece, bool characterData) {
    const ostrel_test::ParserPtr parser(XML_ParserCreate(nullptr));
    Seen seen{parser.get(), false, {}};
    XML_SetUserData(parser.get(), &seen);
    XML_SetDefaultHandler(parser.get(), [](void* arg, const XML_Char* s, int len) {
      auto& in = *static_cast<Seen*>(arg);
      // The log starts at the root element: the prolog is not what this is about.
      if (in.calls.empty()) return;
      in.calls.push_back((in.inCharacterData ? "current " : "default ") +
                         std::string(s, static_cast<size_t>(len)));
    });
    XML_SetElementHandler(
        parser.get(),
        [](void* arg, const XML_Char* name, const XML_Char**) {
          auto& in = *static_cast<Seen*>(arg);
          in.calls.push_back(std::string("<") + name + ">" + currentPlace(in.parser));
        },
        [](void* arg, const XML_Char* name) {
          auto& in = *static_cast<Seen*>(arg);
          in.calls.push_back(std::string("</") + name + ">" + currentPlace(in.parser));
        });
    if (characterData) {
      XML_SetCharacterDataHandler(parser.get(), [](void* arg, const XML_Char* s, int len) {
        auto& in = *static_cast<Seen*>(arg);
        in.calls.push_back("'" + std::string(s, static_cast<size_t>(len)) + "'" +
                           currentPlace(in.parser));
        in.inCharacterData = true;
        XML_DefaultCurrent(in.parser);
        in.inCharacterData = false;
      });
    }
    for (size_t at = 0; at < doc.size(); at += piece) {
      const size_t n = std::min(piece, doc.size() - at);
      EXPECT_EQ(XML_Parse(parser.get(), doc.data() + at, static_cast<int>(n), at + n == doc.size()),
                XML_STATUS_OK);
    }
    return seen.calls;
  };
  const std::vector<std::string> withText = {
      "<a>@2:1#99+3",
      "default &p;",
      "'pl\u00E9in\r]]'@2:4#102+0",
      "default &m;",
      "'x'@2:7#105+0",
      "<b>@2:7#105+0",
      "</b>@2:7#105+0",
      "'y'@2:7#105+0",
      "'-'@2:10#108+1",
      "current -",
      "default &n;",
      "'['@2:11#109+0",
      "'pl\u00E9in\r]]'@2:11#109+0",
      "'x'@2:11#109+0",
      "<b>@2:11#109+0",
      "</b>@2:11#109+0",
      "'y'@2:11#109+0",
      "']'@2:11#109+0",
      "default &z;",
      "default &p;",
      "'pl\u00E9in\r]]'@2:17#115+0",
      "</a>@2:20#118+4",
  };
  const std::vector<std::string> withoutText = {
      "<a>@2:1#99+3",    "default &p;", "default &m;", "<b>@2:7#105+0",
      "</b>@2:7#105+0",  "default -",   "default &n;", "<b>@2:11#109+0",
      "</b>@2:11#109+0", "default &z;", "default &p;", "</a>@2:20#118+4",
  };
  for (const size_t piece : {doc.size(), size_t{1}, size_t{5}}) {
    EXPECT_EQ(parseIn(piece, true), withText) << "pieces of " << piece;
    EXPECT_EQ(parseIn(piece, false), withoutText) << "pieces of " << piece;
  }
}

}  // namespace
