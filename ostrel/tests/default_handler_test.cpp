// The default handler: what it receives on its own, and the copy it makes together with
// XML_DefaultCurrent.
#include <string>
#include <string_view>

#include "harness.h"

namespace {

using namespace std::string_view_literals;
using ostrel_test::DefaultText;
using ostrel_test::Options;
using ostrel_test::Outcome;

// One document for the copy test. The test derives the expected text from doc itself, so a new row
// needs no expected output, but it has to be well formed because the parse must end with
// XML_STATUS_OK.
struct CopyCase {
  const char* name;
  std::string_view doc;
};

// googletest finds this by argument-dependent lookup when it prints a failing parameter, so it has
// to stand in the same namespace as the type.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
constexpr CopyCase kCopyCases[] = {
  {"crlf_document",
   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- list -->\r\n<list kind='a&amp;b'>\r\n"
   "  <item n=\"1\">one &lt; two</item>\r\n  <item n='2'/>\r\n</list>\r\n"sv},
  {"bom_and_everything",
   "\xEF\xBB\xBF<?xml version='1.0' standalone='yes'?>\n<?app go?>\n<doc\n  a = \"x\ty\"\r\n>"
   "t&#x41;&#65;&quot;<![CDATA[ <raw> & ]]><!--c--><?p d ?><e/>\r\u00E9\u20AC\U0001F600</doc >\n<!--end-->\n"sv},
  {"cr_only_line_ends", "<a>\rx\r\r<b\rc='\r'\r/>\r</a>\r"sv},
  {"references_everywhere", "<a x='&lt;&#x3C;&#60;'>&gt;&amp;&apos;&quot;&#x10FFFF;</a>"sv},
  {"references_again", "<a>&#233;&lt;&#233;&lt;x&#x4E2D;&#x4E2D;&#233;y&lt;</a>"sv},
  {"white_space_around_root", "  \t\r\n<a/> \n\t\r\n"sv},
  {"doctype_external_id", "<!DOCTYPE a SYSTEM 'a.dtd'>\r\n<a/>"sv},
  {"entity_in_content_and_attribute", "<!DOCTYPE a [<!ENTITY e 'x'>]><a v='&e;'>&e;</a>"sv},
  {"internal_subset_declarations",
   "<!DOCTYPE a PUBLIC '-//x//y' \"s.dtd\" [\r\n <!ELEMENT a (#PCDATA|b)*>\n"
   " <!ATTLIST a x CDATA #IMPLIED y (p|q) 'p'>\n <!ENTITY e \"text &#38;#38; more\">\n"
   " <!ENTITY % pe \"<!ENTITY f 'F'>\">\n %pe;\n <!NOTATION n PUBLIC 'n'>\n"
   " <!ENTITY u SYSTEM 'u.bin' NDATA n>\n <!-- c --> <?p d?>\n]>\n<a>&e;&f;<b/></a>"sv},
};
// clang-format on

class CopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyTest, DefaultHandlerReceivesTheWholeInputOnce) {
  const CopyCase& c = GetParam();
  // The sets run from no other handler to all of them. The last one reports just comments and
  // CDATA sections, so within one document some markup reaches the default handler by itself and
  // some through the handler that reports it.
  for (const unsigned handlers :
       {0u, unsigned{ostrel_test::kCopyOutputHandlers}, unsigned{ostrel_test::kAllHandlers},
        unsigned{ostrel_test::kComments | ostrel_test::kCdataSections}}) {
    SCOPED_TRACE("handler set " + std::to_string(handlers));
    Options options;
    options.defaultText = DefaultText::Copy;
    options.handlers = handlers;
    const Outcome outcome = ostrel_test::parseAllWays(c.doc, options);
    EXPECT_EQ(outcome.status, XML_STATUS_OK) << outcome;
    // A byte order mark is not part of the expected copy: bom_and_everything starts with the bytes
    // EF BB BF, and its copy has to start at '<?xml'.
    EXPECT_EQ(outcome.copy, ostrel_test::withoutBom(c.doc));
  }
}

INSTANTIATE_TEST_SUITE_P(DefaultHandler, CopyTest, ::testing::ValuesIn(kCopyCases),
                         ostrel_test::CaseName());

// A document, the handlers installed for it, and the log they must give. In that log '{default
// ...}' holds text that reached the default handler, joined until another event comes between. In
// elements_and_text ']]>' and '<?p?>' therefore share one entry, while '<![CDATA[' stands alone
// because the text 'x' follows it.
struct UnreportedCase {
  const char* name;
  unsigned handlers;
  std::string_view doc;
  std::string_view log;
};

void PrintTo(const UnreportedCase& c, std::ostream* os) { *os << c.name; }

// Without XML_DefaultCurrent the default handler gets exactly the markup no installed handler
// reports, with line ends as written.
// clang-format off
constexpr UnreportedCase kUnreportedCases[] = {
  {"elements_and_text", ostrel_test::kElements | ostrel_test::kCharacterData,
   "<?xml version='1.0'?>\r\n<!--c--><a x='1'>t<![CDATA[x]]><?p?></a>\n"sv,
   "{default '<?xml version=\\'1.0\\'?>\\r\\n<!--c-->'}<a x='1'>'t'{default '<![CDATA['}'x'"
   "{default ']]><?p?>'}</a>{default '\\n'}"},
  {"comments_and_cdata_only", ostrel_test::kComments | ostrel_test::kCdataSections,
   "<a>\r\n<!--c--><![CDATA[x]]></a>"sv,
   "{default '<a>\\r\\n'}<!--c--><![CDATA[{default 'x'}]]>{default '</a>'}"},
  {"no_handlers", 0, "<a b='c'>\rd<?e f?></a>"sv, "{default '<a b=\\'c\\'>\\rd<?e f?></a>'}"},
};
// clang-format on

class UnreportedTest : public ::testing::TestWithParam<UnreportedCase> {};

TEST_P(UnreportedTest, GoesToTheDefaultHandler) {
  const UnreportedCase& c = GetParam();
  Options options;
  // Log mode writes the default text into the same log as the events, so the comparison checks its
  // place among them as well as its content.
  options.defaultText = DefaultText::Log;
  options.handlers = c.handlers;
  const Outcome outcome = ostrel_test::parseAllWays(c.doc, options);
  EXPECT_EQ(outcome.status, XML_STATUS_OK) << outcome;
  EXPECT_EQ(outcome.log, c.log);
}

INSTANTIATE_TEST_SUITE_P(DefaultHandler, UnreportedTest, ::testing::ValuesIn(kUnreportedCases),
                         ostrel_test::CaseName());

}  // namespace
