// Namespace processing through the C API: expanded names, namespace
// declaration events and their order, attribute counts after the xmlns
// attributes are removed, DTD defaults that declare namespaces, bindings seen
// by external entities, and every namespace constraint with its position.
// Every document is also fed split in two at each byte offset.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel.h"

namespace {

// The separators every case runs with.
constexpr char kSeparators[] = {'\x01', '|'};
// Expected logs write the separator as ^.
constexpr char kSeparatorMark = '^';

// One Recorder serves a whole parse() call. The parser of the document and the parsers that
// onExternalEntity creates write to the same log, so the log shows their events in the order they
// happened.
struct Recorder {
  std::string log;
  std::map<std::string, std::string> entities;  // system identifier -> text
};

// Handlers get the parser itself (XML_UseParserAsHandlerArg), so that they
// can ask it for attribute counts; the recorder is its user data.
Recorder& recorderOf(void* handlerArg) {
  // Two steps lead to the recorder: the handler argument is the parser, and the parser's user data
  // is the Recorder. The casts are unchecked, so a test using these handlers must call both
  // XML_SetUserData with a Recorder and XML_UseParserAsHandlerArg before it parses.
  return *static_cast<Recorder*>(XML_GetUserData(static_cast<XML_Parser>(handlerArg)));
}

void onStartNamespace(void* arg, const XML_Char* prefix, const XML_Char* uri) {
  // A null prefix stands for the default namespace and a null URI for its undeclaration. Both need
  // a replacement, since a std::string must not be built from a null pointer. The marks start with
  // #, which no XML name can, so they can't be mistaken for a prefix. For example, xmlns="" is
  // logged as "startns #default=#none".
  recorderOf(arg).log +=
      std::string("startns ") + (prefix ? prefix : "#default") + "=" + (uri ? uri : "#none") + "\n";
}

void onEndNamespace(void* arg, const XML_Char* prefix) {
  recorderOf(arg).log += std::string("endns ") + (prefix ? prefix : "#default") + "\n";
}

// "start NAME a=v ...", then the specified count when it differs from the
// number of entries and the ID index when there is one.
void onStart(void* arg, const XML_Char* name, const XML_Char** atts) {
  const auto parser = static_cast<XML_Parser>(arg);
  std::string& log = recorderOf(arg).log;
  log += std::string("start ") + name;
  // Counts array slots, not attributes: a name and its value take two, and a null name ends the
  // array. XML_GetSpecifiedAttributeCount counts the same way, so the two can be compared
  // directly.
  int entries = 0;
  for (; atts[entries]; entries += 2) {
    log += std::string(" ") + atts[entries] + "=" + atts[entries + 1];
  }
  // The counts differ only when a DTD default added attributes, so logs of documents without a DTD
  // stay short. With two attributes in the tag and two from defaults, entries is 8 and the log
  // gets " specified=4".
  if (const int specified = XML_GetSpecifiedAttributeCount(parser); specified != entries) {
    log += " specified=" + std::to_string(specified);
  }
  // The index is that of the ID attribute's name among the slots, so it is even, and 0 is a real
  // answer: only a negative value means that there is no ID. An ID that is the second attribute
  // gives " id=2".
  if (const int id = XML_GetIdAttributeIndex(parser); id >= 0) log += " id=" + std::to_string(id);
  log += "\n";
}

void onEnd(void* arg, const XML_Char* name) {
  recorderOf(arg).log += std::string("end ") + name + "\n";
}

// Must be called while the parser still exists. Lines and columns both count from 1, as the cases
// show: in "<p:a/>" the name after the "<" is at 1:2.
std::string position(XML_Parser parser) {
  return std::to_string(XML_GetCurrentLineNumber(parser)) + ":" +
         std::to_string(XML_GetCurrentColumnNumber(parser));
}

// Feeds the entity's text to a child parser. Returning 0 makes the outer parse fail with
// XML_ERROR_EXTERNAL_ENTITY_HANDLING, whatever went wrong inside. The first parameter is already
// the parser, so its user data is read directly and not through recorderOf.
int onExternalEntity(XML_Parser parser, const XML_Char* context, const XML_Char* /*base*/,
                     const XML_Char* systemId, const XML_Char* /*publicId*/) {
  Recorder& recorder = *static_cast<Recorder*>(XML_GetUserData(parser));
  // The system identifier is looked up just as the handler gets it, with the base ignored, so a
  // case must use the same text in its DTD and as the key of its entities map. An identifier that
  // is not in the map fails the parse.
  const auto it = recorder.entities.find(systemId);
  if (it == recorder.entities.end()) return 0;
  // The context carries the namespace bindings in scope at the reference, which is how the entity
  // can use prefixes it doesn't declare. No handlers are set here, because the child takes them
  // and the user data from its parent; the expected logs rely on this.
  XML_Parser entityParser = XML_ExternalEntityParserCreate(parser, context, nullptr);
  if (!entityParser) return 0;
  const std::string& text = it->second;
  // The entity is parsed in one final call wherever the outer document is split, so the splits
  // test only how the outer parser resumes.
  const bool ok =
      XML_Parse(entityParser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  // The outer parser reports only that an entity failed, so the child's own error code and
  // position are kept in the log. They have to be read before the child is freed below.
  if (!ok) {
    recorder.log += std::string("entity error: ") +
                    XML_ErrorString(XML_GetErrorCode(entityParser)) + " at " +
                    position(entityParser) + "\n";
  }
  XML_ParserFree(entityParser);
  return ok ? 1 : 0;
}

// On success the position stays empty and the error is XML_ERROR_NONE, so two outcomes can be
// compared field by field whether or not they failed.
struct Outcome {
  std::string log;
  XML_Error error = XML_ERROR_NONE;
  std::string at;  // line:column after a failure
};

// Parses doc in two calls, the first with its first `split` bytes.
Outcome parse(const std::string& doc, char separator, size_t split,
              const std::map<std::string, std::string>& entities = {}) {
  Recorder recorder;
  recorder.entities = entities;
  XML_Parser parser = XML_ParserCreateNS(nullptr, separator);
  EXPECT_NE(parser, nullptr);
  // EXPECT_NE records the failure but goes on, so this return keeps a null parser from being used.
  // ASSERT_NE can't replace the pair, since it works only in functions that return void.
  if (!parser) return {};
  XML_SetUserData(parser, &recorder);
  // From here the element and namespace handlers receive the parser in place of the recorder, as
  // recorderOf expects.
  XML_UseParserAsHandlerArg(parser);
  XML_SetElementHandler(parser, onStart, onEnd);
  XML_SetNamespaceDeclHandler(parser, onStartNamespace, onEndNamespace);
  XML_SetExternalEntityRefHandler(parser, onExternalEntity);
  Outcome out;
  // The first call is never marked final, even when it holds the whole document: with split equal
  // to doc.size() the second call passes zero bytes and just ends the input. With split 0 the
  // first call is the empty one. If the first call fails, the || skips the second, so the error
  // and position read below belong to the call that failed.
  if (XML_Parse(parser, doc.data(), static_cast<int>(split), 0) != XML_STATUS_OK ||
      XML_Parse(parser, doc.data() + split, static_cast<int>(doc.size() - split), 1) !=
          XML_STATUS_OK) {
    out.error = XML_GetErrorCode(parser);
    out.at = position(parser);
  }
  // The error code and position are taken before this line because they live in the parser. The
  // log lives in the recorder and can be moved out afterwards.
  XML_ParserFree(parser);
  out.log = std::move(recorder.log);
  return out;
}

// Works on its own copy, so one expected text serves both separators: "urn:d^a" becomes "urn:d|a"
// for the second. Each ^ is replaced, so an expected log can't use that character for anything
// else.
std::string withSeparator(std::string s, char separator) {
  for (char& c : s) {
    if (c == kSeparatorMark) c = separator;
  }
  return s;
}

// Parses doc whole with each separator, checks it with `check`, then checks
// that every split in two gives the same outcome.
template <typename Check>
void forEverySplit(const std::string& doc, const std::map<std::string, std::string>& entities,
                   Check check) {
  for (const char separator : kSeparators) {
    // The cast prints the separator as a number, since the character \x01 would be invisible in a
    // failure message. The other one, '|', shows as 124.
    SCOPED_TRACE(testing::Message() << "separator " << static_cast<int>(separator));
    const Outcome whole = parse(doc, separator, doc.size(), entities);
    // Only the whole parse is checked against the expected result, and the splits below are
    // compared with the whole parse. A wrong expectation is therefore reported once per separator
    // and not once per offset.
    check(whole, separator);
    for (size_t split = 0; split < doc.size(); ++split) {
      const Outcome part = parse(doc, separator, split, entities);
      // ASSERT leaves this function at the first split that differs, which avoids a message for
      // each later offset and also skips the remaining separator. The caller's loop still goes on
      // to its next case.
      ASSERT_EQ(part.log, whole.log) << "split at " << split;
      ASSERT_EQ(part.error, whole.error) << "split at " << split;
      ASSERT_EQ(part.at, whole.at) << "split at " << split;
    }
  }
}

// The tags of a document, each followed by white space enough that the
// parser reads the next one as in a long document, without a test of the
// input's end, and so follows the tags before it that it resembles.
std::string spacedTags(const std::vector<std::string>& tags) {
  std::string doc;
  // The last tag gets the spaces too. That is allowed even after the root's end tag, and no
  // handler for character data is set, so the spaces never show up in the expected events.
  for (const std::string& tag : tags) doc += tag + std::string(60, ' ');
  return doc;
}

// The events are written with ^ as the separator. The entities default to an empty map, so a case
// without external entities can leave out the fourth value.
struct EventCase {
  const char* name;
  std::string doc;
  std::string events;
  std::map<std::string, std::string> entities = {};
};

// For well-formed documents only, since each case must end without an error. The error text and
// position are printed on failure because the log alone would just stop short.
void expectEvents(const std::vector<EventCase>& cases) {
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    forEverySplit(c.doc, c.entities, [&](const Outcome& whole, char separator) {
      EXPECT_EQ(whole.error, XML_ERROR_NONE) << XML_ErrorString(whole.error) << " at " << whole.at;
      EXPECT_EQ(whole.log, withSeparator(c.events, separator));
    });
  }
}

// Declarations are reported in the order of the tag, before the start event, and ended in reverse
// order after the end event. In the first case the default comes before p, so "endns p" comes
// before "endns #default". Its attribute x has no prefix and is logged as plain "x", though its
// element is expanded to urn:d^a.
TEST(Namespaces, ExpandsNamesAndScopesBindings) {
  // Many cases repeat a tag with the same names while a binding changes around it, because a
  // parser that reused its earlier result would then report the old URI. For example, p:a on e is
  // urn:1^a in r, urn:2^a inside the s that binds p again, and urn:1^a once more after s ends.
  // Cases built with spacedTags put the same question to tags with room after them.
  expectEvents({
      {"default and prefixed; declarations start before and end after their element",
       R"(<a xmlns="urn:d" xmlns:p="urn:p" x="1" p:y="2"><p:b/><c xmlns=""><d/></c></a>)",
       "startns #default=urn:d\n"
       "startns p=urn:p\n"
       "start urn:d^a x=1 urn:p^y=2\n"
       "start urn:p^b\n"
       "end urn:p^b\n"
       "startns #default=#none\n"
       "start c\n"
       "start d\n"
       "end d\n"
       "end c\n"
       "endns #default\n"
       "end urn:d^a\n"
       "endns p\n"
       "endns #default\n"},
      {"nested redeclaration hides the outer binding until its element ends",
       R"(<p:a xmlns:p="urn:1"><p:b xmlns:p="urn:2" p:x="i"/><p:c p:x="o"/></p:a>)",
       "startns p=urn:1\n"
       "start urn:1^a\n"
       "startns p=urn:2\n"
       "start urn:2^b urn:2^x=i\n"
       "end urn:2^b\n"
       "endns p\n"
       "start urn:1^c urn:1^x=o\n"
       "end urn:1^c\n"
       "end urn:1^a\n"
       "endns p\n"},
      {"an element inside others of its name, under its prefix bound again and as before",
       R"(<p:a xmlns:p="urn:1"><p:a xmlns:p="urn:2"><p:a/></p:a><p:a/></p:a>)",
       "startns p=urn:1\n"
       "start urn:1^a\n"
       "startns p=urn:2\n"
       "start urn:2^a\n"
       "start urn:2^a\n"
       "end urn:2^a\n"
       "end urn:2^a\n"
       "endns p\n"
       "start urn:1^a\n"
       "end urn:1^a\n"
       "end urn:1^a\n"
       "endns p\n"},
      {"a tag met again and again follows the bindings of its prefixes",
       R"(<r xmlns:p="urn:1" xmlns:q="urn:q"><e p:a="1" q:b="2"/><e p:a="3" q:b="4"/>)"
       R"(<e p:a="5" q:b="6"/><s xmlns:p="urn:2"><e p:a="7" q:b="8"/></s><e p:a="9" q:b="0"/></r>)",
       "startns p=urn:1\n"
       "startns q=urn:q\n"
       "start r\n"
       "start e urn:1^a=1 urn:q^b=2\n"
       "end e\n"
       "start e urn:1^a=3 urn:q^b=4\n"
       "end e\n"
       "start e urn:1^a=5 urn:q^b=6\n"
       "end e\n"
       "startns p=urn:2\n"
       "start s\n"
       "start e urn:2^a=7 urn:q^b=8\n"
       "end e\n"
       "end s\n"
       "endns p\n"
       "start e urn:1^a=9 urn:q^b=0\n"
       "end e\n"
       "end r\n"
       "endns q\n"
       "endns p\n"},
      {"a tag met again under the bindings it was met under, after its attribute name was "
       "reported under others in between",
       R"(<r xmlns:p="urn:1"><e p:a="1"/><e p:a="2"/><s xmlns:p="urn:2"><f p:a="3"/></s>)"
       R"(<e p:a="4"/></r>)",
       "startns p=urn:1\n"
       "start r\n"
       "start e urn:1^a=1\n"
       "end e\n"
       "start e urn:1^a=2\n"
       "end e\n"
       "startns p=urn:2\n"
       "start s\n"
       "start f urn:2^a=3\n"
       "end f\n"
       "end s\n"
       "endns p\n"
       "start e urn:1^a=4\n"
       "end e\n"
       "end r\n"
       "endns p\n"},
      {"elements that declare a prefix again, to another URI and to the one it had before",
       R"(<r><s xmlns:p="urn:1"><e p:a="1" b="2"/><e p:a="3" b="4"/></s>)"
       R"(<s xmlns:p="urn:2"><e p:a="5" b="6"/></s>)"
       R"(<s xmlns:p="urn:1"><e p:a="7" b="8"/><t xmlns:p="urn:1"><e p:a="9" b="0"/></t></s></r>)",
       "start r\n"
       "startns p=urn:1\n"
       "start s\n"
       "start e urn:1^a=1 b=2\n"
       "end e\n"
       "start e urn:1^a=3 b=4\n"
       "end e\n"
       "end s\n"
       "endns p\n"
       "startns p=urn:2\n"
       "start s\n"
       "start e urn:2^a=5 b=6\n"
       "end e\n"
       "end s\n"
       "endns p\n"
       "startns p=urn:1\n"
       "start s\n"
       "start e urn:1^a=7 b=8\n"
       "end e\n"
       "startns p=urn:1\n"
       "start t\n"
       "start e urn:1^a=9 b=0\n"
       "end e\n"
       "end t\n"
       "endns p\n"
       "end s\n"
       "endns p\n"
       "end r\n"},
      {"tags that repeat the names of the one before, declarations and prefixes among them",
       R"(<r xmlns:p="urn:p"><e xmlns="urn:1" p:a="1" b="2"/><e xmlns="urn:1" p:a="3" b="4"/>)"
       R"(<e xmlns="urn:2" p:a="5" b="6"/></r>)",
       "startns p=urn:p\n"
       "start r\n"
       "startns #default=urn:1\n"
       "start urn:1^e urn:p^a=1 b=2\n"
       "end urn:1^e\n"
       "endns #default\n"
       "startns #default=urn:1\n"
       "start urn:1^e urn:p^a=3 b=4\n"
       "end urn:1^e\n"
       "endns #default\n"
       "startns #default=urn:2\n"
       "start urn:2^e urn:p^a=5 b=6\n"
       "end urn:2^e\n"
       "endns #default\n"
       "end r\n"
       "endns p\n"},
      {"a tag that declares as the one before it, after its declaration bound another URI",
       spacedTags({"<r>", R"(<e xmlns:q="urn:1" q:a="1"/>)", R"(<e xmlns:q="urn:1" q:a="2"/>)",
                   R"(<f xmlns:q="urn:2"/>)", R"(<e xmlns:q="urn:2" q:a="3"/>)",
                   R"(<e xmlns:q="urn:2" q:a="4"/>)", "</r>"}),
       "start r\n"
       "startns q=urn:1\n"
       "start e urn:1^a=1\n"
       "end e\n"
       "endns q\n"
       "startns q=urn:1\n"
       "start e urn:1^a=2\n"
       "end e\n"
       "endns q\n"
       "startns q=urn:2\n"
       "start f\n"
       "end f\n"
       "endns q\n"
       "startns q=urn:2\n"
       "start e urn:2^a=3\n"
       "end e\n"
       "endns q\n"
       "startns q=urn:2\n"
       "start e urn:2^a=4\n"
       "end e\n"
       "endns q\n"
       "end r\n"},
      {"a tag that declares the default namespace as the one before it, after its element "
       "name was reported without one",
       spacedTags({R"(<r xmlns:p="urn:p">)", R"(<e xmlns="urn:1" p:a="1"/>)",
                   R"(<e xmlns="urn:1" p:a="2"/>)", "<e/>", R"(<e xmlns="urn:1" p:a="3"/>)",
                   "</r>"}),
       "startns p=urn:p\n"
       "start r\n"
       "startns #default=urn:1\n"
       "start urn:1^e urn:p^a=1\n"
       "end urn:1^e\n"
       "endns #default\n"
       "startns #default=urn:1\n"
       "start urn:1^e urn:p^a=2\n"
       "end urn:1^e\n"
       "endns #default\n"
       "start e\n"
       "end e\n"
       "startns #default=urn:1\n"
       "start urn:1^e urn:p^a=3\n"
       "end urn:1^e\n"
       "endns #default\n"
       "end r\n"
       "endns p\n"},
      {"tags that declare prefixes to one URI, as the tag before them",
       spacedTags({"<r>", R"(<t xmlns:c="urn:1" xmlns:e="urn:1" c:a="1" e:b="2"/>)",
                   R"(<t xmlns:c="urn:1" xmlns:e="urn:1" c:a="3" e:b="4"/>)",
                   R"(<t xmlns:c="urn:1" xmlns:e="urn:1" c:a="5" e:b="6"/>)", "</r>"}),
       "start r\n"
       "startns c=urn:1\n"
       "startns e=urn:1\n"
       "start t urn:1^a=1 urn:1^b=2\n"
       "end t\n"
       "endns e\n"
       "endns c\n"
       "startns c=urn:1\n"
       "startns e=urn:1\n"
       "start t urn:1^a=3 urn:1^b=4\n"
       "end t\n"
       "endns e\n"
       "endns c\n"
       "startns c=urn:1\n"
       "startns e=urn:1\n"
       "start t urn:1^a=5 urn:1^b=6\n"
       "end t\n"
       "endns e\n"
       "endns c\n"
       "end r\n"},
      {"a binding declared after its use in the same tag applies to the tag",
       R"(<p:a p:x="1" xmlns:p="urn:p"/>)",
       "startns p=urn:p\n"
       "start urn:p^a urn:p^x=1\n"
       "end urn:p^a\n"
       "endns p\n"},
      {"unprefixed attributes stay unqualified; xml is bound and may be declared to its URI",
       R"(<a xmlns="urn:d" b="1" xml:lang="en">)"
       R"(<c xmlns:xml="http://www.w3.org/XML/1998/namespace" xml:space="preserve"/></a>)",
       "startns #default=urn:d\n"
       "start urn:d^a b=1 http://www.w3.org/XML/1998/namespace^lang=en\n"
       "startns xml=http://www.w3.org/XML/1998/namespace\n"
       "start urn:d^c http://www.w3.org/XML/1998/namespace^space=preserve\n"
       "end urn:d^c\n"
       "endns xml\n"
       "end urn:d^a\n"
       "endns #default\n"},
      {"one local name in different namespaces, and without one",
       R"(<a xmlns:p="urn:p" xmlns:q="urn:q" p:x="1" q:x="2" x="3"/>)",
       "startns p=urn:p\n"
       "startns q=urn:q\n"
       "start a urn:p^x=1 urn:q^x=2 x=3\n"
       "end a\n"
       "endns q\n"
       "endns p\n"},
      {"a local name starting with a non-ASCII letter", "<p:\u00E9 xmlns:p=\"urn:p\"/>",
       "startns p=urn:p\n"
       "start urn:p^\u00E9\n"
       "end urn:p^\u00E9\n"
       "endns p\n"},
      {"xmlns without a prefix is an ordinary element name", R"(<xmlns xmlns="urn:d"/>)",
       "startns #default=urn:d\n"
       "start urn:d^xmlns\n"
       "end urn:d^xmlns\n"
       "endns #default\n"},
      {"a tag like the one before it, but for a declaration or a prefixed attribute",
       R"(<r xmlns:p="urn:p"><e a="1"/><e a="2"/><e a="3" xmlns="urn:d"/><e a="4"/>)"
       R"(<e a="5" p:b="6"/><e a="7"/><e a="8" p:b="9"/></r>)",
       "startns p=urn:p\n"
       "start r\n"
       "start e a=1\n"
       "end e\n"
       "start e a=2\n"
       "end e\n"
       "startns #default=urn:d\n"
       "start urn:d^e a=3\n"
       "end urn:d^e\n"
       "endns #default\n"
       "start e a=4\n"
       "end e\n"
       "start e a=5 urn:p^b=6\n"
       "end e\n"
       "start e a=7\n"
       "end e\n"
       "start e a=8 urn:p^b=9\n"
       "end e\n"
       "end r\n"
       "endns p\n"},
      {"attribute names with a prefix among names like xmlns and names that are not ASCII",
       "<r xmlns:p=\"urn:p\" xmlns:\u00E9=\"urn:e\"><e xmlnsx=\"1\" xmln=\"2\"/><e p:xmlns=\"3\"/>"
       "<e a=\"0\" p:\u00E9=\"4\"/><e \u00E9=\"5\" \u00E9:x=\"6\"/></r>",
       "startns p=urn:p\n"
       "startns \u00E9=urn:e\n"
       "start r\n"
       "start e xmlnsx=1 xmln=2\n"
       "end e\n"
       "start e urn:p^xmlns=3\n"
       "end e\n"
       "start e a=0 urn:p^\u00E9=4\n"
       "end e\n"
       "start e \u00E9=5 urn:e^x=6\n"
       "end e\n"
       "end r\n"
       "endns \u00E9\n"
       "endns p\n"},
      {"undeclaring a default that was never declared", R"(<a xmlns=""/>)",
       "startns #default=#none\n"
       "start a\n"
       "end a\n"
       "endns #default\n"},
  });
}

// Specified declarations are reported before defaulted ones, and a defaulted one binds prefixes in
// the tag just as if it were written there. In the third case d:y uses d although only the DTD
// declares it.
TEST(Namespaces, DtdDefaultsDeclareNamespaces) {
  // In the first case p:q and id are written in the tag, while d:x and y are defaults. With both
  // xmlns attributes removed, that leaves eight slots, four of them specified, and the name id in
  // slot 2. In the third case, the tag that puts d:y first moves id from slot 0 to 2, and " v " is
  // logged as "v" because an NMTOKEN value loses its outer spaces.
  expectEvents({
      {"counts and ID index skip the removed xmlns attributes",
       R"(<!DOCTYPE a [<!ATTLIST a id ID #IMPLIED xmlns:d CDATA #FIXED "urn:d" )"
       R"(d:x CDATA "dv" y CDATA "yv">]><a xmlns:p="urn:p" p:q="1" id="i"/>)",
       "startns p=urn:p\n"
       "startns d=urn:d\n"
       "start a urn:p^q=1 id=i urn:d^x=dv y=yv specified=4 id=2\n"
       "end a\n"
       "endns d\n"
       "endns p\n"},
      {"a fixed default binds the element's own prefix and its content's",
       R"(<!DOCTYPE p:r [<!ATTLIST p:r xmlns:p CDATA #FIXED "urn:p" xmlns CDATA "urn:d">]>)"
       R"(<p:r><b/></p:r>)",
       "startns p=urn:p\n"
       "startns #default=urn:d\n"
       "start urn:p^r\n"
       "start urn:d^b\n"
       "end urn:d^b\n"
       "end urn:p^r\n"
       "endns #default\n"
       "endns p\n"},
      {"tags that repeat an earlier tag's names take the defaults each",
       R"(<!DOCTYPE r [<!ATTLIST a xmlns:d CDATA #FIXED "urn:d" id ID #IMPLIED )"
       R"(t NMTOKEN #IMPLIED d:x CDATA "dv">]><r>)" +
           spacedTags({R"(<a id="i1" t="u" d:y="1"/>)", R"(<a id="i2" t="u" d:y="2"/>)",
                       R"(<a id="i3" t=" v " d:y="&amp;"/>)", R"(<a d:y="4" id="i4"/>)"}) +
           "</r>",
       "start r\n"
       "startns d=urn:d\n"
       "start a id=i1 t=u urn:d^y=1 urn:d^x=dv specified=6 id=0\n"
       "end a\n"
       "endns d\n"
       "startns d=urn:d\n"
       "start a id=i2 t=u urn:d^y=2 urn:d^x=dv specified=6 id=0\n"
       "end a\n"
       "endns d\n"
       "startns d=urn:d\n"
       "start a id=i3 t=v urn:d^y=& urn:d^x=dv specified=6 id=0\n"
       "end a\n"
       "endns d\n"
       "startns d=urn:d\n"
       "start a urn:d^y=4 id=i4 urn:d^x=dv specified=4 id=2\n"
       "end a\n"
       "endns d\n"
       "end r\n"},
      {"a specified declaration overrides the default one",
       R"(<!DOCTYPE a [<!ATTLIST a xmlns CDATA "urn:d">]><a xmlns="urn:s"/>)",
       "startns #default=urn:s\n"
       "start urn:s^a\n"
       "end urn:s^a\n"
       "endns #default\n"},
  });
}

TEST(Namespaces, ExternalEntitiesSeeTheBindingsInScope) {
  // The system identifier e.xml has to equal the key in each case's entities map, or
  // onExternalEntity refuses the reference.
  const std::string doctype = R"(<!DOCTYPE r [<!ENTITY e SYSTEM "e.xml">]>)";
  // Bindings that the entity inherits are not announced again: its elements come expanded, but
  // with no startns of their own. In the first case p is urn:2 from s, while the default is still
  // urn:d from r. In the last case the entity binds p to urn:e, which ends with its element, so
  // p:z after the reference is in urn:p again.
  expectEvents({
      {"innermost prefix binding and default namespace",
       doctype + R"(<r xmlns:p="urn:1" xmlns="urn:d"><s xmlns:p="urn:2">&e;</s></r>)",
       "startns p=urn:1\n"
       "startns #default=urn:d\n"
       "start urn:d^r\n"
       "startns p=urn:2\n"
       "start urn:d^s\n"
       "start urn:2^x urn:2^a=v\n"
       "end urn:2^x\n"
       "start urn:d^y\n"
       "end urn:d^y\n"
       "end urn:d^s\n"
       "endns p\n"
       "end urn:d^r\n"
       "endns #default\n"
       "endns p\n",
       {{"e.xml", R"(<p:x p:a="v"/><y/>)"}}},
      {"an undeclared default namespace stays undeclared",
       doctype + R"(<r xmlns="urn:d"><s xmlns="">&e;</s></r>)",
       "startns #default=urn:d\n"
       "start urn:d^r\n"
       "startns #default=#none\n"
       "start s\n"
       "start y\n"
       "end y\n"
       "end s\n"
       "endns #default\n"
       "end urn:d^r\n"
       "endns #default\n",
       {{"e.xml", "<y/>"}}},
      {"declarations inside the entity",
       doctype + R"(<r xmlns:p="urn:p">&e;<p:z/></r>)",
       "startns p=urn:p\n"
       "start r\n"
       "startns p=urn:e\n"
       "start urn:e^y\n"
       "end urn:e^y\n"
       "endns p\n"
       "start urn:p^z\n"
       "end urn:p^z\n"
       "end r\n"
       "endns p\n",
       {{"e.xml", R"(<p:y xmlns:p="urn:e"/>)"}}},
  });
}

TEST(Namespaces, UnboundPrefixInsideAnExternalEntityFailsIt) {
  const std::string doc = R"(<!DOCTYPE r [<!ENTITY e SYSTEM "e.xml">]><r xmlns:p="urn:p">&e;</r>)";
  // The child parser counts positions in the entity's own text. On its second line a space and "<"
  // come before q:y, which puts the name at 2:3. The first element, p:x, uses the inherited
  // binding and must pass, so the failure comes from q alone.
  forEverySplit(doc, {{"e.xml", "<p:x/>\n <q:y/>"}}, [](const Outcome& whole, char) {
    EXPECT_EQ(whole.error, XML_ERROR_EXTERNAL_ENTITY_HANDLING);
    // Searches the log and doesn't compare all of it, because the events before the failure are
    // there too and contain the separator, which this check ignores.
    EXPECT_NE(whole.log.find(std::string("entity error: ") +
                             XML_ErrorString(XML_ERROR_UNBOUND_PREFIX) + " at 2:3\n"),
              std::string::npos)
        << whole.log;
  });
}

// Has no name field: the document itself is the trace message that tells which case failed.
struct ErrorCase {
  std::string doc;
  XML_Error error;
  const char* at;  // line:column of the culprit
};

// The position is where the blamed name starts, not where its tag starts. In the second case, "<a
// " takes columns 1 to 3 and the attribute b with its value 4 to 8, so p:c is blamed at 1:10.
TEST(Namespaces, ConstraintsFailWithTheirCodeAndPosition) {
  // The prefix xml may be declared, but only to this URI, and no other prefix nor the default
  // namespace may be bound to it.
  const std::string xmlUri = "http://www.w3.org/XML/1998/namespace";
  // Stricter than the one above: no prefix and no default may be bound to this URI, and the prefix
  // xmlns can't be declared at all, not even to it.
  const std::string xmlnsUri = "http://www.w3.org/2000/xmlns/";
  // Some documents break two rules at once, and the cases fix which one is reported. An empty
  // xmlns:xml gives the error for the reserved prefix and not the one for an empty binding. Two
  // xmlns:p in one tag are a plain duplicate attribute, since the names already match as written,
  // before anything is expanded.
  const std::vector<ErrorCase> cases = {
      {"<p:a/>", XML_ERROR_UNBOUND_PREFIX, "1:2"},
      {R"(<a b="1" p:c="2"/>)", XML_ERROR_UNBOUND_PREFIX, "1:10"},
      {R"(<r><e a="1"/><e a="1"/><e a="1" z:c="2"/></r>)", XML_ERROR_UNBOUND_PREFIX, "1:33"},
      {"<r><a xmlns:p=\"urn:p\"/>\n  <p:b/></r>", XML_ERROR_UNBOUND_PREFIX, "2:4"},
      {"<a\n  xmlns:p=\"u\"\n  p:x=\"1\"\n  q:y=\"2\"/>", XML_ERROR_UNBOUND_PREFIX, "4:3"},
      {R"(<a xmlns:p=""/>)", XML_ERROR_EMPTY_PREFIX_BINDING, "1:4"},
      {R"(<a x="1" xmlns:xml="urn:x"/>)", XML_ERROR_RESERVED_PREFIX_XML, "1:10"},
      {R"(<a xmlns:xml=""/>)", XML_ERROR_RESERVED_PREFIX_XML, "1:4"},
      {R"(<a xmlns:x=")" + xmlUri + R"("/>)", XML_ERROR_RESERVED_NAMESPACE_URI, "1:4"},
      {R"(<a xmlns=")" + xmlUri + R"("/>)", XML_ERROR_RESERVED_NAMESPACE_URI, "1:4"},
      {R"(<a xmlns:xmlns="urn:x"/>)", XML_ERROR_RESERVED_PREFIX_XMLNS, "1:4"},
      {R"(<a xmlns:xmlns=")" + xmlnsUri + R"("/>)", XML_ERROR_RESERVED_PREFIX_XMLNS, "1:4"},
      {R"(<a xmlns:x=")" + xmlnsUri + R"("/>)", XML_ERROR_RESERVED_NAMESPACE_URI, "1:4"},
      {R"(<a xmlns=")" + xmlnsUri + R"("/>)", XML_ERROR_RESERVED_NAMESPACE_URI, "1:4"},
      {R"(<r><xmlns:a/></r>)", XML_ERROR_RESERVED_PREFIX_XMLNS, "1:5"},
      {R"(<a:b:c xmlns:a="u"/>)", XML_ERROR_BAD_QNAME, "1:2"},
      {"<a:/>", XML_ERROR_BAD_QNAME, "1:2"},
      {"<:a/>", XML_ERROR_BAD_QNAME, "1:2"},
      {R"(<a b:="1"/>)", XML_ERROR_BAD_QNAME, "1:4"},
      {R"(<a :b="1"/>)", XML_ERROR_BAD_QNAME, "1:4"},
      {R"(<a xmlns:p="u" p:-x="1"/>)", XML_ERROR_BAD_QNAME, "1:16"},
      {"<a xmlns:p=\"u\" p:\u00B7x=\"1\"/>", XML_ERROR_BAD_QNAME, "1:16"},  // NameChar, not a start
      {R"(<a xmlns:="u"/>)", XML_ERROR_BAD_QNAME, "1:4"},
      {R"(<a xmlns:p:q="u"/>)", XML_ERROR_BAD_QNAME, "1:4"},
      {"<a xmlns:p=\"u\" xmlns:q=\"u\"\n p:x=\"1\" q:x=\"2\"/>",
       XML_ERROR_DUPLICATE_EXPANDED_ATTRIBUTE, "2:10"},
      {R"(<a xmlns:p="u" p:x="1" xmlns:q="v" q:x="2" xmlns:r="u" r:x="3"/>)",
       XML_ERROR_DUPLICATE_EXPANDED_ATTRIBUTE, "1:56"},
      // Two clashes: the one whose second name comes first is reported.
      {R"(<a xmlns:p="u" xmlns:q="u" p:x="1" p:y="2" q:y="3" q:x="4"/>)",
       XML_ERROR_DUPLICATE_EXPANDED_ATTRIBUTE, "1:44"},
      {R"(<a xmlns:p="u" xmlns:p="v"/>)", XML_ERROR_DUPLICATE_ATTRIBUTE, "1:16"},
      // A tag met again and again, then under a binding that makes two of its names alike
      // (the nested t first make room for the open elements).
      {R"(<r xmlns:p="u" xmlns:q="v"><t><t><t/></t></t><e p:x="1" q:x="2"/><e p:x="1" q:x="2"/>)"
       R"(<e p:x="1" q:x="2"/><s xmlns:q="u"><e p:x="1" q:x="2"/></s></r>)",
       XML_ERROR_DUPLICATE_EXPANDED_ATTRIBUTE, "1:132"},
      {R"(<r xmlns:p="u" xmlns:q="u"><e p:x="1"/><e q:x="2"/><e p:x="3" q:x="4"/></r>)",
       XML_ERROR_DUPLICATE_EXPANDED_ATTRIBUTE, "1:63"},
      // A declaration that breaks a constraint where the same attribute declared well before.
      {R"(<r><a xmlns:p="u"/><a xmlns:p=""/></r>)", XML_ERROR_EMPTY_PREFIX_BINDING, "1:23"},
      {R"(<r><a xmlns:xml=")" + xmlUri + R"("/><a xmlns:xml="u"/></r>)",
       XML_ERROR_RESERVED_PREFIX_XML, "1:60"},
      {R"(<r><a xmlns="u"/><a xmlns=")" + xmlnsUri + R"("/></r>)", XML_ERROR_RESERVED_NAMESPACE_URI,
       "1:21"},
      {R"(<r xmlns:p="u"><a xmlns:p="u"/><a xmlns:p=")" + xmlUri + R"("/></r>)",
       XML_ERROR_RESERVED_NAMESPACE_URI, "1:35"},
      {R"(<r><a xmlns:xmlns="u"/><a xmlns:xmlns="u"/></r>)", XML_ERROR_RESERVED_PREFIX_XMLNS,
       "1:7"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.doc);
    forEverySplit(c.doc, {}, [&](const Outcome& whole, char) {
      // The log is not compared with an expected text here, but forEverySplit still requires each
      // split to give the same events before the failure as the whole parse.
      EXPECT_EQ(whole.error, c.error) << XML_ErrorString(whole.error);
      EXPECT_EQ(whole.at, c.at);
    });
  }
}

// A defaulted attribute has no place in the tag: the element name is blamed.
TEST(Namespaces, ErrorFromADtdDefaultDeclaration) {
  // Reading the DTD raises no error: the empty binding counts only once a tag takes the default.
  // The DOCTYPE fills columns 1 to 44 and "<" is column 45, so the element name a is at 1:46.
  forEverySplit(R"(<!DOCTYPE a [<!ATTLIST a xmlns:p CDATA "">]><a/>)", {},
                [](const Outcome& whole, char) {
                  EXPECT_EQ(whole.error, XML_ERROR_EMPTY_PREFIX_BINDING);
                  EXPECT_EQ(whole.at, "1:46");
                });
}

// Each sibling declares a prefix no other uses, beyond any small cache of
// prefixes, while a binding from the root stays in use.
TEST(Namespaces, ManyDistinctPrefixes) {
  // The document grows to over 200,000 bytes, so it is parsed once and not through forEverySplit,
  // which would parse it again for each byte, with both separators.
  constexpr int kSiblings = 5000;
  std::string doc = R"(<r xmlns:k="urn:k">)";
  std::string expected = "start r\n";
  for (int i = 0; i < kSiblings; ++i) {
    const std::string n = std::to_string(i);
    // For i = 7 this writes <p7:e xmlns:p7="urn:7" k:a="7"/>. The prefix is new each time, while k
    // comes from the root, so one tag needs both a fresh binding and the oldest one.
    doc += "<p" + n + ":e xmlns:p" + n + "=\"urn:" + n + "\" k:a=\"" + n + "\"/>";
    expected += "start urn:" + n + "|e urn:k|a=" + n + "\nend urn:" + n + "|e\n";
  }
  // The root's binding is used once more after the thousands of others have come and gone, this
  // time for an element name.
  doc += "<k:z/></r>";
  expected += "start urn:k|z\nend urn:k|z\nend r\n";
  Recorder recorder;
  XML_Parser parser = XML_ParserCreateNS(nullptr, '|');
  // ASSERT can be used here, unlike in parse(), because a test body returns void. It leaves the
  // test before the null parser is used.
  ASSERT_NE(parser, nullptr);
  XML_SetUserData(parser, &recorder);
  // Needed because onStart and onEnd are shared with the other tests and find the recorder through
  // the parser. No namespace handler is set, so the expected text has no startns or endns lines.
  XML_UseParserAsHandlerArg(parser);
  XML_SetElementHandler(parser, onStart, onEnd);
  EXPECT_EQ(XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1), XML_STATUS_OK)
      << XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  EXPECT_EQ(recorder.log, expected);
}

// A prefix bound at the root, used a million levels down, each level
// redeclaring the default namespace.
TEST(Namespaces, DeepNestingKeepsOuterBindings) {
  // Each level adds 17 bytes for its start tag and 4 for its end tag, so the document is about 21
  // million bytes, which still fits the int length that XML_Parse takes.
  constexpr int kDepth = 1000000;
  std::string doc = R"(<p:r xmlns:p="urn:p">)";
  for (int i = 0; i < kDepth; ++i) doc += R"(<a xmlns="urn:d">)";
  doc += "<p:leaf/>";
  for (int i = 0; i < kDepth; ++i) doc += "</a>";
  doc += "</p:r>";

  // Totals replace a log here, since a log would hold millions of lines. Only the innermost
  // element's name is kept as text.
  struct Counts {
    long starts = 0, startDecls = 0, endDecls = 0;
    std::string leaf;
  } counts;
  XML_Parser parser = XML_ParserCreateNS(nullptr, '|');
  ASSERT_NE(parser, nullptr);
  // XML_UseParserAsHandlerArg is not called in this test, so the handlers get the address of
  // counts directly. That is also why onStart can't be used here: it would take this pointer for a
  // parser.
  XML_SetUserData(parser, &counts);
  // The handlers are lambdas without captures, because only those convert to the plain function
  // pointers of the C API. They reach counts through the argument instead.
  XML_SetElementHandler(
      parser,
      [](void* arg, const XML_Char* name, const XML_Char**) {
        auto& c = *static_cast<Counts*>(arg);
        ++c.starts;
        // Looks at the end of the name only, so the leaf is recorded even if its prefix were
        // expanded to a wrong URI. The comparison of the full name at the end of the test then
        // shows what was reported.
        if (std::string_view(name).ends_with("leaf")) c.leaf = name;
      },
      nullptr);
  XML_SetNamespaceDeclHandler(
      parser,
      [](void* arg, const XML_Char*, const XML_Char*) { ++static_cast<Counts*>(arg)->startDecls; },
      [](void* arg, const XML_Char*) { ++static_cast<Counts*>(arg)->endDecls; });
  EXPECT_EQ(XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1), XML_STATUS_OK)
      << XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  // The two extra starts are the root p:r and p:leaf around the million nested elements.
  EXPECT_EQ(counts.starts, kDepth + 2);
  // One declaration comes from the root and one from each level. Binding the default to the URI it
  // already has still counts as a declaration and is reported.
  EXPECT_EQ(counts.startDecls, kDepth + 1);
  // Equal to the number of starts, so the bindings were ended at each level on the way out, down
  // to the root's own.
  EXPECT_EQ(counts.endDecls, kDepth + 1);
  EXPECT_EQ(counts.leaf, "urn:p|leaf");
}

}  // namespace
