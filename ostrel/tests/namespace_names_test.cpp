// Expanded names when the same names come back: under another binding of
// their prefix, with the default namespace declared and undeclared around
// them, nested inside themselves, more of them in one tag or open at once
// than a parser could keep at hand, and long names that differ only in the
// middle. Each document is also fed split in two.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ostrel.h"

namespace {

struct Log {
  std::string text;
};

void onStart(void* arg, const XML_Char* name, const XML_Char** atts) {
  std::string& log = static_cast<Log*>(arg)->text;
  log += std::string("start ") + name;
  for (int i = 0; atts[i]; i += 2) log += std::string(" ") + atts[i] + "=" + atts[i + 1];
  log += "\n";
}

void onEnd(void* arg, const XML_Char* name) {
  static_cast<Log*>(arg)->text += std::string("end ") + name + "\n";
}

struct Outcome {
  std::string log;
  XML_Error error = XML_ERROR_NONE;
  std::string at;  // line:column after a failure
};

// Parses doc with '|' as the separator, in two calls split after `split` bytes.
Outcome parse(const std::string& doc, size_t split) {
  Log log;
  XML_Parser parser = XML_ParserCreateNS(nullptr, '|');
  EXPECT_NE(parser, nullptr);
  if (!parser) return {};
  XML_SetUserData(parser, &log);
  XML_SetElementHandler(parser, onStart, onEnd);
  Outcome out;
  if (XML_Parse(parser, doc.data(), static_cast<int>(split), 0) != XML_STATUS_OK ||
      XML_Parse(parser, doc.data() + split, static_cast<int>(doc.size() - split), 1) !=
          XML_STATUS_OK) {
    out.error = XML_GetErrorCode(parser);
    out.at = std::to_string(XML_GetCurrentLineNumber(parser)) + ":" +
             std::to_string(XML_GetCurrentColumnNumber(parser));
  }
  XML_ParserFree(parser);
  out.log = std::move(log.text);
  return out;
}

// The outcome of doc whole, after checking that splits give the same: every
// split of a short document, a few of a long one.
Outcome parseEveryWay(const std::string& doc) {
  const Outcome whole = parse(doc, doc.size());
  const size_t step = doc.size() < 200 ? 1 : doc.size() / 7;
  for (size_t split = 0; split < doc.size(); split += step) {
    const Outcome part = parse(doc, split);
    EXPECT_EQ(part.log, whole.log) << "split at " << split;
    EXPECT_EQ(part.error, whole.error) << "split at " << split;
    EXPECT_EQ(part.at, whole.at) << "split at " << split;
  }
  return whole;
}

struct EventCase {
  const char* name;
  std::string doc;
  std::string events;
};

TEST(NamespaceNames, RepeatedNamesFollowTheirBindings) {
  std::vector<EventCase> cases = {
      {"an element nested in one of its name, its prefix bound anew, and after it",
       R"(<p:e xmlns:p="u1"><p:e xmlns:p="u2"/><p:e/></p:e>)",
       "start u1|e\nstart u2|e\nend u2|e\nstart u1|e\nend u1|e\nend u1|e\n"},
      {"the same open element names at three depths under three bindings",
       R"(<p:e xmlns:p="u1"><p:e xmlns:p="u2"><p:e xmlns:p="u3"/></p:e></p:e>)",
       "start u1|e\nstart u2|e\nstart u3|e\nend u3|e\nend u2|e\nend u1|e\n"},
      {"siblings binding one prefix to different namespaces, then the first again",
       R"(<r><p:e xmlns:p="u1" p:a="1"/><p:e xmlns:p="u2" p:a="2"/><p:e xmlns:p="u1" p:a="3"/></r>)",
       "start r\n"
       "start u1|e u1|a=1\nend u1|e\n"
       "start u2|e u2|a=2\nend u2|e\n"
       "start u1|e u1|a=3\nend u1|e\n"
       "end r\n"},
      {"a prefix bound again, inside its binding, to the same namespace and to another",
       R"(<r xmlns:p="u"><p:e p:a="1"/><s xmlns:p="u"><p:e p:a="2"/></s>)"
       R"(<p:e xmlns:p="v" p:a="3"/><s xmlns:p="u"><p:e p:a="4"/></s><p:e p:a="5"/></r>)",
       "start r\nstart u|e u|a=1\nend u|e\nstart s\nstart u|e u|a=2\nend u|e\nend s\n"
       "start v|e v|a=3\nend v|e\nstart s\nstart u|e u|a=4\nend u|e\nend s\n"
       "start u|e u|a=5\nend u|e\nend r\n"},
      {"siblings declaring the default namespace as one, another, the first, none",
       R"(<r><e xmlns="u"><f/></e><e xmlns="v"><f/></e><e xmlns="u"><f/></e><e xmlns=""><f/></e></r>)",
       "start r\nstart u|e\nstart u|f\nend u|f\nend u|e\nstart v|e\nstart v|f\nend v|f\nend v|e\n"
       "start u|e\nstart u|f\nend u|f\nend u|e\nstart e\nstart f\nend f\nend e\nend r\n"},
      {"plain and prefixed attribute names mixed in a tag met again",
       R"(<r xmlns:p="u"><e a="1" p:b="2" c="3"/><e a="4" p:b="5" c="6"/><e p:b="7" a="8"/></r>)",
       "start r\nstart e a=1 u|b=2 c=3\nend e\nstart e a=4 u|b=5 c=6\nend e\n"
       "start e u|b=7 a=8\nend e\nend r\n"},
      {"a name without prefix as the default namespace comes and goes",
       R"(<e><e xmlns="u"><e xmlns=""><e/></e><e/></e><e/></e>)",
       "start e\nstart u|e\nstart e\nstart e\nend e\nend e\nstart u|e\nend u|e\nend u|e\n"
       "start e\nend e\nend e\n"},
      {"one name as element and as attribute: only the element takes the default",
       R"(<a xmlns="u" a="1"><a a="2"/></a>)", "start u|a a=1\nstart u|a a=2\nend u|a\nend u|a\n"},
      {"an attribute name met again after its binding ended, under a new one",
       R"(<r><p:e xmlns:p="u" p:a="1"/><e xmlns:p="v" p:a="2"/></r>)",
       "start r\nstart u|e u|a=1\nend u|e\nstart e v|a=2\nend e\nend r\n"},
      {"long names that differ only in the middle, as elements and as attributes",
       R"(<r xmlns:p="u"><p:aaaaaaaaXbbbbbbbb p:aaaaaaaaYbbbbbbbb="1" p:aaaaaaaaXbbbbbbbb="2"/>)"
       R"(<p:aaaaaaaaYbbbbbbbb p:aaaaaaaaXbbbbbbbb="3"/><p:cccccccZdddddddd/>)"
       R"(<p:cccccccWdddddddd/></r>)",
       "start r\n"
       "start u|aaaaaaaaXbbbbbbbb u|aaaaaaaaYbbbbbbbb=1 u|aaaaaaaaXbbbbbbbb=2\n"
       "end u|aaaaaaaaXbbbbbbbb\n"
       "start u|aaaaaaaaYbbbbbbbb u|aaaaaaaaXbbbbbbbb=3\nend u|aaaaaaaaYbbbbbbbb\n"
       "start u|cccccccZdddddddd\nend u|cccccccZdddddddd\n"
       "start u|cccccccWdddddddd\nend u|cccccccWdddddddd\n"
       "end r\n"},
      {"short names of one length that differ anywhere",
       R"(<r xmlns:p="u" xmlns:q="v"><p:ab/><p:ba/><q:ab/><p:abc p:a="1" q:a="2"/><p:acb/>)"
       R"(<ab/><ba/><abc/><acb/></r>)",
       "start r\nstart u|ab\nend u|ab\nstart u|ba\nend u|ba\nstart v|ab\nend v|ab\n"
       "start u|abc u|a=1 v|a=2\nend u|abc\nstart u|acb\nend u|acb\n"
       "start ab\nend ab\nstart ba\nend ba\nstart abc\nend abc\nstart acb\nend acb\nend r\n"},
  };
  // A tag with more attributes of a prefix than a parser might keep at hand, twice.
  std::string tag = "<e", reported = "start e";
  for (char letter = 'a'; letter <= 'l'; ++letter) {
    tag += std::string(" p:") + letter + "=\"1\"";
    reported += std::string(" u|") + letter + "=1";
  }
  cases.push_back({"a tag of many prefixed attributes, repeated",
                   R"(<r xmlns:p="u">)" + tag + "/>" + tag + "/></r>",
                   "start r\n" + reported + "\nend e\n" + reported + "\nend e\nend r\n"});
  // Names expanded under a prefix that then goes out of scope while more
  // prefixes than a parser keeps come and go; then the same names again.
  std::string siblings, siblingEvents;
  for (int i = 0; i < 1500; ++i) {
    const std::string prefix = "p" + std::to_string(i);
    siblings += "<" + prefix + ":f xmlns:" + prefix + "=\"w\"/>";
    siblingEvents += "start w|f\nend w|f\n";
  }
  cases.push_back({"names met again after many other prefixes were bound and unbound",
                   R"(<r><e xmlns:q="u" q:a="1"/><q:g xmlns:q="u"/>)" + siblings +
                       R"(<e xmlns:q="u" q:a="2"/><q:g xmlns:q="u"/><e xmlns:q="v" q:a="3"/></r>)",
                   "start r\nstart e u|a=1\nend e\nstart u|g\nend u|g\n" + siblingEvents +
                       "start e u|a=2\nend e\nstart u|g\nend u|g\nstart e v|a=3\nend e\nend r\n"});
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = parseEveryWay(c.doc);
    EXPECT_EQ(out.error, XML_ERROR_NONE) << XML_ErrorString(out.error) << " at " << out.at;
    EXPECT_EQ(out.log, c.events);
  }
}

// A tag written again and again, as in a feed, is reported from what the
// tags of its names were reported as while nothing they depend on has
// changed: each case has it three times, then `between`, then three times
// again, with room after each tag for a parser to read ahead.
TEST(NamespaceNames, RepeatedTagsAfterWhatTheyDependOnChanged) {
  struct Case {
    const char* name;
    std::string tag;
    std::string element;     // its expanded name
    std::string attributes;  // as its start event gives them
    std::string between;
    std::string betweenEvents;
  };
  const std::string manyElements = [] {
    std::string names;
    for (int i = 0; i < 1500; ++i) names += "<p:n" + std::to_string(i) + "/>";
    return names;
  }();
  const std::string manyElementEvents = [] {
    std::string events;
    for (int i = 0; i < 1500; ++i) {
      const std::string name = "u|n" + std::to_string(i);
      events += "start " + name + "\nend " + name + "\n";
    }
    return events;
  }();
  // Other attribute names of its element, tag after tag; then tags of many
  // other elements, each twice.
  std::string otherAttributes, otherAttributeEvents;
  for (int i = 0; i < 10; ++i) {
    otherAttributes += R"(<p:e p:c="3" d="4"/>)" + std::string(60, ' ');
    otherAttributeEvents += "start u|e u|c=3 d=4\nend u|e\n";
  }
  std::string otherElements, otherElementEvents;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i);
    for (int twice = 0; twice < 2; ++twice) {
      otherElements += "<p:" + name + R"( p:a="1" b="2"/>)" + std::string(60, ' ');
      otherElementEvents += "start u|" + name + " u|a=1 b=2\nend u|" + name + "\n";
    }
  }
  const std::vector<Case> cases = {
      {"other attribute names of the same count on its element", R"(<p:e p:a="1" b="2"/>)", "u|e",
       " u|a=1 b=2", otherAttributes, otherAttributeEvents},
      {"the same attribute names on many other elements", R"(<p:e p:a="1" b="2"/>)", "u|e",
       " u|a=1 b=2", otherElements, otherElementEvents},
      {"its attribute name reported under another binding of its prefix", R"(<p:e p:a="1" b="2"/>)",
       "u|e", " u|a=1 b=2", R"(<s xmlns:p="v"><x p:a="3" c="4"/></s>)",
       "start s\nstart x v|a=3 c=4\nend x\nend s\n"},
      {"its element name reported under another binding of its prefix", R"(<p:e p:a="1" b="2"/>)",
       "u|e", " u|a=1 b=2", R"(<s xmlns:p="v"><p:e/></s>)", "start s\nstart v|e\nend v|e\nend s\n"},
      {"its element name without prefix under a default namespace, then none",
       R"(<e p:a="1" b="2"/>)", "e", " u|a=1 b=2", R"(<s xmlns="v"><e/><t xmlns=""><e/></t></s>)",
       "start v|s\nstart v|e\nend v|e\nstart t\nstart e\nend e\nend t\nend v|s\n"},
      {"plain attribute names, its element name under another binding", R"(<p:e a="1" b="2"/>)",
       "u|e", " a=1 b=2", R"(<s xmlns:p="v"><p:e a="3"/></s>)",
       "start s\nstart v|e a=3\nend v|e\nend s\n"},
      {"many other element names met", R"(<p:e p:a="1" b="2"/>)", "u|e", " u|a=1 b=2", manyElements,
       manyElementEvents},
  };
  const std::string room(60, ' ');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string doc = R"(<r xmlns:p="u">)", events = "start r\n";
    for (int half = 0; half < 2; ++half) {
      for (int i = 0; i < 3; ++i) {
        doc += c.tag + room;
        events += "start " + c.element + c.attributes + "\nend " + c.element + "\n";
      }
      if (half == 0) {
        doc += c.between + room;
        events += c.betweenEvents;
      }
    }
    doc += "</r>";
    events += "end r\n";
    const Outcome out = parseEveryWay(doc);
    EXPECT_EQ(out.error, XML_ERROR_NONE) << XML_ErrorString(out.error) << " at " << out.at;
    EXPECT_EQ(out.log, events);
  }
}

// A tag of plain names that takes a prefixed name from its defaults, after
// tags of another element that were reported alike.
TEST(NamespaceNames, DefaultedPrefixedNameAfterRepeatedTags) {
  const std::string room(60, ' ');
  std::string doc = R"(<!DOCTYPE r [<!ATTLIST d p:z CDATA "9">]><r xmlns:p="u">)";
  std::string events = "start r\n";
  for (int i = 0; i < 3; ++i) {
    doc += R"(<p:e p:a="1" b="2"/>)" + room + R"(<d c="3"/>)" + room;
    events += "start u|e u|a=1 b=2\nend u|e\nstart d c=3 u|z=9\nend d\n";
  }
  doc += "</r>";
  events += "end r\n";
  const Outcome out = parseEveryWay(doc);
  EXPECT_EQ(out.error, XML_ERROR_NONE) << XML_ErrorString(out.error) << " at " << out.at;
  EXPECT_EQ(out.log, events);
}

// More distinct names than any cache of them holds: in one tag, and open at
// once, with a rebinding half way down.
TEST(NamespaceNames, ManyDistinctNamesAtOnce) {
  constexpr int kNames = 600;
  std::string doc = R"(<r xmlns:p="u">)";
  std::string events = "start r";
  doc += "<e";
  std::string tag = "start e";
  for (int i = 0; i < kNames; ++i) {
    const std::string n = std::to_string(i);
    doc += " p:a" + n + "=\"" + n + "\"";
    tag += " u|a" + n + "=" + n;
  }
  doc += "/>";
  events += "\n" + tag + "\nend e\n";
  std::string closing;
  for (int i = 0; i < kNames; ++i) {
    const std::string n = std::to_string(i);
    const bool rebinds = i == kNames / 2;
    const std::string uri = i < kNames / 2 ? "u" : "w";
    doc += "<p:e" + n + (rebinds ? R"( xmlns:p="w")" : "") + ">";
    events += "start " + uri + "|e" + n + "\n";
    closing = "</p:e" + n + ">" + closing;
  }
  doc += closing + "</r>";
  for (int i = kNames; i-- > 0;) {
    events += "end " + std::string(i < kNames / 2 ? "u" : "w") + "|e" + std::to_string(i) + "\n";
  }
  events += "end r\n";
  const Outcome out = parseEveryWay(doc);
  EXPECT_EQ(out.error, XML_ERROR_NONE) << XML_ErrorString(out.error) << " at " << out.at;
  EXPECT_EQ(out.log, events);
}

// Attributes of one expanded name among many others: the attribute blamed
// is the earliest that repeats an expanded name before it.
TEST(NamespaceNames, DuplicateExpandedNameAmongMany) {
  struct Case {
    std::map<int, std::string> replaced;  // attribute i is p:a<i> unless replaced here
    int culprit;                          // -1: no two share an expanded name
  };
  constexpr int kAttributes = 40;
  const std::vector<Case> cases = {
      {{}, -1},
      {{{39, "q:a0"}}, 39},
      {{{6, "q:a5"}}, 6},
      {{{12, "q:a30"}}, 30},
      {{{25, "q:a2"}, {12, "q:a3"}}, 12},
  };
  for (const Case& c : cases) {
    std::string doc = R"(<e xmlns:p="u" xmlns:q="u")";
    std::vector<size_t> columns;  // of each attribute, counted from 1
    for (int i = 0; i < kAttributes; ++i) {
      doc += " ";
      columns.push_back(doc.size() + 1);
      const auto replaced = c.replaced.find(i);
      doc +=
          (replaced != c.replaced.end() ? replaced->second : "p:a" + std::to_string(i)) + "=\"x\"";
    }
    doc += "/>";
    SCOPED_TRACE(doc);
    const Outcome out = parseEveryWay(doc);
    if (c.culprit < 0) {
      EXPECT_EQ(out.error, XML_ERROR_NONE) << XML_ErrorString(out.error);
    } else {
      EXPECT_EQ(out.error, XML_ERROR_DUPLICATE_EXPANDED_ATTRIBUTE) << XML_ErrorString(out.error);
      EXPECT_EQ(out.at, "1:" + std::to_string(columns[c.culprit]));
    }
  }
}

void onNamespaceStart(void* arg, const XML_Char* prefix, const XML_Char* uri) {
  static_cast<Log*>(arg)->text +=
      std::string("ns ") + (prefix ? prefix : "") + "=" + (uri ? uri : "") + "\n";
}

void onNamespaceEnd(void* arg, const XML_Char* prefix) {
  static_cast<Log*>(arg)->text += std::string("end ns ") + (prefix ? prefix : "") + "\n";
}

// The events of doc, parsed whole with '|' as the separator and a handler
// of namespace declarations; doc must be well-formed.
std::string eventsWithDeclarations(const std::string& doc) {
  Log log;
  XML_Parser parser = XML_ParserCreateNS(nullptr, '|');
  EXPECT_NE(parser, nullptr);
  if (!parser) return {};
  XML_SetUserData(parser, &log);
  XML_SetElementHandler(parser, onStart, onEnd);
  XML_SetNamespaceDeclHandler(parser, onNamespaceStart, onNamespaceEnd);
  EXPECT_EQ(XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1), XML_STATUS_OK);
  XML_ParserFree(parser);
  return log.text;
}

}  // namespace

// Tags that declare again what they declared before report their
// declarations each time, in order, around the element's events.
TEST(NamespaceNames, RepeatedDeclarationsAreReported) {
  const std::string doc =
      R"(<r><e xmlns:p="u" xmlns="d" p:a="1"/><e xmlns:p="u" xmlns="d" p:a="2"><f/></e>)"
      R"(<e xmlns:p="v" xmlns="" p:a="3"/></r>)";
  EXPECT_EQ(eventsWithDeclarations(doc),
            "start r\n"
            "ns p=u\nns =d\nstart d|e u|a=1\nend d|e\nend ns \nend ns p\n"
            "ns p=u\nns =d\nstart d|e u|a=2\nstart d|f\nend d|f\nend d|e\nend ns \nend ns p\n"
            "ns p=v\nns =\nstart e v|a=3\nend e\nend ns \nend ns p\n"
            "end r\n");
}

// A declaration whose URI extends the one that its attribute name bound
// last, or is cut short of it, binds its own URI: in a tag read anew and in
// one that repeats the tag before.
TEST(NamespaceNames, DeclarationsOfLongerAndShorterUrisBindTheirOwn) {
  const std::string room(60, ' ');
  std::string doc = "<r>" + room, events = "start r\n";
  for (const std::string uri : {"urn:x", "urn:x", "urn:xy", "urn:xy", "urn:x", "urn:", "urn:"}) {
    doc += R"(<e xmlns:p=")" + uri + R"(" p:a="1"/>)" + room;
    events += "ns p=" + uri + "\nstart e " + uri + "|a=1\nend e\nend ns p\n";
  }
  doc += "</r>";
  events += "end r\n";
  EXPECT_EQ(eventsWithDeclarations(doc), events);
}

// Repeated tags that declare nothing, between repeated tags that declare, or
// right after one, report no declarations; the declaring ones report theirs
// each time. Each tag is followed by room enough to be read as its earlier
// ones were.
TEST(NamespaceNames, RepeatedTagsBetweenDeclaringOnesReportNoDeclarations) {
  const std::string room(60, ' ');
  const std::string plain = R"(<e p:a="1" b="2"/>)" + room;
  const std::string plainEvents = "start e u|a=1 b=2\nend e\n";
  const std::string declaring = R"(<d xmlns:q="w" q:c="3">)" + room;
  const std::string declaringEvents = "ns q=w\nstart d w|c=3\n";
  std::string doc = R"(<r xmlns:p="u">)" + room, events = "ns p=u\nstart r\n";
  for (int i = 0; i < 4; ++i) {
    doc += plain + declaring + plain + "</d>" + room + plain;
    events += plainEvents + declaringEvents + plainEvents + "end d\nend ns q\n" + plainEvents;
  }
  doc += "</r>";
  events += "end r\nend ns p\n";
  EXPECT_EQ(eventsWithDeclarations(doc), events);
}

// A tag met again is read from what its names gave before. Attribute names
// with a prefix must still be told from plain ones at every length, and a
// repeated tag whose known names now share an expanded name, or that has a
// name it has not had before, must be read as a new one.
TEST(NamespaceNames, RepeatedTagsWithAttributeNamesOfEveryLength) {
  struct Case {
    const char* name;
    std::string doc;
    std::string events;
    XML_Error error;
    std::string culprit;  // on error: the last occurrence in doc is where it is reported
  };
  const std::string bindings = R"( xmlns:p="u" xmlns:pqrstu="v" xmlns:pqrstuvwxyzabc="w")";
  const std::string names =
      R"( p:b="1" p:bcde="2" pqrstu:b="3" p:bcdefghijklmn="4" pqrstuvwxyzabc:b="5")"
      R"( pqrstuvwxyzabc:bc="6" b="7" bcd="8" bcdefgh="9" bcdefghijklmnop="10")"
      R"( bcdefghijklmnopq="11" bcdefghijklmnopqr="12")";
  const std::string expanded =
      " u|b=1 u|bcde=2 v|b=3 u|bcdefghijklmn=4 w|b=5 w|bc=6 b=7 bcd=8 bcdefgh=9"
      " bcdefghijklmnop=10 bcdefghijklmnopq=11 bcdefghijklmnopqr=12";
  const std::vector<Case> cases = {
      {"names of 1 to 17 bytes, with and without a prefix",
       "<r" + bindings + "><e/><e" + names + "/><e" + names + "/></r>",
       "start r\nstart e\nend e\nstart e" + expanded + "\nend e\nstart e" + expanded +
           "\nend e\nend r\n",
       XML_ERROR_NONE, ""},
      {"two known names that come to share an expanded name",
       R"(<r xmlns:p="u" xmlns:q="u"><e p:a="1"/><e q:a="2"/><e p:a="3" q:a="4"/></r>)",
       "start r\nstart e u|a=1\nend e\nstart e u|a=2\nend e\n",
       XML_ERROR_DUPLICATE_EXPANDED_ATTRIBUTE, "q:a"},
      {"a default namespace declared on a repeated element",
       R"(<r><e a="1"/><e xmlns="u" a="2"/><e a="3"/></r>)",
       "start r\nstart e a=1\nend e\nstart u|e a=2\nend u|e\nstart e a=3\nend e\nend r\n",
       XML_ERROR_NONE, ""},
      {"a declaration and a prefixed name given as defaults of a repeated element",
       R"(<!DOCTYPE r [<!ATTLIST e xmlns:p CDATA #FIXED "u" p:a CDATA "d">]><r><e/><e b="1"/></r>)",
       "start r\nstart e u|a=d\nend e\nstart e b=1 u|a=d\nend e\nend r\n", XML_ERROR_NONE, ""},
      {"siblings declaring the same namespaces again, then others of the same length",
       R"(<r><e xmlns="u" xmlns:p="w" p:a="1"><f/></e><e xmlns="u" xmlns:p="w" p:a="2"><f/></e>)"
       R"(<e xmlns="v" xmlns:p="x" p:a="3"><f/></e><e xmlns="" p:a="4" xmlns:p="w"><f/></e></r>)",
       "start r\nstart u|e w|a=1\nstart u|f\nend u|f\nend u|e\n"
       "start u|e w|a=2\nstart u|f\nend u|f\nend u|e\n"
       "start v|e x|a=3\nstart v|f\nend v|f\nend v|e\n"
       "start e w|a=4\nstart f\nend f\nend e\nend r\n",
       XML_ERROR_NONE, ""},
      {"an unbound prefix on a repeated element", R"(<r><e a="1"/><e a="1" q:a="2"/></r>)",
       "start r\nstart e a=1\nend e\n", XML_ERROR_UNBOUND_PREFIX, "q:a"},
      {"a name that is no QName on a repeated element", R"(<r><e a="1"/><e abcde:="1"/></r>)",
       "start r\nstart e a=1\nend e\n", XML_ERROR_BAD_QNAME, "abcde:"},
      {"a declaration met before that now binds its prefix to no namespace",
       R"(<r><e xmlns:p="u"/><e xmlns:p=""/></r>)", "start r\nstart e\nend e\n",
       XML_ERROR_EMPTY_PREFIX_BINDING, "xmlns:p"},
      {"a declaration of xml met before, now of another namespace",
       R"(<r><e xmlns:xml="http://www.w3.org/XML/1998/namespace"/><e xmlns:xml="u"/></r>)",
       "start r\nstart e\nend e\n", XML_ERROR_RESERVED_PREFIX_XML, "xmlns:xml"},
      {"a default namespace declared before, now as a reserved one",
       R"(<r><e xmlns="u"/><e xmlns="http://www.w3.org/2000/xmlns/"/></r>)",
       "start r\nstart u|e\nend u|e\n", XML_ERROR_RESERVED_NAMESPACE_URI, "xmlns=\"h"},
      {"declarations met before, with known names that come to share an expanded name",
       R"(<r><e xmlns:p="u" xmlns:q="u" p:a="1"/><e xmlns:p="u" xmlns:q="u" q:a="2"/>)"
       R"(<e xmlns:p="u" xmlns:q="u" p:a="3" q:a="4"/></r>)",
       "start r\nstart e u|a=1\nend e\nstart e u|a=2\nend e\n",
       XML_ERROR_DUPLICATE_EXPANDED_ATTRIBUTE, "q:a"},
      {"a prefix used before its declaration in the tag, bound anew, then unbound",
       R"(<r><p:e p:a="1" xmlns:p="u"/><p:e p:a="2" xmlns:p="v"/><p:e p:a="3"/></r>)",
       "start r\nstart u|e u|a=1\nend u|e\nstart v|e v|a=2\nend v|e\n", XML_ERROR_UNBOUND_PREFIX,
       "p:e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = parseEveryWay(c.doc);
    EXPECT_EQ(out.error, c.error) << XML_ErrorString(out.error) << " at " << out.at;
    EXPECT_EQ(out.log, c.events);
    if (c.error != XML_ERROR_NONE) {
      EXPECT_EQ(out.at, "1:" + std::to_string(c.doc.rfind(c.culprit) + 1));
    }
  }
}
