// Streaming: events as soon as their markup is complete, text not split without need, and a
// larger generated document that must give its events however it is fed.
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace {

using namespace std::string_view_literals;
using ostrel_test::Outcome;
using ostrel_test::ParserPtr;

// Counts character-data calls and the runs they form (a run ends at any other event).
struct TextCalls {
  int calls = 0;
  int runs = 0;
  bool inRun = false;
};

// The captureless lambdas convert to C callback pointers and reach counts through the user data.
// Text x, an element holding w, text y, a comment and text z make four runs, so four calls are the
// fewest possible. Processing instructions have no handler and would not end a run; the documents
// passed in hold none.
TextCalls countTextCalls(std::string_view doc) {
  TextCalls counts;
  const ParserPtr parser(XML_ParserCreate(nullptr));
  if (!parser) {
    ADD_FAILURE() << "parser creation failed";
    return counts;
  }
  XML_SetUserData(parser.get(), &counts);
  const auto endRun = [](void* arg) { static_cast<TextCalls*>(arg)->inRun = false; };
  XML_SetElementHandler(
      parser.get(),
      [](void* arg, const XML_Char*, const XML_Char**) {
        static_cast<TextCalls*>(arg)->inRun = false;
      },
      [](void* arg, const XML_Char*) { static_cast<TextCalls*>(arg)->inRun = false; });
  XML_SetCdataSectionHandler(parser.get(), endRun, endRun);
  XML_SetCommentHandler(parser.get(), [](void* arg, const XML_Char*) {
    static_cast<TextCalls*>(arg)->inRun = false;
  });
  XML_SetCharacterDataHandler(parser.get(), [](void* arg, const XML_Char*, int) {
    auto& c = *static_cast<TextCalls*>(arg);
    ++c.calls;
    if (!c.inRun) ++c.runs;
    c.inRun = true;
  });
  EXPECT_EQ(XML_Parse(parser.get(), doc.data(), static_cast<int>(doc.size()), 1), XML_STATUS_OK);
  return counts;
}

TEST(TextDelivery, RunWithNothingToNormalizeArrivesInOneCall) {
  const std::string longRun(5000, 'w');
  // The line ends here are already plain line feeds, so no text needs changing. The CDATA section
  // closes with three brackets, the first of which belongs to its text.
  const std::string docs[] = {
      "<a>hello, world</a>",
      "<a>x<b>" + longRun + "</b>y<!--c-->z</a>",
      "<a>\u00E9\u4E2D\U0001F600 ] ]] > \t</a>",
      "<a><![CDATA[<not> &markup; ]]]></a>",
      "<a>one\ntwo\nthree</a>",
  };
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc.substr(0, 60));
    const TextCalls counts = countTextCalls(doc);
    // Without this, a document that gave no text would pass with zero calls and zero runs.
    EXPECT_GT(counts.runs, 0);
    EXPECT_EQ(counts.calls, counts.runs);
  }
}

TEST(Streaming, EventsArriveBeforeTheInputEnds) {
  const ParserPtr parser(XML_ParserCreate(nullptr));
  ASSERT_TRUE(parser);
  ostrel_test::Recorder recorder(parser.get(), {});
  constexpr std::string_view head = "<a><b x='1'/><!--c-->";
  ASSERT_EQ(XML_Parse(parser.get(), head.data(), static_cast<int>(head.size()), 0), XML_STATUS_OK);
  // The root is still open, so these events cannot have waited for its end tag or for the final
  // call.
  EXPECT_EQ(recorder.finish(false), "<a><b x='1'></b><!--c-->");
  ASSERT_EQ(XML_Parse(parser.get(), "</a>", 4, 1), XML_STATUS_OK);
  EXPECT_EQ(recorder.finish(false), "<a><b x='1'></b><!--c--></a>");
}

// Builds a document from random pieces together with the log it must give.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(unsigned seed) : random_(seed) {}

  // Extends doc_ and log_ in step. targetSize is a lower bound: the size is checked only between
  // top-level pieces, and a piece may be a whole subtree. The XML declaration and the line ends
  // outside the root give no log entry.
  void build(size_t targetSize) {
    doc_ += "<?xml version='1.0' encoding='UTF-8'?>\r\n<!-- generated -->\n";
    log_ += "<!-- generated -->";
    startElement("root", 0);
    while (doc_.size() < targetSize) content(1);
    endElement("root");
    doc_ += "\r\n<?done?>\n";
    log_ += "<?done?>";
  }
  const std::string& doc() const { return doc_; }
  std::string log() {
    flushText();
    return log_;
  }

 private:
  // Gives 0 to n - 1; n must be at least 1, or n - 1 wraps around.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  // Adjacent pieces gather in text_ and become one quoted entry, so the log does not show where
  // one piece met the next.
  void flushText() {
    if (text_.empty()) return;
    log_ += ostrel_test::quote(text_);
    text_.clear();
  }
  void event(std::string_view text) {
    flushText();
    log_ += text;
  }

  // Builds each value twice from the same pieces, as written and as reported. A written CR LF
  // gives one space, while the tab written as a character reference stays a tab, because
  // references escape that normalization.
  void startElement(const std::string& name, int depth) {
    // Written form and value after normalization of each attribute-value piece.
    static constexpr std::string_view kValuePieces[][2] = {
        {"plain", "plain"}, {"&amp;", "&"}, {"&#x20AC;", "\u20AC"}, {"\t", " "},
        {"\r\n", " "},      {"\n", " "},    {"&#9;", "\t"},         {"\u00E9", "\u00E9"},
        {"&lt;&gt;", "<>"}, {"'", "'"},     {"&quot;", "\""},       {"  ", "  "},
    };
    std::string tag = "<" + name;
    std::string logged = "<" + name;
    const size_t attributes = pick(4);
    for (size_t i = 0; i < attributes; ++i) {
      std::string written;
      std::string value;
      for (size_t n = pick(4); n > 0; --n) {
        const auto& piece = kValuePieces[pick(std::size(kValuePieces))];
        written += piece[0];
        value += piece[1];
      }
      // The index keeps names distinct, as a tag may not repeat an attribute. Odd depths add a
      // non-ASCII character that XML allows in a name but not at its start.
      std::string attName = "a";
      attName += std::to_string(i);
      if (depth % 2) attName += "\u00B7x";
      tag += pick(2) ? "\n  " : " ";
      tag += attName + "=\"" + written + "\"";
      logged += ' ';
      logged += attName + "=" + ostrel_test::quote(value);
    }
    doc_ += tag + ">";
    event(logged + ">");
  }
  void endElement(const std::string& name) {
    doc_ += "</" + name + ">";
    event("</" + name + ">");
  }

  void content(int depth) {
    // Written form and reported text of each text piece.
    static constexpr std::string_view kTextPieces[][2] = {
        {"words and more words ", "words and more words "},
        {"&lt;", "<"},
        {"&#65;&#x42;", "AB"},
        {"\r\n", "\n"},
        {"\r", "\n"},
        {"\u00E9\u4E2D\U0001F600", "\u00E9\u4E2D\U0001F600"},
        {"]] >", "]] >"},
        {"&amp;&apos;&quot;", "&'\""},
        {"\t", "\t"},
    };
    static constexpr std::string_view kNames[] = {"p", "item", "\u00E9l\u00E9ment", "a.b-c",
                                                  "\u4E2D"};
    // Case 5, the element, is drawn only while depth is under 8, which bounds the recursion: the
    // content of an element at depth 7 has depth 8 and can hold no further element.
    switch (pick(depth < 8 ? 6 : 5)) {
      case 0:
      case 1: {
        // No piece begins with a line feed, so a lone CR cannot merge with the next piece into one
        // line end.
        const auto& piece = kTextPieces[pick(std::size(kTextPieces))];
        doc_ += piece[0];
        text_ += piece[1];
        break;
      }
      case 2: {
        // Comments and PIs are logged in their written form.
        const std::string comment = "<!-- note " + std::to_string(doc_.size()) + " -->";
        doc_ += comment;
        event(comment);
        break;
      }
      case 3: {
        const std::string pi = "<?pi data " + std::to_string(depth) + "?>";
        doc_ += pi;
        event(pi);
        break;
      }
      case 4:
        doc_ += "<![CDATA[x<y&z]\r\n]]>";
        // This event flushes the text before the section and the closing one flushes the section's
        // own, so the two stay separate entries.
        event("<![CDATA[");
        text_ += "x<y&z]\n";
        event("]]>");
        break;
      default: {
        const std::string name(kNames[pick(std::size(kNames))]);
        startElement(name, depth);
        for (size_t n = pick(6); n > 0; --n) content(depth + 1);
        endElement(name);
        break;
      }
    }
  }

  std::mt19937 random_;
  std::string doc_;
  std::string log_;
  // Expected text not yet in log_.
  std::string text_;
};

TEST(Streaming, GeneratedDocumentGivesItsEventsHoweverFed) {
  for (const unsigned seed : {7u, 8u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    DocumentBuilder builder(seed);
    builder.build(48 * 1024);
    const Outcome outcome = ostrel_test::parseAllWays(builder.doc());
    ASSERT_EQ(outcome.status, XML_STATUS_OK) << outcome;
    EXPECT_EQ(outcome.log, builder.log());
  }
}

}  // namespace
