// Attributes in the forms that most documents write them in (one space, a short name, '='
// and a quote right after it, a short plain value) are read along a shorter way when the
// input holds a few dozen bytes past them. A document that ends right after its tag, as most
// test documents do, is read the other way. Each case here is therefore parsed twice: as
// written, and with white space after its root element, which puts every attribute within
// reach of the shorter way; the padded document is also split at every byte, which moves
// the end of the input across each attribute. Both must give the case's outcome.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "harness.h"

namespace {

using ostrel_test::Options;
using ostrel_test::Outcome;
using ostrel_test::parseAllWays;

// More than the shorter way needs to see past an attribute's first byte.
const std::string kPadding(96, ' ');

struct FormCase {
  std::string doc;
  std::string log;        // of a well-formed document
  XML_Error error;        // XML_ERROR_NONE for a well-formed one
  XML_Size line, column;  // of the culprit
  bool namespaces = false;
};

FormCase wellFormed(std::string doc, std::string log, bool namespaces = false) {
  return {std::move(doc), std::move(log), XML_ERROR_NONE, 0, 0, namespaces};
}

FormCase failing(std::string doc, XML_Error error, XML_Size column, bool namespaces = false) {
  return {std::move(doc), {}, error, 1, column, namespaces};
}

void expectOutcome(const FormCase& c) {
  Options options;
  options.namespaces = c.namespaces;
  for (const std::string& doc : {c.doc, c.doc + kPadding}) {
    SCOPED_TRACE((doc.size() > c.doc.size() ? "padded: " : "as written: ") + c.doc);
    const Outcome outcome = parseAllWays(doc, options);
    if (c.error == XML_ERROR_NONE) {
      EXPECT_EQ(outcome.status, XML_STATUS_OK) << outcome;
      EXPECT_EQ(outcome.log, c.log);
    } else {
      EXPECT_EQ(outcome.status, XML_STATUS_ERROR) << outcome;
      EXPECT_EQ(ostrel_test::errorName(outcome.error),
                std::string(ostrel_test::errorName(c.error)));
      EXPECT_EQ(outcome.line, c.line);
      EXPECT_EQ(outcome.column, c.column);
    }
  }
}

std::string repeated(char ch, size_t n) { return std::string(n, ch); }

TEST(AttributeForms, NamesAndValuesAtTheLimitsOfTheShortForm) {
  // Names of 16 bytes and values of 15 bytes are the longest of the short form.
  const std::string n16 = repeated('o', 16);
  const std::string n17 = repeated('n', 17), n18 = repeated('m', 18), n19 = repeated('k', 19);
  const std::string v15 = repeated('v', 15), v16 = repeated('w', 16), v17 = repeated('u', 17);
  const FormCase cases[] = {
      wellFormed("<a " + n16 + "='0' " + n17 + "='1' " + n18 + "='2' " + n19 + "='3' x='4'/>",
                 "<a " + n16 + "='0' " + n17 + "='1' " + n18 + "='2' " + n19 + "='3' x='4'></a>"),
      wellFormed("<a x='" + v15 + "' y=\"" + v16 + "\" z='" + v17 + "' e=''/>",
                 "<a x='" + v15 + "' y='" + v16 + "' z='" + v17 + "' e=''></a>"),
      // A value's other quote, references, white space and non-ASCII characters take the
      // other way, whatever their place among its first 16 bytes.
      wellFormed("<a x=\"it's\" y='" + v15 + "\"' z='&amp;' t='a\tb' u='\u00E9t\u00E9'/>",
                 "<a x='it\\'s' y='" + v15 + "\"' z='&' t='a b' u='\u00E9t\u00E9'></a>"),
      // The same past a value's first 16 bytes.
      wellFormed(
          "<a x='" + v16 + "&amp;' y='" + v17 + "\"' z='" + v16 + "\n' u='" + v16 + "\u00E9'/>",
          "<a x='" + v16 + "&' y='" + v17 + "\"' z='" + v16 + " ' u='" + v16 + "\u00E9'></a>"),
      // A name that goes on with a non-ASCII character, or is spaced from its '='.
      wellFormed("<a x\u00E9='1' y ='2' z= '3'/>", "<a x\u00E9='1' y='2' z='3'></a>"),
      // Tags whose names end the way an attribute's would.
      wellFormed("<r a='1'><b c='2'>t</b><d e='3' /></r>",
                 "<r a='1'><b c='2'>'t'</b><d e='3'></d></r>"),
  };
  for (const FormCase& c : cases) expectOutcome(c);
}

TEST(AttributeForms, RepeatedNamesFoundWhicheverWayEachIsRead) {
  const std::string n17 = repeated('n', 17), n18 = repeated('n', 18);
  const std::string v20 = repeated('v', 20);
  const FormCase cases[] = {
      failing("<a x='1' x='2'/>", XML_ERROR_DUPLICATE_ATTRIBUTE, 10),
      // The first of the two read the other way (a long value, a long name), the second not,
      // and the other way round.
      failing("<a x='" + v20 + "' x='2'/>", XML_ERROR_DUPLICATE_ATTRIBUTE, 29),
      failing("<a x='2' x='" + v20 + "'/>", XML_ERROR_DUPLICATE_ATTRIBUTE, 10),
      failing("<a " + n18 + "='1' " + n18 + "='2'/>", XML_ERROR_DUPLICATE_ATTRIBUTE, 27),
      failing("<a " + n17 + "='1' y='' " + n17 + "='2'/>", XML_ERROR_DUPLICATE_ATTRIBUTE, 31),
      // Past the first 16 attributes, names are looked up in an index.
      failing("<a a0='' a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' a10='' a11='' "
              "a12='' a13='' a14='' a15='' a16='' a17='' a5=''/>",
              XML_ERROR_DUPLICATE_ATTRIBUTE, 120),
      wellFormed("<a " + n17 + "='1' " + n18 + "='2'/>", "<a " + n17 + "='1' " + n18 + "='2'></a>"),
  };
  for (const FormCase& c : cases) expectOutcome(c);
}

// Names that differ in one byte, for every length the short form reads and two past it, and
// every place of the difference, are two attributes; the same name twice is a repetition.
TEST(AttributeForms, NamesThatDifferInOneByte) {
  Options options;
  for (size_t length = 1; length <= 18; ++length) {
    const std::string name(length, 'n');
    for (size_t at = 0; at < length; ++at) {
      std::string other = name;
      other[at] = 'm';
      const std::string distinct = "<a " + name + "='1' " + other + "='2'/>" + kPadding;
      EXPECT_EQ(ostrel_test::parseWhole(distinct, options).status, XML_STATUS_OK) << distinct;
    }
    const std::string twice = "<a " + name + "='1' " + name + "='2'/>" + kPadding;
    EXPECT_EQ(ostrel_test::parseWhole(twice, options).error, XML_ERROR_DUPLICATE_ATTRIBUTE)
        << twice;
  }
}

TEST(AttributeForms, MalformedAttributesNearTheShortForm) {
  const FormCase cases[] = {
      failing("<a x='1'y='2'/>", XML_ERROR_MISSING_SPACE_BETWEEN_ATTRIBUTES, 9),
      failing("<a x='1' y=2/>", XML_ERROR_UNQUOTED_ATTRIBUTE_VALUE, 12),
      failing("<a x='1' y'2'/>", XML_ERROR_MISSING_EQUALS, 11),
      failing("<a x='a<b'/>", XML_ERROR_LT_IN_ATTRIBUTE, 8),
      failing("<a x='" + repeated('v', 20) + "<'/>", XML_ERROR_LT_IN_ATTRIBUTE, 27),
      failing("<a x='" + repeated('v', 20) + "\x02'/>", XML_ERROR_INVALID_CHAR, 27),
      failing("<a x='\x01'/>", XML_ERROR_INVALID_CHAR, 7),
      failing("<a x='1' -y='2'/>", XML_ERROR_BAD_NAME_START, 10),
  };
  for (const FormCase& c : cases) expectOutcome(c);
}

TEST(AttributeForms, PrefixedNamesAndDeclarationsInNamespaceMode) {
  const std::string p16 = repeated('q', 16), l16 = repeated('m', 16);
  const std::string p17 = repeated('p', 17), l17 = repeated('l', 17), l18 = repeated('l', 18);
  const FormCase cases[] = {
      wellFormed("<r xmlns='urn:d' xmlns:q='urn:q' q:a='1' a='2'/>",
                 "{xmlns='urn:d'}{xmlns:q='urn:q'}<urn:d|r urn:q|a='1' a='2'></urn:d|r>"
                 "{/xmlns:q}{/xmlns}",
                 true),
      wellFormed(
          "<r xmlns:" + p17 + "='urn:p' " + p17 + ":" + l17 + "='1' " + p17 + ":" + l18 + "='2'/>",
          "{xmlns:" + p17 + "='urn:p'}<r urn:p|" + l17 + "='1' urn:p|" + l18 +
              "='2'></r>{/xmlns:" + p17 + "}",
          true),
      // A default declaration as the one name of its tag that the namespace scope must see.
      wellFormed("<r xmlns='urn:d' a='1'/>", "{xmlns='urn:d'}<urn:d|r a='1'></urn:d|r>{/xmlns}",
                 true),
      wellFormed("<r xmlns:" + p16 + "='urn:p' " + p16 + ":" + l16 + "='1'/>",
                 "{xmlns:" + p16 + "='urn:p'}<r urn:p|" + l16 + "='1'></r>{/xmlns:" + p16 + "}",
                 true),
      // Names that look like a declaration or a prefix without being one.
      wellFormed("<r xmlnsx='1' xmln='2'/>", "<r xmlnsx='1' xmln='2'></r>", true),
      failing("<r q:a='1'/>", XML_ERROR_UNBOUND_PREFIX, 4, true),
      failing("<r xmlns:q='urn:q' q:a:b='1'/>", XML_ERROR_BAD_QNAME, 20, true),
      failing("<r :a='1'/>", XML_ERROR_BAD_QNAME, 4, true),
      failing("<r xmlns:p='urn:x' xmlns:q='urn:x' p:a='1' q:a='2'/>",
              XML_ERROR_DUPLICATE_EXPANDED_ATTRIBUTE, 44, true),
  };
  for (const FormCase& c : cases) expectOutcome(c);
}

// The culprit of a failing case at the last occurrence of `at` in its document.
// Fails at the last place where `at` starts, its column counted in characters.
FormCase failingAt(std::string doc, XML_Error error, std::string_view at) {
  const size_t offset = doc.rfind(at);
  XML_Size column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if ((static_cast<unsigned char>(doc[i]) & 0xC0) != 0x80) ++column;
  }
  return failing(std::move(doc), error, column);
}

// A start tag whose element name and attribute names are those of an earlier tag of the
// same element is read by comparing its bytes with that tag's names. The cases follow such
// a tag with tags that repeat its names in part, in another order, with more of them, or
// with names that are one of its names cut short or made longer.
TEST(AttributeForms, TagsThatRepeatTheNamesOfAnEarlierTag) {
  const std::string n13 = repeated('m', 13), n14 = repeated('l', 14);
  const std::string n15 = repeated('n', 15), n16 = repeated('n', 16);
  const std::string e15 = repeated('e', 15), e16 = repeated('e', 16);
  std::string seven;
  for (int i = 1; i <= 7; ++i) seven += " a" + std::to_string(i) + "=''";
  const std::string eight = seven + " a8=''";
  const FormCase cases[] = {
      failingAt("<r><a x='1' y='2'/><a x='1' x='2'/></r>", XML_ERROR_DUPLICATE_ATTRIBUTE, "x='2'"),
      failingAt("<r><a x='1' y='2'/><a x='1' y='2' x='3'/></r>", XML_ERROR_DUPLICATE_ATTRIBUTE,
                "x='3'"),
      failingAt("<r><a x='1' y='2' z='3'/><a x='1' w='2' x='3'/></r>",
                XML_ERROR_DUPLICATE_ATTRIBUTE, "x='3'"),
      failingAt("<r><a x='1' y='2' z='3'/><a x='1' y='2' w='' y=''/></r>",
                XML_ERROR_DUPLICATE_ATTRIBUTE, "y=''"),
      failingAt("<r><a y='1' x='2'/><a x='1' y='2' y='3'/></r>", XML_ERROR_DUPLICATE_ATTRIBUTE,
                "y='3'"),
      // More attributes than a tag's names that are compared.
      failingAt("<r><a" + eight + "/><a" + eight + " a8='1'/></r>", XML_ERROR_DUPLICATE_ATTRIBUTE,
                "a8='1'"),
      failingAt("<r><a" + eight + "/><a" + eight + " a1='1'/></r>", XML_ERROR_DUPLICATE_ATTRIBUTE,
                "a1='1'"),
      failingAt("<r><a" + eight + "/><a" + eight + "/><a" + seven + " b='' a3=''/></r>",
                XML_ERROR_DUPLICATE_ATTRIBUTE, "a3=''/>"),
      // The longest names that are compared, and names one byte longer.
      failingAt("<r><a " + n15 + "='1' " + n16 + "='2'/><a " + n15 + "='1' " + n16 + "='2' " + n15 +
                    "='3'/></r>",
                XML_ERROR_DUPLICATE_ATTRIBUTE, n15 + "='3'"),
      failingAt("<r><" + e15 + " x='1'/><" + e15 + " x='1' x='2'/></r>",
                XML_ERROR_DUPLICATE_ATTRIBUTE, "x='2'"),
      failingAt("<r><" + e16 + " x='1'/><" + e16 + " x='1' x='2'/></r>",
                XML_ERROR_DUPLICATE_ATTRIBUTE, "x='2'"),
      wellFormed("<r><a xy='1'/><a xyz='1' xy='2'/><a x='3' xy='4'/><a xy='5' x='6'/></r>",
                 "<r><a xy='1'></a><a xyz='1' xy='2'></a><a x='3' xy='4'></a>"
                 "<a xy='5' x='6'></a></r>"),
      wellFormed("<r><item a='1'/><items a='1' b='2'/><item b='1' a='2'/><ite a=''/>"
                 "<item a='3'>t</item></r>",
                 "<r><item a='1'></item><items a='1' b='2'></items><item b='1' a='2'></item>"
                 "<ite a=''></ite><item a='3'>'t'</item></r>"),
      // The names as a tag may also write them, and values of other forms.
      wellFormed("<r><a x='1' y='2'/><a x = '3' y='4'/><a\tx='5'\ny='6'/><a x='7' y='8'\n/>"
                 "<a x=\"it's\" y='&amp;'/><a x='a\tb' y='" +
                     repeated('v', 20) + "'/></r>",
                 "<r><a x='1' y='2'></a><a x='3' y='4'></a><a x='5' y='6'></a>"
                 "<a x='7' y='8'></a><a x='it\\'s' y='&'></a><a x='a b' y='" +
                     repeated('v', 20) + "'></a></r>"),
      wellFormed(
          "<r><a x='1'/><a\u00E9 x='1'/><a\u00E9 x='2'/><a x='3'/></r>",
          "<r><a x='1'></a><a\u00E9 x='1'></a\u00E9><a\u00E9 x='2'></a\u00E9><a x='3'></a></r>"),
      wellFormed("<r><a" + eight + "/><a" + eight + " b=''/></r>",
                 "<r><a" + eight + "></a><a" + eight + " b=''></a></r>"),
      // The same names with the other quote, or written in another way, past the names
      // that are compared with the space, '=' and quote around them.
      wellFormed("<r><a x='1' y=\"2\"/><a x=\"3\" y='4'/><a x='5' y=\"6\"/></r>",
                 "<r><a x='1' y='2'></a><a x='3' y='4'></a><a x='5' y='6'></a></r>"),
      wellFormed("<r><a " + n13 + "='1' " + n14 + "='2' " + n15 + "='3'/><a " + n13 + "=\"4\" " +
                     n14 + "=\"5\" " + n15 + "=\"6\"/><a " + n13 + " ='7' " + n14 + " ='8' " + n15 +
                     " ='9'/></r>",
                 "<r><a " + n13 + "='1' " + n14 + "='2' " + n15 + "='3'></a><a " + n13 + "='4' " +
                     n14 + "='5' " + n15 + "='6'></a><a " + n13 + "='7' " + n14 + "='8' " + n15 +
                     "='9'></a></r>"),
      failingAt("<r><a " + n15 + "='1'/><a " + n15 + "x'1'/></r>", XML_ERROR_MISSING_EQUALS,
                "'1'/></r>"),
      failingAt("<r><a " + n15 + "='1'/><a " + n15 + "=x1'/></r>",
                XML_ERROR_UNQUOTED_ATTRIBUTE_VALUE, "x1'/></r>"),
      failingAt("<r><a " + n14 + "='1'/><a " + n14 + "=&1'/></r>",
                XML_ERROR_UNQUOTED_ATTRIBUTE_VALUE, "&1'/></r>"),
      // The ends that a tag may have right after the names that it repeats.
      wellFormed("<r><a x='1' y='2'/><a x='3' y='4'>t</a><a x='5' y='6'/><a x='7' y='8' /></r>",
                 "<r><a x='1' y='2'></a><a x='3' y='4'>'t'</a><a x='5' y='6'></a>"
                 "<a x='7' y='8'></a></r>"),
      failingAt("<r><a x='1' y='2'/><a x='1' y='2'/ ></r>", XML_ERROR_SLASH_NOT_ENDING_TAG,
                " ></r>"),
      failingAt("<r><a x='1' y='2'/><a x='1' y='2'?></r>", XML_ERROR_BAD_CHAR_IN_START_TAG,
                "?></r>"),
      failingAt("<r><a x='1' y='2'/><a x='1'y='2'/></r>",
                XML_ERROR_MISSING_SPACE_BETWEEN_ATTRIBUTES, "y='2'/></r>"),
      failingAt("<r><a x='1' y='2'/><a x='1' y=2/></r>", XML_ERROR_UNQUOTED_ATTRIBUTE_VALUE,
                "2/></r>"),
      failingAt("<r><a x='1' y='2'/><a x='1' y='<'/></r>", XML_ERROR_LT_IN_ATTRIBUTE, "<'/></r>"),
      // Values with characters of other scripts, checked where the names are compared.
      wellFormed("<r><a x='\u041A-1' y='2'/><a x='\u041A-2' y='\u00E9&amp;\u00E9'/>"
                 "<a x='\u00E9' y='\u4E2D'/></r>",
                 "<r><a x='\u041A-1' y='2'></a><a x='\u041A-2' y='\u00E9&\u00E9'></a>"
                 "<a x='\u00E9' y='\u4E2D'></a></r>"),
      failingAt("<r><k \u043A\u043E\u0434='\u041A-1' b=''/>"
                "<k \u043A\u043E\u0434='\u041A-2' b='' \u043A\u043E\u0434=''/></r>",
                XML_ERROR_DUPLICATE_ATTRIBUTE, "\u043A\u043E\u0434=''/></r>"),
      failingAt("<r><a x='\u00E91' y='2'/><a x='\u00E9<' y='2'/></r>", XML_ERROR_LT_IN_ATTRIBUTE,
                "<' y='2'/></r>"),
      failingAt("<r><a x='\u00E91' y='2'/><a x='\xC3(' y='2'/></r>", XML_ERROR_INVALID_BYTES,
                "\xC3(' y='2'/></r>"),
      // Elements with declared attributes and, in the same document, without.
      failingAt(
          "<!DOCTYPE r [<!ATTLIST a x CDATA #IMPLIED>]><r><a x='1' y='2'/><a x='1' x='2'/></r>",
          XML_ERROR_DUPLICATE_ATTRIBUTE, "x='2'"),
      failingAt(
          "<!DOCTYPE r [<!ATTLIST b z CDATA 'd'>]><r><a x='1' y='2'/><a x='1' y='2' x='3'/></r>",
          XML_ERROR_DUPLICATE_ATTRIBUTE, "x='3'"),
      failingAt("<r><a x='1' y='2'/><a x='1' yz'2'/></r>", XML_ERROR_MISSING_EQUALS, "'2'/></r>"),
  };
  for (const FormCase& c : cases) expectOutcome(c);
}

// A tag that repeats the names of an earlier one, whose first value was normalized, with
// those values as written and a value to normalize past them: each value is the tag's own,
// in a short tag and in a long one, whose attributes are gathered another way.
TEST(AttributeForms, ValuesAsWrittenBeforeANormalizedOneInATagThatRepeatsTheNames) {
  expectOutcome(wellFormed("<r><a x='&amp;1' y='2'/><a x='3' y='4' z='&lt;5'/></r>",
                           "<r><a x='&1' y='2'></a><a x='3' y='4' z='<5'></a></r>"));
  const std::string longValue = repeated('v', 70000);
  const Outcome outcome = ostrel_test::parseWhole("<r><a x='&amp;1' y='2'/><a x='3' y='4' z='" +
                                                  longValue + "&lt;'/></r>" + kPadding);
  EXPECT_EQ(outcome.status, XML_STATUS_OK) << outcome;
  EXPECT_EQ(outcome.log, "<r><a x='&1' y='2'></a><a x='3' y='4' z='" + longValue + "<'></a></r>");
}

// Elements of more kinds than the tags that a parser keeps the names of, each in turn: every
// tag gives its attributes, and a repetition in the last is found.
TEST(AttributeForms, ManyElementsEachRepeatingItsNames) {
  std::string doc = "<r>", log = "<r>";
  for (const char* order : {"a b", "b a c"}) {
    for (int element = 0; element < 80; ++element) {
      const std::string name = (element % 2 ? "element" : "e") + std::to_string(element);
      std::string attributes;
      for (const char* at = order; *at; ++at) {
        if (*at != ' ') attributes += std::string(" ") + *at + "='" + std::to_string(element) + "'";
      }
      doc += "<" + name + attributes + "/>";
      log += "<" + name + attributes + "></" + name + ">";
    }
  }
  Options options;
  const Outcome outcome = ostrel_test::parseWhole(doc + "</r>" + kPadding, options);
  EXPECT_EQ(outcome.status, XML_STATUS_OK) << outcome;
  EXPECT_EQ(outcome.log, log + "</r>");
  const std::string repeating = doc + "<e2 b='' a='' b=''/></r>" + kPadding;
  const Outcome failed = ostrel_test::parseWhole(repeating, options);
  EXPECT_EQ(failed.error, XML_ERROR_DUPLICATE_ATTRIBUTE) << failed;
  EXPECT_EQ(failed.column, repeating.rfind("b=''") + 1);
}

// Input that ends inside a start tag, right after its name or within an attribute, passed
// in a buffer of exactly its size: nothing past the buffer is read, whichever way the tag is
// read (the address sanitizer build checks the reads).
TEST(AttributeForms, InputEndingInsideATagIsReadNoFurther) {
  const std::string tag = "<e a='1' bb=\"22\" ccc='333'/>";
  for (size_t length = 1; length < tag.size(); ++length) {
    for (const std::string& prefix : {std::string(), std::string("<r>")}) {
      const std::string doc = prefix + tag.substr(0, length);
      const auto buffer = std::make_unique<char[]>(doc.size());
      std::memcpy(buffer.get(), doc.data(), doc.size());
      const ostrel_test::ParserPtr parser = ostrel_test::createParser(Options{});
      EXPECT_EQ(XML_Parse(parser.get(), buffer.get(), static_cast<int>(doc.size()), 1),
                XML_STATUS_ERROR)
          << doc;
    }
  }
}

}  // namespace
