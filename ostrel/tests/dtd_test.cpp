// The document type declaration through the C API: declarations and their
// events, entities in content and attribute values, attribute defaults,
// parameter entities, conditional sections and external pieces, the
// standalone rules, and the limits on entity expansion.
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "document_cases.h"

namespace {

using namespace std::string_view_literals;
using ostrel_test::NotWellFormed;
using ostrel_test::NotWellFormedTest;
using ostrel_test::Outcome;
using ostrel_test::parseAllWays;
using ostrel_test::ParserPtr;
using ostrel_test::WellFormed;
using ostrel_test::WellFormedTest;

// Returns piece written out the given number of times, or an empty string for zero. The limit
// tests ask for up to a million copies, so the whole length is reserved before the loop and the
// appends do not have to reallocate.
std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// "OK", or "CODE at line:column byte index": a whole verdict at once.
std::string verdict(const Outcome& o) {
  // A successful outcome has no culprit, so no position is added and callers can compare the
  // result with plain "OK".
  if (o.status == XML_STATUS_OK) return "OK";
  return ostrel_test::verdict(o.error, o.line, o.column, o.byteIndex);
}

// ---------------------------------------------------------------------------
// Well-formed internal subsets: the events they give, and copy output.

// clang-format off
const WellFormed kWellFormed[] = {
  // The document type declaration itself
  {"name_only", "<!DOCTYPE a><a/>"sv, "{doctype a}{/doctype}<a></a>"sv},
  {"system_id", "<!DOCTYPE a SYSTEM 'x.dtd'><a/>"sv, "{doctype a sys='x.dtd'}{/doctype}<a></a>"sv},
  {"public_id_white_space_normalized", "<!DOCTYPE a PUBLIC '\n -//A \r\n B//EN ' \"x y\" ><a/>"sv,
   "{doctype a pub='-//A B//EN' sys='x y'}{/doctype}<a></a>"sv},
  {"system_id_line_ends", "<!DOCTYPE a SYSTEM 'x\r\ny\rz'><a/>"sv, "{doctype a sys='x\\ny\\nz'}{/doctype}<a></a>"sv},
  {"empty_subset", "<!DOCTYPE a [ ] ><a/>"sv, "{doctype a internal}{/doctype}<a></a>"sv},
  {"subset_and_system_id", "<!DOCTYPE a SYSTEM \"s\"[]><a/>"sv, "{doctype a sys='s' internal}{/doctype}<a></a>"sv},
  {"markup_characters_in_literals_and_comments",
   "<!DOCTYPE a SYSTEM ']>' [<!-- ]> --><?p ]>?><!ENTITY e ']>'><!ATTLIST a x CDATA ']>'>]><a/>"sv,
   "{doctype a sys=']>' internal}<!-- ]> --><?p ]>?>{entity e value=']>'}{/doctype}<a x=']>'></a>"sv},

  // Comments and processing instructions in the subset
  {"comment_and_pi", "<!DOCTYPE a [<!-- c\r\n --><?t d\r\n e?><?u?>]><a/>"sv,
   "{doctype a internal}<!-- c\\n --><?t d\\n e?><?u?>{/doctype}<a></a>"sv},
  {"pi_target_starting_with_xml", "<!DOCTYPE a [<?xml-model x?>]><a/>"sv,
   "{doctype a internal}<?xml-model x?>{/doctype}<a></a>"sv},

  // Entity declarations of every kind
  {"internal_entity_value",
   "<!DOCTYPE a [<!ENTITY e \"v&#38;#60;&#x41;&#66;&f;'\r\n\">]><a/>"sv,
   "{doctype a internal}{entity e value='v&#60;AB&f;\\'\\n'}{/doctype}<a></a>"sv},
  {"external_entities",
   "<!DOCTYPE a [<!ENTITY s SYSTEM 's.xml'><!ENTITY p PUBLIC '-//P' 'p.xml'>"
   "<!NOTATION n SYSTEM 'n'><!ENTITY u SYSTEM 'u.gif' NDATA n>]><a/>"sv,
   "{doctype a internal}{entity s sys='s.xml'}{entity p sys='p.xml' pub='-//P'}"
   "{notation n sys='n'}{entity u sys='u.gif' ndata='n'}{/doctype}<a></a>"sv},
  {"parameter_entities", "<!DOCTYPE a [<!ENTITY % i 'x'><!ENTITY % s SYSTEM 's.ent'>]><a/>"sv,
   "{doctype a internal}{entity %i value='x'}{entity %s sys='s.ent'}{/doctype}<a></a>"sv},
  {"general_and_parameter_share_no_names", "<!DOCTYPE a [<!ENTITY % e '1'><!ENTITY e '2'>]><a>&e;</a>"sv,
   "{doctype a internal}{entity %e value='1'}{entity e value='2'}{/doctype}<a>'2'</a>"sv},
  {"first_declaration_binds", "<!DOCTYPE a [<!ENTITY e '1'><!ENTITY e '2'>]><a>&e;</a>"sv,
   "{doctype a internal}{entity e value='1'}{/doctype}<a>'1'</a>"sv},
  {"predefined_entity_keeps_its_meaning", "<!DOCTYPE a [<!ENTITY lt '&#38;#60;'><!ENTITY amp 'x'>]><a>&lt;&amp;</a>"sv,
   "{doctype a internal}{/doctype}<a>'<&'</a>"sv},
  // The same in an attribute value and in an entity's text, next to a declared entity.
  {"predefined_entity_keeps_its_meaning_everywhere",
   "<!DOCTYPE a [<!ENTITY lt 'x'><!ENTITY gt 'x'><!ENTITY apos 'x'><!ENTITY quot 'x'>"
   "<!ENTITY v '&gt;&quot;'>]><a b='&lt;&v;&apos;'>&v;&apos;</a>"sv,
   "{doctype a internal}{entity v value='&gt;&quot;'}{/doctype}<a b='<>\"\\''>'>\"\\''</a>"sv},
  {"notation_forms",
   "<!DOCTYPE a [<!NOTATION n1 SYSTEM 's'><!NOTATION n2 PUBLIC 'p'><!NOTATION n3 PUBLIC 'p' 's'>]><a/>"sv,
   "{doctype a internal}{notation n1 sys='s'}{notation n2 pub='p'}{notation n3 sys='s' pub='p'}{/doctype}<a></a>"sv},

  // Element type and attribute-list declarations give no events
  {"content_models",
   "<!DOCTYPE a [<!ELEMENT a EMPTY><!ELEMENT b ANY><!ELEMENT c (#PCDATA)><!ELEMENT d ( #PCDATA )*>"
   "<!ELEMENT e (#PCDATA|a|b)*><!ELEMENT f (a)><!ELEMENT g (a,b?,(c|d)*,e+)+>"
   "<!ELEMENT h ( a | ( b , c ) | d )?><!ELEMENT a ANY>]><a/>"sv,
   "{doctype a internal}{/doctype}<a></a>"sv},
  {"attribute_types",
   "<!DOCTYPE a [<!NOTATION n SYSTEM 'n'><!ATTLIST a c CDATA #IMPLIED i ID #IMPLIED r IDREF #IMPLIED "
   "rs IDREFS #IMPLIED e ENTITY #IMPLIED es ENTITIES #IMPLIED t NMTOKEN #IMPLIED ts NMTOKENS #IMPLIED "
   "n NOTATION ( n ) #IMPLIED v (x|y| 1 |-z) 'x' f CDATA #FIXED 'f' q CDATA #REQUIRED><!ATTLIST b>]>"
   "<a q='1'/>"sv,
   "{doctype a internal}{notation n sys='n'}{/doctype}<a q='1' v='x' f='f'></a>"sv},

  // Parameter entities between declarations
  {"parameter_entity_declarations",
   "<!DOCTYPE a [<!ENTITY % p '<!ENTITY e \"x\"><!--c--><?t d?>'>%p;]><a>&e;</a>"sv,
   "{doctype a internal}{entity %p value='<!ENTITY e \"x\"><!--c--><?t d?>'}{entity e value='x'}"
   "<!--c--><?t d?>{/doctype}<a>'x'</a>"sv},
  {"parameter_entity_nested",
   "<!DOCTYPE a [<!ENTITY % q '<!ENTITY e \"q\">'><!ENTITY % p '&#37;q; '>%p; %p;]><a>&e;</a>"sv,
   "{doctype a internal}{entity %q value='<!ENTITY e \"q\">'}{entity %p value='%q; '}"
   "{entity e value='q'}{/doctype}<a>'q'</a>"sv},
  {"parameter_entity_empty", "<!DOCTYPE a [<!ENTITY % p ''>%p;%p;]><a/>"sv,
   "{doctype a internal}{entity %p value=''}{/doctype}<a></a>"sv},
  {"percent_in_attribute_default_is_data", "<!DOCTYPE a [<!ATTLIST a x CDATA '%p;'>]><a/>"sv,
   "{doctype a internal}{/doctype}<a x='%p;'></a>"sv},
  {"undeclared_parameter_entity_stops_declarations",
   "<!DOCTYPE a [<!ENTITY e '1'>%p;<!ENTITY f '2'><!ATTLIST a x CDATA 'd'>]><a>&e;&f;</a>"sv,
   "{doctype a internal}{entity e value='1'}{/doctype}<a>'1'</a>"sv},

  // Entities in content
  {"entity_expanded_recursively", "<!DOCTYPE r [<!ENTITY a 'x&b;y'><!ENTITY b '<b>B</b>'>]><r>&a;</r>"sv,
   "{doctype r internal}{entity a value='x&b;y'}{entity b value='<b>B</b>'}{/doctype}<r>'x'<b>'B'</b>'y'</r>"sv},
  {"entity_value_char_refs_form_markup", "<!DOCTYPE r [<!ENTITY e '&#60;b/>&#38;amp;'>]><r>&e;</r>"sv,
   "{doctype r internal}{entity e value='<b/>&amp;'}{/doctype}<r><b></b>'&'</r>"sv},
  // Names of every length around the longest whose reference fits in a word,
  // names that begin as others do, and a name of two bytes that are one letter,
  // each referred to with text after it.
  {"entity_names_short_and_long",
   "<!DOCTYPE r [<!ENTITY a '1'><!ENTITY ab '2'><!ENTITY abc '3'><!ENTITY abcd '4'>"
   "<!ENTITY abcde '5'><!ENTITY abcdef '6'><!ENTITY abcdefg '7'><!ENTITY \u00e9 '8'>]>"
   "<r>&abcdefg;&abcdef;&abcde;&abcd;&abc;&ab;&a;&\u00e9;&a;.</r>"sv,
   "{doctype r internal}{entity a value='1'}{entity ab value='2'}{entity abc value='3'}"
   "{entity abcd value='4'}{entity abcde value='5'}{entity abcdef value='6'}"
   "{entity abcdefg value='7'}{entity \u00e9 value='8'}{/doctype}<r>'765432181.'</r>"sv},
  {"entity_names_short_and_long_in_attribute",
   "<!DOCTYPE r [<!ENTITY a '1'><!ENTITY ab '2'><!ENTITY abc '3'><!ENTITY abcd '4'>"
   "<!ENTITY abcde '5'><!ENTITY abcdef '6'><!ENTITY abcdefg '7'><!ENTITY \u00e9 '8'>]>"
   "<r x='&abcdefg;&abcdef;&abcde;&abcd;&abc;&ab;&a;&\u00e9;&a;.'/>"sv,
   "{doctype r internal}{entity a value='1'}{entity ab value='2'}{entity abc value='3'}"
   "{entity abcd value='4'}{entity abcde value='5'}{entity abcdef value='6'}"
   "{entity abcdefg value='7'}{entity \u00e9 value='8'}{/doctype}<r x='765432181.'></r>"sv},
  {"entity_with_markup_followed_by_text",
   "<!DOCTYPE r [<!ENTITY e '<b>&f;</b>'><!ENTITY f 'F'>]><r>&e;&f;&e;...</r>"sv,
   "{doctype r internal}{entity e value='<b>&f;</b>'}{entity f value='F'}{/doctype}"
   "<r><b>'F'</b>'F'<b>'F'</b>'...'</r>"sv},

  // Attribute values: white space, references, and types other than CDATA
  {"cdata_white_space", "<a x=' a\tb\r\nc\rd&#9;e&#13;&#10;f '/>"sv, "<a x=' a b c d\\te\\r\\nf '></a>"sv},
  {"predefined_entities_in_attribute", "<a x='&lt;&amp;&quot;&apos;&gt;'/>"sv, "<a x='<&\"\\'>'></a>"sv},
  {"entity_white_space_in_attribute",
   "<!DOCTYPE a [<!ENTITY t 'p&#9;q'><!ENTITY r '&#38;#9;'><!ENTITY n '&#13;&#10;'>]>"
   "<a x='&t;|&r;|&n;'/>"sv,
   "{doctype a internal}{entity t value='p\\tq'}{entity r value='&#9;'}{entity n value='\\r\\n'}"
   "{/doctype}<a x='p q|\\t|  '></a>"sv},
  {"entity_quotes_and_letters_in_attribute",
   "<!DOCTYPE a [<!ENTITY q 'say \"\u00e9t\u00e9\"  now'><!ATTLIST a t NMTOKENS #IMPLIED>]>"
   "<a x='[&q;]' t=' &q;&q;'/>"sv,
   "{doctype a internal}{entity q value='say \"\u00e9t\u00e9\"  now'}{/doctype}"
   "<a x='[say \"\u00e9t\u00e9\"  now]' t='say \"\u00e9t\u00e9\" nowsay \"\u00e9t\u00e9\" now'></a>"sv},
  {"entity_nested_in_attribute", "<!DOCTYPE a [<!ENTITY o '[&i;]'><!ENTITY i '&#38;lt;'>]><a x='&o;&o;'/>"sv,
   "{doctype a internal}{entity o value='[&i;]'}{entity i value='&lt;'}{/doctype}<a x='[<][<]'></a>"sv},
  {"tokens_trimmed_and_collapsed",
   "<!DOCTYPE a [<!ENTITY s ' p  q '><!ATTLIST a t NMTOKENS #IMPLIED d NMTOKENS '  x \r\n y '>]>"
   "<a t='  &s;  &#32; r  '/>"sv,
   "{doctype a internal}{entity s value=' p  q '}{/doctype}<a t='p q r' d='x y'></a>"sv},
  {"plain_tokens_collapsed_where_spaced",
   "<!DOCTYPE a [<!ATTLIST a t NMTOKENS #IMPLIED i ID #IMPLIED c CDATA #IMPLIED>]>"
   "<a t='  x   y ' i='k' c=' k  l '/>"sv,
   "{doctype a internal}{/doctype}<a t='x y' i='k' c=' k  l '></a>"sv},
  {"tab_from_char_ref_is_kept_in_tokens", "<!DOCTYPE a [<!ATTLIST a t NMTOKENS #IMPLIED>]><a t=' x&#9; y '/>"sv,
   "{doctype a internal}{/doctype}<a t='x\\t y'></a>"sv},

  // Attribute defaults
  {"default_with_entity", "<!DOCTYPE a [<!ENTITY e 'E'><!ATTLIST a x CDATA 'a&e;&#33;b'>]><a/>"sv,
   "{doctype a internal}{entity e value='E'}{/doctype}<a x='aE!b'></a>"sv},
  {"first_attribute_declaration_binds",
   "<!DOCTYPE a [<!ATTLIST a x CDATA '1'><!ATTLIST a x CDATA '2' y CDATA '3' x CDATA '4'>]><a/>"sv,
   "{doctype a internal}{/doctype}<a x='1' y='3'></a>"sv},
  {"specified_value_wins", "<!DOCTYPE a [<!ATTLIST a x CDATA 'd'>]><a x='s'/>"sv,
   "{doctype a internal}{/doctype}<a x='s'></a>"sv},
  {"defaults_per_element", "<!DOCTYPE a [<!ATTLIST a x CDATA 'A'><!ATTLIST b x CDATA 'B'>]><a><b/></a>"sv,
   "{doctype a internal}{/doctype}<a x='A'><b x='B'></b></a>"sv},
  // Element and attribute names around the longest that fits in a word, and
  // names that begin as declared ones do: each finds its own declaration
  // (its type trims the value) or none.
  {"declared_names_around_a_word",
   "<!DOCTYPE r [<!ATTLIST abcdefgh abcdefgh NMTOKEN 'd8' abcdefghi NMTOKEN 'd9' abcdefg NMTOKEN 'd7'>"
   "<!ATTLIST abcdefghi x NMTOKEN 'x9'><!ATTLIST abcdefg x NMTOKEN 'x7'>]>"
   "<r><abcdefgh abcdefghi=' s ' abcdefg=' t ' abcdef=' u '/><abcdefghi/><abcdefg x=' v '/><abcdef/></r>"sv,
   "{doctype r internal}{/doctype}<r><abcdefgh abcdefghi='s' abcdefg='t' abcdef=' u ' abcdefgh='d8'>"
   "</abcdefgh><abcdefghi x='x9'></abcdefghi><abcdefg x='v'></abcdefg><abcdef></abcdef></r>"sv},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Dtd, WellFormedTest, ::testing::ValuesIn(kWellFormed),
                         ostrel_test::CaseName());

// A byte that is no UTF-8 in the document type declaration is found
// wherever it stands among the bytes before it, and after characters of
// every length.
TEST(DtdBytes, AnInvalidByteIsFoundWhereverItStands) {
  // The head is 18 bytes of ASCII and ends inside a comment, where the characters put before the
  // bad byte are legal, so the bad byte is the first thing that can fail. With no prefix and no
  // padding it stands at byte index 18, column 19.
  constexpr std::string_view kHead = "<!DOCTYPE a [<!-- ";
  // The second prefix holds characters of two, three and four bytes. That makes 9 bytes but 3
  // columns, so byte index and column can no longer be mistaken for each other.
  for (const std::string_view before : {""sv, "\u00e9\u20ac\U0001D11E"sv}) {
    // Sixteen lengths of padding, 0 to 15, cover two 8-byte words. The bad byte so lands at each
    // offset within a word, both with and without eight or more ASCII letters directly before it.
    for (size_t pad = 0; pad < 2 * sizeof(uint64_t); ++pad) {
      const std::string doc =
          std::string(kHead) + std::string(before) + std::string(pad, 'x') + "\xff -->]><a/>";
      const auto at = static_cast<XML_Index>(kHead.size() + before.size() + pad);
      // Columns count characters from 1, byte indexes count bytes from 0. With the multi-byte
      // prefix and no padding the byte index is 18 + 9 = 27, and the column is 18 + 3 + 1 = 22.
      const auto column = static_cast<XML_Size>(kHead.size() + (before.empty() ? 0 : 3) + pad + 1);
      EXPECT_EQ(verdict(parseAllWays(doc)),
                ostrel_test::verdict(XML_ERROR_INVALID_BYTES, 1, column, at))
          << pad;
    }
  }
}

// Events from a parameter entity's text carry the reference's position and
// no markup of their own; the reference itself goes to the default handler.
TEST(DtdPositions, EventsFromParameterEntitiesPointAtTheReference) {
  ostrel_test::Options options;
  // With positions on, an event in the log is followed by '@line:column#byte+count', where count
  // is the length of the event's own markup in bytes.
  options.positions = true;
  const Outcome outcome =
      parseAllWays("<!DOCTYPE a [\n<!ENTITY % p '<!--c-->'>\n %p;]><a/>"sv, options);
  EXPECT_EQ(outcome.status, XML_STATUS_OK) << outcome;
  // The entity declaration starts at byte 14 and is 24 bytes long; a newline and a space follow,
  // so '%p;' stands at byte 40. The comment from its text takes that position with a count of 0.
  // The end of '<a/>' also has a count of 0, because the one tag gives both events and the start
  // event already covers its 4 bytes.
  EXPECT_EQ(outcome.log,
            "{doctype a internal}@1:1#0+13{entity %p value='<!--c-->'}@2:1#14+24"
            "<!--c-->@3:2#40+0{/doctype}@3:5#43+2<a>@3:7#45+4</a>@3:7#45+0");
}

// ---------------------------------------------------------------------------
// Documents that break a rule of the DTD: the error and its culprit.

// clang-format off
const NotWellFormed kDoctypeSyntax[] = {
  {"no_space_before_name", "<!DOCTYPEa><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 10, 9},
  {"no_name", "<!DOCTYPE ><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 11, 10},
  {"lowercase_system", "<!DOCTYPE a system 'x'><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 13, 12},
  {"public_without_system_id", "<!DOCTYPE a PUBLIC 'p'><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 23, 22},
  {"no_space_before_system_literal", "<!DOCTYPE a SYSTEM'x'><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 19, 18},
  {"tab_in_public_id", "<!DOCTYPE a PUBLIC 'a\tb' 'x'><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 22, 21},
  {"non_ascii_in_public_id", "<!DOCTYPE a PUBLIC '\u00E9' 'x'><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 21, 20},
  {"control_in_system_id", "<!DOCTYPE a SYSTEM 'x\x01'><a/>"sv, XML_ERROR_INVALID_CHAR, 1, 22, 21},
  {"parameter_entity_in_head", "<!DOCTYPE a %p;><a/>"sv, XML_ERROR_PARAM_ENTITY_REF_IN_MARKUP, 1, 13, 12},
  {"junk_after_subset", "<!DOCTYPE a [] x><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 16, 15},
  {"parameter_entity_after_subset", "<!DOCTYPE a [<!ENTITY % e ''>] %e; >\n<a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 32, 31},
  {"junk_in_subset", "<!DOCTYPE a [ x ]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 15, 14},
  {"control_in_subset", "<!DOCTYPE a [ \x02 ]><a/>"sv, XML_ERROR_INVALID_CHAR, 1, 15, 14},
  {"unknown_declaration", "<!DOCTYPE a [<!ELEMENTS a ANY>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 16, 15},
  // Bytes that are no UTF-8, before, among and after runs of ASCII and
  // characters of other lengths.
  {"invalid_byte_in_subset_comment", "<!DOCTYPE a [<!-- \xff -->]><a/>"sv, XML_ERROR_INVALID_BYTES, 1, 19, 18},
  {"invalid_byte_after_long_ascii", "<!DOCTYPE a [<!ENTITY e 'abcdefghijklmnop\xc3'>]><a/>"sv, XML_ERROR_INVALID_BYTES, 1, 42, 41},
  {"invalid_byte_after_other_characters",
   "<!DOCTYPE a [<!ENTITY e '\u00e9\u20ac\U0001D11E abcdefgh \xe2\x82'>]><a/>"sv, XML_ERROR_INVALID_BYTES, 1, 39, 44},
  {"lowercase_declaration", "<!DOCTYPE a [<!element a ANY>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 16, 15},
  {"nested_doctype", "<!DOCTYPE a [<!DOCTYPE b>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 16, 15},
  {"conditional_section_in_internal_subset", "<!DOCTYPE a [<![INCLUDE[]]>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 16, 15},
  {"section_end_without_section", "<!DOCTYPE a [ ]]> ]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 16, 15},
  {"unclosed_head", "<!DOCTYPE a SYSTEM 'x'"sv, XML_ERROR_UNCLOSED_TOKEN, 1, 23, 22},
  {"unclosed_subset", "<!DOCTYPE a [<!ELEMENT a ANY>"sv, XML_ERROR_UNCLOSED_TOKEN, 1, 30, 29},
  {"unclosed_after_subset", "<!DOCTYPE a [] "sv, XML_ERROR_UNCLOSED_TOKEN, 1, 16, 15},
  {"unclosed_declaration", "<!DOCTYPE a [<!ENTITY e 'v'"sv, XML_ERROR_UNCLOSED_TOKEN, 1, 28, 27},
  {"unclosed_literal", "<!DOCTYPE a [<!ENTITY e 'v>]><a/>"sv, XML_ERROR_UNCLOSED_TOKEN, 1, 34, 33},
  {"unclosed_comment", "<!DOCTYPE a [<!-- ]><a/>"sv, XML_ERROR_UNCLOSED_TOKEN, 1, 25, 24},
  {"second_doctype", "<!DOCTYPE a><!DOCTYPE a><a/>"sv, XML_ERROR_MISPLACED_DOCTYPE, 1, 13, 12},
  {"doctype_in_content", "<a><!DOCTYPE a></a>"sv, XML_ERROR_MISPLACED_DOCTYPE, 1, 4, 3},
  {"doctype_after_root", "<a/><!DOCTYPE a>"sv, XML_ERROR_JUNK_AFTER_DOC_ELEMENT, 1, 5, 4},
};

// The numbers of a row are line, column and byte index; in these one-line ASCII documents the
// column is the byte index plus 1. Syntax errors point at the character or word that does not fit:
// the comma after 'b|c', column 30, in choice_and_sequence_mixed. A bad character reference is
// reported at its ampersand (column 35 in bad_char_ref_in_default), but a reference without a
// semicolon where the semicolon was due (the closing quote, column 38, in
// ampersand_alone_in_default).
const NotWellFormed kMarkupDeclarations[] = {
  // Comments and processing instructions
  {"double_hyphen_in_comment", "<!DOCTYPE a [<!-- a -- b -->]><a/>"sv, XML_ERROR_DOUBLE_HYPHEN_IN_COMMENT, 1, 21, 20},
  {"comment_ending_in_hyphen", "<!DOCTYPE a [<!-- a --->]><a/>"sv, XML_ERROR_DOUBLE_HYPHEN_IN_COMMENT, 1, 21, 20},
  {"control_in_comment", "<!DOCTYPE a [<!--\x01-->]><a/>"sv, XML_ERROR_INVALID_CHAR, 1, 18, 17},
  {"xml_declaration_in_subset", "<!DOCTYPE a [<?xml version='1.0'?>]><a/>"sv, XML_ERROR_MISPLACED_XML_DECL, 1, 14, 13},
  {"reserved_pi_target", "<!DOCTYPE a [<?XmL x?>]><a/>"sv, XML_ERROR_RESERVED_PI_TARGET, 1, 16, 15},
  {"pi_without_space_before_data", "<!DOCTYPE a [<?t'x'?>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 17, 16},

  // Element type declarations
  {"element_without_content", "<!DOCTYPE a [<!ELEMENT a>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 25, 24},
  {"element_lowercase_keyword", "<!DOCTYPE a [<!ELEMENT a empty>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 26, 25},
  {"choice_and_sequence_mixed", "<!DOCTYPE a [<!ELEMENT a (b|c,d)>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 30, 29},
  {"empty_group", "<!DOCTYPE a [<!ELEMENT a ()>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 27, 26},
  {"trailing_separator", "<!DOCTYPE a [<!ELEMENT a (b,)>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 29, 28},
  {"space_before_occurrence", "<!DOCTYPE a [<!ELEMENT a (b) *>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 30, 29},
  {"unclosed_group", "<!DOCTYPE a [<!ELEMENT a (b>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 28, 27},
  {"mixed_names_without_star", "<!DOCTYPE a [<!ELEMENT a (#PCDATA|b)>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 37, 36},
  {"mixed_with_plus", "<!DOCTYPE a [<!ELEMENT a (#PCDATA)+>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 35, 34},
  {"mixed_with_sequence", "<!DOCTYPE a [<!ELEMENT a (#PCDATA,b)*>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 34, 33},
  {"pcdata_nested", "<!DOCTYPE a [<!ELEMENT a ((#PCDATA))>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 28, 27},
  {"pcdata_not_first", "<!DOCTYPE a [<!ELEMENT a (b|#PCDATA)*>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 29, 28},
  {"pcdata_lowercase", "<!DOCTYPE a [<!ELEMENT a (#pcdata)>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 27, 26},
  {"group_occurrence_twice", "<!DOCTYPE a [<!ELEMENT a (b)*?>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 30, 29},

  // Attribute-list declarations
  {"attribute_without_type", "<!DOCTYPE a [<!ATTLIST a x #IMPLIED>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 28, 27},
  {"unknown_type", "<!DOCTYPE a [<!ATTLIST a x STRING #IMPLIED>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 28, 27},
  {"unknown_default_keyword", "<!DOCTYPE a [<!ATTLIST a x CDATA #DEFAULT>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 34, 33},
  {"fixed_without_value", "<!DOCTYPE a [<!ATTLIST a x CDATA #FIXED>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 40, 39},
  {"no_default", "<!DOCTYPE a [<!ATTLIST a x CDATA>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 33, 32},
  {"no_space_between_definitions", "<!DOCTYPE a [<!ATTLIST a x CDATA 'v'y CDATA 'w'>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 37, 36},
  {"notation_type_without_group", "<!DOCTYPE a [<!ATTLIST a x NOTATION #IMPLIED>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 37, 36},
  {"empty_enumeration", "<!DOCTYPE a [<!ATTLIST a x () #IMPLIED>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 29, 28},
  {"enumeration_with_comma", "<!DOCTYPE a [<!ATTLIST a x (p,q) #IMPLIED>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 30, 29},
  {"lt_in_default", "<!DOCTYPE a [<!ATTLIST a x CDATA 'a<b'>]><a/>"sv, XML_ERROR_LT_IN_ATTRIBUTE, 1, 36, 35},
  {"ampersand_alone_in_default", "<!DOCTYPE a [<!ATTLIST a x CDATA 'a&b'>]><a/>"sv, XML_ERROR_REFERENCE_WITHOUT_SEMICOLON, 1, 38, 37},
  {"bad_char_ref_in_default", "<!DOCTYPE a [<!ATTLIST a x CDATA '&#1;'>]><a/>"sv, XML_ERROR_BAD_CHAR_REF, 1, 35, 34},
  {"control_in_default", "<!DOCTYPE a [<!ATTLIST a x CDATA '\x01'>]><a/>"sv, XML_ERROR_INVALID_CHAR, 1, 35, 34},

  // Entity declarations
  {"entity_without_value", "<!DOCTYPE a [<!ENTITY e>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 24, 23},
  {"entity_two_values", "<!DOCTYPE a [<!ENTITY e 'a' 'b'>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 29, 28},
  {"no_space_after_percent", "<!DOCTYPE a [<!ENTITY %e 'x'>]><a/>"sv, XML_ERROR_PARAM_ENTITY_REF_IN_MARKUP, 1, 23, 22},
  {"no_space_before_percent", "<!DOCTYPE a [<!ENTITY% e 'x'>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 22, 21},
  {"percent_in_entity_value", "<!DOCTYPE a [<!ENTITY e '50% off'>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 28, 27},
  {"ampersand_alone_in_entity_value", "<!DOCTYPE a [<!ENTITY e 'a&b'>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 29, 28},
  {"bad_char_ref_in_entity_value", "<!DOCTYPE a [<!ENTITY e '&#xD800;'>]><a/>"sv, XML_ERROR_BAD_CHAR_REF, 1, 26, 25},
  {"huge_char_ref_in_entity_value", "<!DOCTYPE a [<!ENTITY e '&#99999999999;'>]><a/>"sv, XML_ERROR_BAD_CHAR_REF, 1, 26, 25},
  {"char_ref_with_letter", "<!DOCTYPE a [<!ENTITY e '&#1a;'>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 29, 28},
  {"control_in_entity_value", "<!DOCTYPE a [<!ENTITY e 'a\x01'>]><a/>"sv, XML_ERROR_INVALID_CHAR, 1, 27, 26},
  {"ndata_on_parameter_entity", "<!DOCTYPE a [<!ENTITY % e SYSTEM 'x' NDATA n>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 38, 37},
  {"ndata_on_internal_entity", "<!DOCTYPE a [<!ENTITY e 'x' NDATA n>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 29, 28},
  {"ndata_lowercase", "<!DOCTYPE a [<!ENTITY e SYSTEM 'x' ndata n>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 36, 35},
  {"public_entity_without_system_id", "<!DOCTYPE a [<!ENTITY e PUBLIC 'p'>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 35, 34},

  // Notation declarations
  {"notation_without_id", "<!DOCTYPE a [<!NOTATION n>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 26, 25},
  {"notation_system_without_literal", "<!DOCTYPE a [<!NOTATION n SYSTEM>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 33, 32},
};

// In the internal subset parameter-entity references may only stand
// between declarations.
const NotWellFormed kParameterEntitiesInInternalSubset[] = {
  {"in_content_model", "<!DOCTYPE a [<!ENTITY % m '(b)'><!ELEMENT a %m;>]><a/>"sv, XML_ERROR_PARAM_ENTITY_REF_IN_MARKUP, 1, 45, 44},
  {"as_element_name", "<!DOCTYPE a [<!ENTITY % n 'a'><!ELEMENT %n; ANY>]><a/>"sv, XML_ERROR_PARAM_ENTITY_REF_IN_MARKUP, 1, 41, 40},
  {"in_attribute_list", "<!DOCTYPE a [<!ENTITY % d 'x CDATA #IMPLIED'><!ATTLIST a %d;>]><a/>"sv, XML_ERROR_PARAM_ENTITY_REF_IN_MARKUP, 1, 58, 57},
  {"in_entity_value", "<!DOCTYPE a [<!ENTITY % p ''><!ENTITY e 'x%p;'>]><a/>"sv, XML_ERROR_PARAM_ENTITY_REF_IN_MARKUP, 1, 43, 42},
  {"in_parameter_entity_value", "<!DOCTYPE a [<!ENTITY % p ''><!ENTITY % q '%p;'>]><a/>"sv, XML_ERROR_PARAM_ENTITY_REF_IN_MARKUP, 1, 44, 43},
  {"in_declaration_from_an_entity",
   "<!DOCTYPE a [<!ENTITY % m '(b)'><!ENTITY % p '<!ELEMENT a &#37;m;>'>%p;]><a/>"sv,
   XML_ERROR_PARAM_ENTITY_REF_IN_MARKUP, 1, 69, 68},
  {"as_entity_name", "<!DOCTYPE a [<!ENTITY % n 'e'><!ENTITY %n; 'x'>]><a/>"sv, XML_ERROR_PARAM_ENTITY_REF_IN_MARKUP, 1, 40, 39},
  {"in_notation", "<!DOCTYPE a [<!ENTITY % s 'SYSTEM \"x\"'><!NOTATION n %s;>]><a/>"sv, XML_ERROR_PARAM_ENTITY_REF_IN_MARKUP, 1, 53, 52},
};

// A parameter entity referred to between declarations must hold whole
// declarations; errors in its text are reported at the reference.
const NotWellFormed kParameterEntitiesBetweenDeclarations[] = {
  {"half_a_declaration", "<!DOCTYPE a [<!ENTITY % p '<!ELEMENT a'>%p; ANY>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 41, 40},
  {"declaration_end_outside", "<!DOCTYPE a [<!ENTITY % p '<!ENTITY e \"x\"'>%p;>]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 44, 43},
  {"subset_end_inside", "<!DOCTYPE a [<!ENTITY % p ']>'>%p;<a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 32, 31},
  {"text_inside", "<!DOCTYPE a [<!ENTITY % p 'text'>\n %p;]><a/>"sv, XML_ERROR_DTD_SYNTAX, 2, 2, 35},
  {"syntax_error_inside", "<!DOCTYPE a [<!ENTITY % p '<!ELEMENT a (b|c,d)>'> %p;]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 51, 50},
  {"unterminated_reference", "<!DOCTYPE a [<!ENTITY % p ''>%p ]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 32, 31},
  {"reference_without_name", "<!DOCTYPE a [% p;]><a/>"sv, XML_ERROR_DTD_SYNTAX, 1, 15, 14},
  {"reference_in_content_is_text", "<!DOCTYPE a [<!ENTITY % p ''>]>%p;<a/>"sv, XML_ERROR_TEXT_OUTSIDE_ROOT, 1, 32, 31},
};

// Entity Declared: where the document cannot have declared an entity
// elsewhere, a reference to an undeclared one is an error.
const NotWellFormed kEntityDeclared[] = {
  {"in_content_without_dtd", "<a>&e;</a>"sv, XML_ERROR_UNDEFINED_ENTITY, 1, 4, 3},
  {"in_content_with_internal_subset", "<!DOCTYPE a [<!ENTITY f 'x'>]><a>&e;</a>"sv, XML_ERROR_UNDEFINED_ENTITY, 1, 34, 33},
  {"in_attribute", "<!DOCTYPE a []><a x='&e;'/>"sv, XML_ERROR_UNDEFINED_ENTITY, 1, 22, 21},
  {"in_default_value", "<!DOCTYPE a [<!ATTLIST a x CDATA 'v&e;'>]><a/>"sv, XML_ERROR_UNDEFINED_ENTITY, 1, 36, 35},
  {"declared_after_use_in_default", "<!DOCTYPE a [<!ATTLIST a x CDATA '&e;'><!ENTITY e 'x'>]><a/>"sv, XML_ERROR_UNDEFINED_ENTITY, 1, 35, 34},
  {"in_entity_text", "<!DOCTYPE a [<!ENTITY e '&f;'>]><a>&e;</a>"sv, XML_ERROR_UNDEFINED_ENTITY, 1, 36, 35},
  {"in_entity_text_in_attribute", "<!DOCTYPE a [<!ENTITY e '&f;'>]><a x='&e;'/>"sv, XML_ERROR_UNDEFINED_ENTITY, 1, 39, 38},
  {"standalone_with_external_subset",
   "<?xml version='1.0' standalone='yes'?><!DOCTYPE a SYSTEM 'a.dtd'><a>&e;</a>"sv,
   XML_ERROR_UNDEFINED_ENTITY, 1, 69, 68},
  {"standalone_declared_in_parameter_entity",
   "<?xml version='1.0' standalone='yes'?><!DOCTYPE a [<!ENTITY % p '<!ENTITY e \"x\">'>%p;]><a>&e;</a>"sv,
   XML_ERROR_UNDEFINED_ENTITY, 1, 91, 90},
  {"standalone_declared_in_parameter_entity_used_in_attribute",
   "<?xml version='1.0' standalone='yes'?><!DOCTYPE a [<!ENTITY % p '<!ENTITY e \"x\">'>%p;]><a x='&e;'/>"sv,
   XML_ERROR_UNDEFINED_ENTITY, 1, 94, 93},
  {"standalone_declared_in_parameter_entity_text_after",
   "<?xml version='1.0' standalone='yes'?><!DOCTYPE a [<!ENTITY % p '<!ENTITY e \"x\">'>%p;]><a>&e;....</a>"sv,
   XML_ERROR_UNDEFINED_ENTITY, 1, 91, 90},
  {"standalone_declared_in_parameter_entity_used_in_attribute_text_after",
   "<?xml version='1.0' standalone='yes'?><!DOCTYPE a [<!ENTITY % p '<!ENTITY e \"x\">'>%p;]><a x='&e;.....'/>"sv,
   XML_ERROR_UNDEFINED_ENTITY, 1, 94, 93},
  {"beginning_of_a_declared_name_in_attribute", "<!DOCTYPE a [<!ENTITY ab 'x'>]><a x='&ab;&a;.....'/>"sv,
   XML_ERROR_UNDEFINED_ENTITY, 1, 42, 41},
  {"beginning_of_a_declared_name", "<!DOCTYPE a [<!ENTITY ab 'x'>]><a>&ab;&a;....</a>"sv,
   XML_ERROR_UNDEFINED_ENTITY, 1, 39, 38},
};

// No Recursion, Parsed Entity, No External Entity References, No < in
// Attribute Values.
const NotWellFormed kEntityReferences[] = {
  {"recursion_direct", "<!DOCTYPE a [<!ENTITY e 'x&e;'>]><a>&e;</a>"sv, XML_ERROR_RECURSIVE_ENTITY_REF, 1, 37, 36},
  {"recursion_indirect", "<!DOCTYPE a [<!ENTITY e '&f;'><!ENTITY f '&g;'><!ENTITY g '&e;'>]><a>&e;</a>"sv, XML_ERROR_RECURSIVE_ENTITY_REF, 1, 70, 69},
  {"recursion_in_attribute", "<!DOCTYPE a [<!ENTITY e '&f;'><!ENTITY f '&e;'>]><a x='&e;'/>"sv, XML_ERROR_RECURSIVE_ENTITY_REF, 1, 56, 55},
  {"recursion_in_default", "<!DOCTYPE a [<!ENTITY e '&f;'><!ENTITY f '&e;'><!ATTLIST a x CDATA '&e;'>]><a/>"sv, XML_ERROR_RECURSIVE_ENTITY_REF, 1, 69, 68},
  {"recursion_of_parameter_entity", "<!DOCTYPE a [<!ENTITY % p '&#37;p;'>%p;]><a/>"sv, XML_ERROR_RECURSIVE_ENTITY_REF, 1, 37, 36},
  {"recursion_of_parameter_entity_indirect", "<!DOCTYPE a [<!ENTITY % p '&#37;q;'><!ENTITY % q ' &#37;p;'>%p;]><a/>"sv, XML_ERROR_RECURSIVE_ENTITY_REF, 1, 61, 60},
  {"unparsed_in_content", "<!DOCTYPE a [<!NOTATION n SYSTEM 'n'><!ENTITY u SYSTEM 'u' NDATA n>]><a>&u;</a>"sv, XML_ERROR_UNPARSED_ENTITY_REF, 1, 73, 72},
  {"recursion_in_attribute_text_after", "<!DOCTYPE a [<!ENTITY e '&f;.....'><!ENTITY f '&e;.....'>]><a x='&e;.....'/>"sv, XML_ERROR_RECURSIVE_ENTITY_REF, 1, 66, 65},
  {"external_in_attribute_text_after", "<!DOCTYPE a [<!ENTITY e SYSTEM 'e.xml'>]><a x='&e;.....'/>"sv, XML_ERROR_EXTERNAL_ENTITY_IN_ATTRIBUTE, 1, 48, 47},
  {"unparsed_in_attribute_text_after", "<!DOCTYPE a [<!NOTATION n SYSTEM 'n'><!ENTITY u SYSTEM 'u' NDATA n>]><a x='&u;.....'/>"sv, XML_ERROR_UNPARSED_ENTITY_REF, 1, 76, 75},
  {"lt_in_replacement_text_text_after", "<!DOCTYPE a [<!ENTITY e '&#60;'>]><a x='&e;.....'/>"sv, XML_ERROR_LT_IN_ATTRIBUTE, 1, 41, 40},
  {"recursion_direct_text_after", "<!DOCTYPE a [<!ENTITY e 'x&e;.....'>]><a>&e;.....</a>"sv, XML_ERROR_RECURSIVE_ENTITY_REF, 1, 42, 41},
  {"unparsed_in_content_text_after", "<!DOCTYPE a [<!NOTATION n SYSTEM 'n'><!ENTITY u SYSTEM 'u' NDATA n>]><a>&u;.....</a>"sv, XML_ERROR_UNPARSED_ENTITY_REF, 1, 73, 72},
  {"unparsed_in_attribute", "<!DOCTYPE a [<!NOTATION n SYSTEM 'n'><!ENTITY u SYSTEM 'u' NDATA n>]><a x='&u;'/>"sv, XML_ERROR_UNPARSED_ENTITY_REF, 1, 76, 75},
  {"external_in_attribute", "<!DOCTYPE a [<!ENTITY e SYSTEM 'e.xml'>]><a x='&e;'/>"sv, XML_ERROR_EXTERNAL_ENTITY_IN_ATTRIBUTE, 1, 48, 47},
  {"external_in_default", "<!DOCTYPE a [<!ENTITY e SYSTEM 'e.xml'><!ATTLIST a x CDATA '&e;'>]><a/>"sv, XML_ERROR_EXTERNAL_ENTITY_IN_ATTRIBUTE, 1, 61, 60},
  {"external_nested_in_attribute", "<!DOCTYPE a [<!ENTITY e SYSTEM 'e.xml'><!ENTITY i 'x&e;'>]><a x='&i;'/>"sv, XML_ERROR_EXTERNAL_ENTITY_IN_ATTRIBUTE, 1, 66, 65},
  {"lt_in_replacement_text", "<!DOCTYPE a [<!ENTITY e '&#60;'>]><a x='&e;'/>"sv, XML_ERROR_LT_IN_ATTRIBUTE, 1, 41, 40},
  {"lt_nested_in_replacement_text", "<!DOCTYPE a [<!ENTITY e '<'><!ENTITY f 'x&e;'>]><a x='&f;'/>"sv, XML_ERROR_LT_IN_ATTRIBUTE, 1, 55, 54},
  {"lt_in_default_through_entity", "<!DOCTYPE a [<!ENTITY e '<'><!ATTLIST a x CDATA 'y&e;'>]><a/>"sv, XML_ERROR_LT_IN_ATTRIBUTE, 1, 51, 50},
  {"malformed_reference_in_replacement_text", "<!DOCTYPE a [<!ENTITY e '&#38;'>]><a x='&e;'/>"sv, XML_ERROR_AMPERSAND_NOT_REFERENCE, 1, 41, 40},
  {"cdata_end_in_replacement_text", "<!DOCTYPE a [<!ENTITY e 'x]]&#62;'>]><a>&e;</a>"sv, XML_ERROR_CDATA_END_IN_TEXT, 1, 41, 40},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(DoctypeSyntax, NotWellFormedTest, ::testing::ValuesIn(kDoctypeSyntax),
                         ostrel_test::CaseName());
// googletest puts the prefix in front of the suite name, which keeps the tables that share
// NotWellFormedTest apart. A case name therefore has to be unique within its own table, not across
// the tables.
INSTANTIATE_TEST_SUITE_P(MarkupDeclarations, NotWellFormedTest,
                         ::testing::ValuesIn(kMarkupDeclarations), ostrel_test::CaseName());
INSTANTIATE_TEST_SUITE_P(ParameterEntitiesInInternalSubset, NotWellFormedTest,
                         ::testing::ValuesIn(kParameterEntitiesInInternalSubset),
                         ostrel_test::CaseName());
INSTANTIATE_TEST_SUITE_P(ParameterEntitiesBetweenDeclarations, NotWellFormedTest,
                         ::testing::ValuesIn(kParameterEntitiesBetweenDeclarations),
                         ostrel_test::CaseName());
INSTANTIATE_TEST_SUITE_P(EntityDeclared, NotWellFormedTest, ::testing::ValuesIn(kEntityDeclared),
                         ostrel_test::CaseName());
INSTANTIATE_TEST_SUITE_P(EntityReferences, NotWellFormedTest,
                         ::testing::ValuesIn(kEntityReferences), ostrel_test::CaseName());

// Where the document may have declared an entity in markup the parser did
// not read, an undeclared one is no error.
TEST(DtdEntityDeclared, UndeclaredEntityIsSkippedWhereTheDtdWasNotReadWhole) {
  // Three ways for a declaration to have been missed: an external subset, a reference to a
  // parameter entity, and an external subset with standalone='no'. In the second document the
  // parameter entity is internal and empty, yet the mere reference to it is enough to lift the
  // rule. The counterpart is standalone_with_external_subset in kEntityDeclared, where
  // standalone='yes' turns the same kind of reference into an error.
  for (const std::string_view doc : {
           "<!DOCTYPE a SYSTEM 'a.dtd'><a x='[&e;]'>&e;</a>"sv,
           "<!DOCTYPE a [<!ENTITY % p ''>%p;]><a x='[&e;]'>&e;</a>"sv,
           "<?xml version='1.0' standalone='no'?><!DOCTYPE a SYSTEM 'a.dtd'><a>&e;</a>"sv,
       }) {
    SCOPED_TRACE(doc);
    const Outcome outcome = parseAllWays(doc);
    // Success is all that is required here. What the log says about the skipped reference is not
    // compared, so this test does not fix it.
    EXPECT_EQ(outcome.status, XML_STATUS_OK) << outcome;
  }
}

// ---------------------------------------------------------------------------
// Attribute defaults: XML_GetSpecifiedAttributeCount and XML_GetIdAttributeIndex.

struct AttributeRecord {
  // One '<name attributes specified=n id=n>' entry per start tag, in document order. End tags
  // leave no trace, because attributesOf installs no end handler.
  std::string log;
};

// Start handler that records the attributes together with the two counts the parser keeps about
// them. It has to be installed along with XML_UseParserAsHandlerArg: the argument is then the
// parser, which the two count functions need, and the record is reached through the parser's user
// data.
void onStartWithCounts(void* arg, const XML_Char* name, const XML_Char** atts) {
  auto* parser = static_cast<XML_Parser>(arg);
  auto& record = *static_cast<AttributeRecord*>(XML_GetUserData(parser));
  record.log += std::string("<") + name;
  // atts alternates names and values and ends with a null pointer, so the loop steps by two.
  // Values are written without quotes; an expected string such as 'c= 2  x  d=dv' therefore shows
  // the value's own spaces followed by the separator.
  for (const XML_Char** a = atts; *a; a += 2) record.log += std::string(" ") + a[0] + "=" + a[1];
  // Both numbers refer to entries of atts, not to attributes. One specified attribute adds 2 to
  // the count, and the ID index is the position of the ID's name, or -1 if the element has none.
  // They describe the start tag being reported, so they are read inside the handler.
  record.log += " specified=" + std::to_string(XML_GetSpecifiedAttributeCount(parser)) +
                " id=" + std::to_string(XML_GetIdAttributeIndex(parser)) + ">";
}

// Parses doc in a single call with nothing but the start handler installed and returns the
// record's log. No external-entity handler is set and parameter-entity parsing is not turned on,
// so external pieces stay unread; DefaultsStopAfterAnUnreadParameterEntity relies on that. The
// record is declared before the parser, so it outlives the parser that points to it.
std::string attributesOf(std::string_view doc) {
  AttributeRecord record;
  const ParserPtr parser(XML_ParserCreate(nullptr));
  if (!parser) return "no parser";
  XML_SetUserData(parser.get(), &record);
  XML_UseParserAsHandlerArg(parser.get());
  XML_SetElementHandler(parser.get(), onStartWithCounts, nullptr);
  if (XML_Parse(parser.get(), doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK) {
    // A failed parse gives the name of the error in place of the log, and the entries of earlier
    // tags are dropped. Tests of failing documents can so compare with errorName alone, whatever
    // came before the culprit.
    return ostrel_test::errorName(XML_GetErrorCode(parser.get()));
  }
  return record.log;
}

// Specified attributes come first in the order of the tag, then the defaults it left out in the
// order of the declarations. #REQUIRED and #IMPLIED attributes have no default and appear only
// when specified.
TEST(DtdAttributeDefaults, DefaultsFollowTheSpecifiedAttributes) {
  constexpr std::string_view kDtd =
      "<!DOCTYPE a [<!ATTLIST a id ID #IMPLIED d CDATA 'dv' f CDATA #FIXED 'fv' "
      "r CDATA #REQUIRED i CDATA #IMPLIED>]>";
  EXPECT_EQ(attributesOf(std::string(kDtd) + "<a r='1'/>"), "<a r=1 d=dv f=fv specified=2 id=-1>");
  // Three specified attributes make 6 entries, and the name 'id' is entry 2, after 'd' and its
  // value. The default of d is not added, since the tag gives that attribute, which leaves f.
  EXPECT_EQ(attributesOf(std::string(kDtd) + "<a d='x' id='k' r='1'/>"),
            "<a d=x id=k r=1 f=fv specified=6 id=2>");
  // A missing #REQUIRED attribute breaks validity, not well-formedness, so the tag is accepted and
  // r is just absent. With no attribute specified the count is 0 although two defaults are
  // delivered.
  EXPECT_EQ(attributesOf(std::string(kDtd) + "<a/>"), "<a d=dv f=fv specified=0 id=-1>");
}

TEST(DtdAttributeDefaults, TheIdIsTheFirstDeclaredIdTheElementHas) {
  // Three attributes declared ID, two of them with defaults: the ID is the
  // first of them in declaration order that is specified or defaulted,
  // wherever its entry ends up.
  constexpr std::string_view kDtd =
      "<!DOCTYPE a [<!ATTLIST a x ID #IMPLIED d CDATA 'dv' y ID 'yd' z ID 'zd'>]>";
  struct Case {
    std::string_view tag;
    std::string_view expected;
  };
  // In the third tag z is specified and comes first in atts, but y is declared before z and is
  // present by default. The entries are z, s, d, dv, y, yd, so the index is 4 and not 0. In the
  // second tag x is present, the first declared of the three, and its index is 0.
  for (const Case& c : {
           Case{"<a/>", "<a d=dv y=yd z=zd specified=0 id=2>"},
           Case{"<a x='k'/>", "<a x=k d=dv y=yd z=zd specified=2 id=0>"},
           Case{"<a z='s'/>", "<a z=s d=dv y=yd specified=2 id=4>"},
           Case{"<a d='e' y='s'/>", "<a d=e y=s z=zd specified=4 id=2>"},
       }) {
    EXPECT_EQ(attributesOf(std::string(kDtd) + std::string(c.tag)), c.expected) << c.tag;
  }
}

// Tags of an element with declared attributes that repeat the names of the
// tags before them, each written several times with room after it: every
// one takes its defaults, its ID and the normal form of its values from the
// declarations, whether its names were read anew or compared with an
// earlier tag's, and a repeated name fails the tag.
TEST(DtdAttributeDefaults, TagsThatRepeatTheNamesOfAnEarlierTag) {
  // The types decide how a value is normalized: id and t are tokens, so spaces are trimmed and
  // collapsed, while c is CDATA and keeps them. The entity's text holds two spaces so that the
  // same reference shows the difference between the two.
  constexpr std::string_view kDtd =
      "<!DOCTYPE r [<!ATTLIST a id ID #IMPLIED t NMTOKENS #IMPLIED c CDATA #IMPLIED "
      "d CDATA 'dv' k (x|y) 'x'><!ENTITY e 'E  e'>]><r>";
  // More than the tags of an element that leave the names it repeats before
  // an earlier tag's names give way to theirs.
  constexpr int kRepeats = 9;
  const std::string room(40, ' ');
  struct Case {
    std::string_view tag;
    std::string_view expected;
  };
  // The first five tags specify the same names with different values; the later ones change the
  // order, add a name or leave some out. The i3 and i4 rows use the same entity: c keeps both
  // spaces as 'E  e', t collapses them to 'E e'. In the i5 row a literal tab becomes a space,
  // which separates the tokens of t and stays at the end of c.
  const Case cases[] = {
      {"<a id='i1' t='u' c='1'/>", "<a id=i1 t=u c=1 d=dv k=x specified=6 id=0>"},
      {"<a id='i2' t=' u  v ' c=' 2  x '/>", "<a id=i2 t=u v c= 2  x  d=dv k=x specified=6 id=0>"},
      {"<a id='i3' t='u' c='&e;'/>", "<a id=i3 t=u c=E  e d=dv k=x specified=6 id=0>"},
      {"<a id='i4' t='&e;' c='4'/>", "<a id=i4 t=E e c=4 d=dv k=x specified=6 id=0>"},
      {"<a id='i5' t='u\tv' c='5\t'/>", "<a id=i5 t=u v c=5  d=dv k=x specified=6 id=0>"},
      {"<a c='6' id='i6' k='y'/>", "<a c=6 id=i6 k=y d=dv specified=6 id=2>"},
      {"<a id='i7' t='u' c='7' z='8'/>", "<a id=i7 t=u c=7 z=8 d=dv k=x specified=8 id=0>"},
      {"<a id=' i9 '/>", "<a id=i9 d=dv k=x specified=2 id=0>"},
      {"<a z='10' id='i10'/>", "<a z=10 id=i10 d=dv k=x specified=4 id=2>"},
  };
  std::string doc(kDtd), expected = "<r specified=0 id=-1>";
  for (const Case& c : cases) {
    // Writing a tag several times in a row means that the first copy follows a tag of another
    // shape and the next ones follow an equal tag. The result must not depend on which it is, so
    // the same expected entry is added for each copy. The spaces from room are character data, for
    // which no handler is installed.
    for (int i = 0; i < kRepeats; ++i) {
      doc += std::string(c.tag) + room;
      expected += c.expected;
    }
  }
  EXPECT_EQ(attributesOf(doc + "</r>"), expected);
  // Two good tags with the names id, t, c come first, so the failing tag has earlier names to be
  // compared with.
  const std::string lead =
      std::string(kDtd) + "<a id='i1' t='u' c='1'/>" + room + "<a id='i2' t='u' c='1'/>" + room;
  // The repeated name comes at different places: after all the names of the earlier tag, in the
  // place where that tag had c, and after a name the earlier tag did not have. The last two show
  // that a match with the earlier tag must not hide a repeat.
  for (std::string_view repeating : {"<a id='i3' t='u' c='1' t='v'/>", "<a id='i3' t='u' id='i4'/>",
                                     "<a id='i3' t='u' c='1' z='' c=''/>"}) {
    EXPECT_EQ(attributesOf(lead + std::string(repeating) + room + "</r>"),
              ostrel_test::errorName(XML_ERROR_DUPLICATE_ATTRIBUTE))
        << repeating;
  }
}

// A long list of declarations in several attribute-list declarations, with
// short names and values: every default comes in declaration order after
// the specified attributes, and the ID is the first declared ID that the
// element has, whether a tag specifies an attribute with a default or not.
TEST(DtdAttributeDefaults, ALongListGivesEveryDefaultInOrder) {
  // Forty declarations at seven per list open a new list at 0, 7, 14, 21, 28 and 35, so the
  // declarations of the one element are spread over six lists and the order has to hold across
  // them.
  constexpr int kDeclared = 40;
  constexpr int kPerList = 7;
  constexpr int kDefaultedId = 25;  // "y ID 'yd'"
  constexpr int kLaterId = 30;      // "x ID #IMPLIED"
  // Even numbers give names with a default ("d4"), odd ones names without ("i3"). The two IDs
  // break the pattern: number 25 is odd but has a default, and number 30 is even but has none. The
  // conditions below have to name both of them for that reason.
  const auto nameOf = [](int i) {
    return i == kDefaultedId ? std::string("y")
           : i == kLaterId   ? std::string("x")
                             : (i % 2 == 0 ? "d" : "i") + std::to_string(i);
  };
  std::string dtd = "<!DOCTYPE a [";
  for (int i = 0; i < kDeclared; ++i) {
    // The first list is simply opened; a later one first closes the list before it with '>'. The
    // last list stays open in the loop and is closed by the '>]>' added after it.
    if (i % kPerList == 0) dtd += i == 0 ? "<!ATTLIST a" : "><!ATTLIST a";
    dtd += " " + nameOf(i);
    if (i == kDefaultedId) {
      dtd += " ID 'yd'";
    } else if (i == kLaterId) {
      dtd += " ID #IMPLIED";
    } else {
      dtd += i % 2 == 0 ? " CDATA 'v" + std::to_string(i) + "'" : " CDATA #IMPLIED";
    }
  }
  dtd += ">]>";
  // The log of a tag that specifies `specified` (name=value pairs): the
  // defaults that it does not specify follow, in declaration order.
  struct Specified {
    // The tag as written, and the same attributes as pairs. The expected log is computed from the
    // pairs, so the two have to agree in names, values and order.
    std::string_view tag;
    std::vector<std::pair<std::string, std::string>> attributes;
  };
  for (const Specified& c : {
           Specified{"<a/>", {}},
           Specified{"<a x='k'/>", {{"x", "k"}}},
           Specified{"<a i3='s' d4='t'/>", {{"i3", "s"}, {"d4", "t"}}},
           Specified{"<a y='s' x='k'/>", {{"y", "s"}, {"x", "k"}}},
       }) {
    std::string expected = "<a";
    for (const auto& [name, value] : c.attributes) expected += " " + name + "=" + value;
    // The ID is y in each of the tags: it is declared at 25, before x at 30, and its default makes
    // it present even when a tag leaves it out. A specified y gives the index here; otherwise the
    // loop below sets it when it reaches the default.
    int id = -1;
    for (size_t i = 0; i < c.attributes.size(); ++i) {
      if (c.attributes[i].first == "y") id = static_cast<int>(2 * i);
    }
    // Counts attributes delivered so far, starting with the specified ones, so that twice the
    // count is the index in atts of the next name. For "<a x='k'/>" it starts at 1, the 13
    // defaults d0 to d24 follow, and y is attribute 14, which gives id=28.
    int entries = static_cast<int>(c.attributes.size());
    for (int i = 0; i < kDeclared; ++i) {
      const std::string name = nameOf(i);
      // Mirrors the branches that wrote the declarations. The exclusion of kLaterId is needed
      // because 30 is even and would otherwise count as having a default, although it was declared
      // #IMPLIED.
      const bool hasDefault = i == kDefaultedId || (i % 2 == 0 && i != kLaterId);
      const bool given = std::any_of(c.attributes.begin(), c.attributes.end(),
                                     [&name](const auto& a) { return a.first == name; });
      if (!hasDefault || given) continue;
      if (i == kDefaultedId) id = 2 * entries;
      expected += " " + name + "=" + (i == kDefaultedId ? "yd" : "v" + std::to_string(i));
      ++entries;
    }
    // Only the pairs of the tag count as specified. The defaults added in the loop are in the log
    // but leave this number as it was.
    expected +=
        " specified=" + std::to_string(2 * c.attributes.size()) + " id=" + std::to_string(id) + ">";
    EXPECT_EQ(attributesOf(dtd + std::string(c.tag)), expected) << c.tag;
  }
}

// Many entities and attribute lists, with names that differ in one place
// only: each reference and each tag finds its own declaration, and the first
// declaration of a name binds.
TEST(DtdAttributeDefaults, EachOfManyNamesFindsItsOwnDeclaration) {
  constexpr int kNames = 1'000;
  std::string doc = "<!DOCTYPE r [";
  std::string content;
  std::string expected = "<r specified=0 id=-1>";
  for (int i = 0; i < kNames; ++i) {
    const std::string n = std::to_string(i);
    // The second declaration of the same entity must be ignored. If it replaced the first, the
    // default of the attribute below would read 'again' instead of the number.
    doc += "<!ENTITY e" + n + " '" + n + "'><!ENTITY e" + n + " 'again'>";
    // The default refers to the entity of the same number, so one tag tests two look-ups: the
    // element's declarations by its name, and the entity's text. For 7 the expected entry is '<x7
    // d=7 specified=0 id=-1>'.
    doc += "<!ATTLIST x" + n + " d CDATA '&e" + n + ";'>";
  }
  // The tags are used in the opposite order of the declarations, so an answer that went by
  // position instead of by name would give wrong numbers.
  for (int i = kNames - 1; i >= 0; --i) {
    const std::string n = std::to_string(i);
    content += "<x" + n + "/>";
    expected += "<x" + n + " d=" + n + " specified=0 id=-1>";
  }
  // One more element, x1000, has no declaration although its name begins with those of declared
  // ones such as x100. It must come without a default.
  doc += "]><r>" + content + "<x" + std::to_string(kNames) + "/></r>";
  expected += "<x" + std::to_string(kNames) + " specified=0 id=-1>";
  EXPECT_EQ(attributesOf(doc), expected);
}

// The tag gives j first, but i is declared first, so the ID index points at i, entry 2. What
// counts is the order of the declarations, not that of the tag.
TEST(DtdAttributeDefaults, FirstIdAttributeIsTheIdAttribute) {
  EXPECT_EQ(attributesOf("<!DOCTYPE a [<!ATTLIST a i ID #IMPLIED j ID #IMPLIED>]><a j='1' i='2'/>"),
            "<a j=1 i=2 specified=4 id=2>");
  // A redeclared attribute keeps its first type.
  EXPECT_EQ(attributesOf("<!DOCTYPE a [<!ATTLIST a i CDATA #IMPLIED><!ATTLIST a i ID #IMPLIED>]>"
                         "<a i='1'/>"),
            "<a i=1 specified=2 id=-1>");
}

// The parameter entity is external and stays unread here, so anything might have been declared in
// it. Declarations after the reference are then passed over: x, declared before it, still has its
// default, and y has none.
TEST(DtdAttributeDefaults, DefaultsStopAfterAnUnreadParameterEntity) {
  EXPECT_EQ(attributesOf("<!DOCTYPE a [<!ATTLIST a x CDATA 'x'><!ENTITY % p SYSTEM 'p.ent'>%p;"
                         "<!ATTLIST a y CDATA 'y'>]><a/>"),
            "<a x=x specified=0 id=-1>");
  // Unless the document is standalone: then it may not depend on what was not read.
  EXPECT_EQ(
      attributesOf("<?xml version='1.0' standalone='yes'?><!DOCTYPE a [<!ATTLIST a x CDATA 'x'>"
                   "<!ENTITY % p SYSTEM 'p.ent'>%p;<!ATTLIST a y CDATA 'y'>]><a/>"),
      "<a x=x y=y specified=0 id=-1>");
}

// ---------------------------------------------------------------------------
// External pieces: the external subset and external parameter entities,
// served from strings through the external-entity handler.

struct ExternalRecord {
  // What onExternalEntity can serve. An identifier that is not in the map makes the handler fail,
  // which is how the tests produce a missing entity.
  std::map<std::string, std::string> entities;  // system identifier -> text
  // What onNotStandalone returns to the parser. With 1 the parse goes on, with 0 it fails with
  // XML_ERROR_NOT_STANDALONE.
  int notStandaloneResult = 1;
  int notStandaloneCalls = 0;
  // One log for the document's parser and the entity parsers created from it, so the events of
  // external pieces appear in the order in which they were read.
  std::string log;
};

// The record belonging to a parser. It is also used from handlers that run for an entity parser,
// so it depends on such a parser having the same user data as the parser it was created from.
ExternalRecord& recordOf(XML_Parser parser) {
  return *static_cast<ExternalRecord*>(XML_GetUserData(parser));
}

// Start handler of the external tests. Here values are quoted, unlike in onStartWithCounts, and
// end tags are not logged, so '<a><b>text' is the full trace of an element b with text inside a.
void onStart(void* arg, const XML_Char* name, const XML_Char** atts) {
  std::string& log = recordOf(static_cast<XML_Parser>(arg)).log;
  log += std::string("<") + name;
  for (const XML_Char** a = atts; *a; a += 2) log += std::string(" ") + a[0] + "='" + a[1] + "'";
  log += ">";
}

void onText(void* arg, const XML_Char* s, int len) {
  // The text is not null-terminated, so the length has to be used. It is appended without quotes
  // or separators: however the parser divides the text into calls, the log is the same, and
  // feeding a byte per call can be compared with feeding the whole.
  recordOf(static_cast<XML_Parser>(arg)).log.append(s, static_cast<size_t>(len));
}

// Logs a declaration with the base that was in force. A parameter entity is marked with '%', an
// internal entity has a value and no system identifier, an external one the reverse. The base
// tells which text held the declaration: 'doc' for the document, otherwise the system identifier
// of the external entity. Public identifiers and notation names are not logged.
void onEntityDecl(void* arg, const XML_Char* name, int isParameter, const XML_Char* value,
                  int valueLength, const XML_Char* base, const XML_Char* systemId,
                  const XML_Char* /*publicId*/, const XML_Char* /*notationName*/) {
  std::string& log = recordOf(static_cast<XML_Parser>(arg)).log;
  log += std::string("{") + (isParameter ? "%" : "") + name;
  // The value comes with its length, and the length is what bounds the copy. The pointer is null
  // for an external entity, for which no value is printed.
  if (value) log += "='" + std::string(value, static_cast<size_t>(valueLength)) + "'";
  if (systemId) log += std::string(" sys=") + systemId;
  if (base) log += std::string(" base=") + base;
  log += "}";
}

int onNotStandalone(void* arg) {
  // Counts the question before answering it, so a refusal is counted as well;
  // RefusingNotStandaloneFailsTheDocument expects exactly one call.
  ExternalRecord& record = recordOf(static_cast<XML_Parser>(arg));
  ++record.notStandaloneCalls;
  return record.notStandaloneResult;
}

// Serves the entity from the map; the entity parser's base is its system
// identifier, so declarations in it record that base.
int onExternalEntity(XML_Parser parser, const XML_Char* context, const XML_Char* /*base*/,
                     const XML_Char* systemId, const XML_Char* /*publicId*/) {
  ExternalRecord& record = recordOf(parser);
  const auto it = record.entities.find(systemId);
  // Returning 0 makes the parser that met the reference fail with
  // XML_ERROR_EXTERNAL_ENTITY_HANDLING.
  if (it == record.entities.end()) return 0;
  // The entity parser is created from the one that met the reference and is fed here, inside the
  // handler. A reference in its text calls this function again one level deeper, so nested
  // entities also nest on the machine stack.
  XML_Parser entityParser = XML_ExternalEntityParserCreate(parser, context, nullptr);
  if (!entityParser) return 0;
  XML_SetBase(entityParser, systemId);
  const std::string& text = it->second;
  const bool ok =
      XML_Parse(entityParser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  // Notes which entity failed, with the error and place in its own text. The document's parser
  // reports just that an external entity failed, so this is where the tests find the real cause.
  // With nested entities the deepest note comes first, because it is written before the outer
  // parse returns.
  if (!ok) {
    record.log += std::string("[") + systemId + ": " +
                  ostrel_test::errorName(XML_GetErrorCode(entityParser)) + " at " +
                  std::to_string(XML_GetCurrentLineNumber(entityParser)) + ":" +
                  std::to_string(XML_GetCurrentColumnNumber(entityParser)) + "]";
  }
  // The error code and position are read from the entity parser above, so it can be freed only
  // after the log entry is written. Both outcomes pass through here.
  XML_ParserFree(entityParser);
  return ok ? 1 : 0;
}

// What remains of a run after its parser is gone: the shared log, the document parser's error, and
// how often the not-standalone handler was asked. The error of an entity parser is in the log and
// not in error.
struct ExternalOutcome {
  std::string log;
  XML_Error error = XML_ERROR_NONE;
  int notStandaloneCalls = 0;
};

// Parses doc with parameter-entity parsing on, in one call or a byte per call.
ExternalOutcome parseExternal(std::string_view doc,
                              const std::map<std::string, std::string>& entities,
                              bool bytePerCall = false, int notStandaloneResult = 1) {
  // Declared before the parser, so it is destroyed after it; the parser holds its address as user
  // data.
  ExternalRecord record;
  record.entities = entities;
  record.notStandaloneResult = notStandaloneResult;
  const ParserPtr parser(XML_ParserCreate(nullptr));
  if (!parser) return {"no parser"};
  XML_Parser p = parser.get();
  XML_SetUserData(p, &record);
  // The handlers cast their argument to a parser, so this call is needed before parsing starts.
  // The external-entity handler is different: it gets the parser as its first parameter.
  XML_UseParserAsHandlerArg(p);
  // Base of the document itself. Declarations in it are logged with 'base=doc', which sets them
  // apart from those in entities, whose base is their system identifier.
  XML_SetBase(p, "doc");
  XML_SetElementHandler(p, onStart, nullptr);
  XML_SetCharacterDataHandler(p, onText);
  XML_SetEntityDeclHandler(p, onEntityDecl);
  XML_SetNotStandaloneHandler(p, onNotStandalone);
  XML_SetExternalEntityRefHandler(p, onExternalEntity);
  // Without this the external subset and external parameter entities would not be read. The other
  // tests of external identifiers use harness parses or attributesOf, where such text stays
  // unread.
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_ALWAYS);
  XML_Status status = XML_STATUS_OK;
  if (bytePerCall) {
    // Each byte is a call of its own, and the one with the last byte is marked final. The loop
    // ends at the first failure, so the error code read below belongs to that failure and not to a
    // later call.
    for (size_t i = 0; i < doc.size() && status == XML_STATUS_OK; ++i) {
      status = XML_Parse(p, doc.data() + i, 1, i + 1 == doc.size());
    }
  } else {
    status = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1);
  }
  ExternalOutcome outcome{record.log, XML_ERROR_NONE, record.notStandaloneCalls};
  // The error is fetched on failure only; a successful run keeps XML_ERROR_NONE.
  if (status != XML_STATUS_OK) outcome.error = XML_GetErrorCode(p);
  return outcome;
}

// Parses doc in one call and a byte per call; both must agree.
ExternalOutcome parseExternalBothWays(std::string_view doc,
                                      const std::map<std::string, std::string>& entities) {
  // A difference is reported as a failure but does not stop the test. The result of the single
  // call is returned, so the caller's own checks are made against that one.
  const ExternalOutcome whole = parseExternal(doc, entities);
  const ExternalOutcome pieces = parseExternal(doc, entities, true);
  EXPECT_EQ(pieces.log, whole.log) << "fed a byte per call";
  EXPECT_EQ(pieces.error, whole.error) << "fed a byte per call";
  return whole;
}

TEST(DtdExternal, SubsetDeclarationsApplyAfterTheInternalSubset) {
  // The entity e is declared in both subsets. The internal subset is read first and so its
  // declaration binds; the external one gives no event. In the content '&e;' becomes 'internal',
  // '&f;' becomes 'F' from the external subset, and the attribute default comes from there too.
  const ExternalOutcome outcome = parseExternalBothWays(
      "<!DOCTYPE a SYSTEM 'a.dtd' [<!ENTITY e 'internal'>]><a>&e;|&f;</a>",
      {{"a.dtd",
        "<?xml version='1.0' encoding='UTF-8'?><!ENTITY e 'external'><!ENTITY f 'F'>"
        "<!ATTLIST a d CDATA 'default'>"}});
  EXPECT_EQ(outcome.error, XML_ERROR_NONE);
  EXPECT_EQ(outcome.log, "{e='internal' base=doc}{f='F' base=a.dtd}<a d='default'>internal|F");
}

// The usual declaration, which is recognized whole, starts an external subset
// and an external parsed entity as a text declaration.
TEST(DtdExternal, UsualDeclarationStartsExternalEntities) {
  constexpr std::string_view kUsual = R"(<?xml version="1.0" encoding="UTF-8"?>)";
  // The declaration at the start of each entity gives no text and no event: the log goes straight
  // from '<a>' to '<b>'. The general entity t is declared in a.dtd, so its declaration carries
  // that base, and its own text is read later, at the reference in the content.
  const ExternalOutcome outcome =
      parseExternalBothWays("<!DOCTYPE a SYSTEM 'a.dtd'><a>&t;</a>",
                            {{"a.dtd", std::string(kUsual) + "<!ENTITY t SYSTEM 't.ent'>"},
                             {"t.ent", std::string(kUsual) + "<b>text</b>"}});
  EXPECT_EQ(outcome.error, XML_ERROR_NONE);
  EXPECT_EQ(outcome.log, "{t sys=t.ent base=a.dtd}<a><b>text");
}

TEST(DtdExternal, ConditionalSections) {
  // The keyword may come from a parameter entity: '%off;' drops the second declaration of i, and
  // '%on;' keeps that of n. Inside the ignored section '<![ nested [' opens a level that its ']]>'
  // has to close, while the quotes and the lone '<!' mean nothing. If the nested opening were not
  // counted, the section would end too early and the rest would be read as declarations.
  const ExternalOutcome outcome =
      parseExternalBothWays("<!DOCTYPE a SYSTEM 'a.dtd'><a>&i;&n;</a>",
                            {{"a.dtd",
                              "<!ENTITY % on 'INCLUDE'><!ENTITY % off 'IGNORE'>"
                              "<![INCLUDE[<!ENTITY i '1'><![ %off; [<!ENTITY i '2'>]]>]]>"
                              "<![ IGNORE [ <!ENTITY n 'ignored'> <![ nested [ ]]> ' \" <! ]]>"
                              "<![%on;[<![%on;[<!ENTITY n '3'>]]>]]>"}});
  EXPECT_EQ(outcome.error, XML_ERROR_NONE);
  EXPECT_EQ(outcome.log,
            "{%on='INCLUDE' base=a.dtd}{%off='IGNORE' base=a.dtd}{i='1' base=a.dtd}"
            "{n='3' base=a.dtd}<a>13");
}

TEST(DtdExternal, ParameterEntitiesInsideDeclarations) {
  // Between the parts of a declaration the replacement text is set off by spaces, so
  // '<!ELEMENT%name;%model;>' reads as an element type declaration without a space being written.
  // In an entity value it is not: '%pre;' gives just 'p'. A quote that comes from '%q;' is data
  // there and does not end the literal. In the attribute default of y, '%pre;' is no reference at
  // all.
  const ExternalOutcome outcome = parseExternalBothWays(
      "<!DOCTYPE a SYSTEM 'a.dtd'><a>&v;</a>",
      {{"a.dtd",
        "<!ENTITY % model '(#PCDATA)'><!ENTITY % att 'x CDATA'><!ENTITY % name 'a'>"
        "<!ENTITY % pre 'p'><!ENTITY % q '\"'>"
        "<!ELEMENT%name;%model;><!ATTLIST %name; %att; 'dx' y CDATA '%pre;'>"
        // The space that ends a reference's text is the only separator here.
        "<!ATTLIST %name;z CDATA 'dz'>"
        "<!ENTITY v \"%pre;&#37;q;%q;[%q;]\">"}});
  // "&#37;" adds a '%' to the value that is not read again as a reference.
  EXPECT_EQ(outcome.error, XML_ERROR_NONE);
  // The value of v is built as 'p' from '%pre;', then '%q;' left over from the character
  // reference, then a quote, '[', a quote and ']'. The content repeats it unchanged, since '%' has
  // no meaning there.
  EXPECT_EQ(outcome.log,
            "{%model='(#PCDATA)' base=a.dtd}{%att='x CDATA' base=a.dtd}{%name='a' base=a.dtd}"
            "{%pre='p' base=a.dtd}{%q='\"' base=a.dtd}{v='p%q;\"[\"]' base=a.dtd}"
            "<a x='dx' y='%pre;' z='dz'>p%q;\"[\"]");
}

TEST(DtdExternal, ExternalParameterEntities) {
  // The text of m is external, so it may hold a conditional section although the reference stands
  // in the internal subset. Because it was read, the declarations after the reference still count:
  // '&after;' gives 2. The entity deeper is declared but not referred to, so its missing file does
  // no harm.
  const ExternalOutcome outcome = parseExternalBothWays(
      "<!DOCTYPE a [<!ENTITY % m SYSTEM 'dir/m.ent'>%m;<!ENTITY after '2'>]><a>&inside;&after;</a>",
      {{"dir/m.ent",
        "<?xml encoding='UTF-8'?><!ENTITY inside '1'><![INCLUDE[<!ENTITY % deeper SYSTEM "
        "'x'>]]>"}});
  EXPECT_EQ(outcome.error, XML_ERROR_NONE);
  EXPECT_EQ(outcome.log,
            "{%m sys=dir/m.ent base=doc}{inside='1' base=dir/m.ent}"
            "{%deeper sys=x base=dir/m.ent}{after='2' base=doc}<a>12");
}

// A faulty external subset and the error its own parser must report. The document around it is the
// same for each row, and its parser fails with XML_ERROR_EXTERNAL_ENTITY_HANDLING, so the row's
// error can be found in the log only.
struct ExternalCase {
  const char* name;
  std::string_view subset;  // the external subset's text
  XML_Error subsetError;    // what the entity parser reports for it
};
void PrintTo(const ExternalCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const ExternalCase kExternalNotWellFormed[] = {
  {"unclosed_include", "<![INCLUDE[<!ENTITY e 'x'>"sv, XML_ERROR_UNCLOSED_TOKEN},
  {"unclosed_ignore", "<![IGNORE[<![INCLUDE[]]>"sv, XML_ERROR_UNCLOSED_TOKEN},
  {"section_end_without_section", "<!ENTITY e 'x'>]]>"sv, XML_ERROR_DTD_SYNTAX},
  {"unknown_keyword", "<![include[]]>"sv, XML_ERROR_DTD_SYNTAX},
  {"control_in_ignored_section", "<![IGNORE[ \x01 ]]>"sv, XML_ERROR_INVALID_CHAR},
  {"space_from_parameter_entity_before_occurrence", "<!ENTITY % q '*'><!ELEMENT a (b)%q;>"sv, XML_ERROR_DTD_SYNTAX},
  {"parameter_entity_splits_a_name", "<!ENTITY % p 'LEMENT'><!E%p; a ANY>"sv, XML_ERROR_DTD_SYNTAX},
  {"section_end_inside_parameter_entity", "<!ENTITY % end ']]>'><![INCLUDE[ %end;"sv, XML_ERROR_DTD_SYNTAX},
  {"section_left_open_in_parameter_entity", "<!ENTITY % open '&#60;![INCLUDE['>%open; ]]>"sv, XML_ERROR_DTD_SYNTAX},
  {"literal_ends_outside_parameter_entity", "<!ENTITY % v '\"x'><!ENTITY e %v;\">"sv, XML_ERROR_DTD_SYNTAX},
  {"recursion_in_entity_value", "<!ENTITY % p 'x'><!ENTITY % p2 '&#37;p2;'><!ENTITY e '%p2;'>"sv, XML_ERROR_RECURSIVE_ENTITY_REF},
  {"text_declaration_twice", "<?xml encoding='UTF-8'?><?xml version='1.0' encoding='UTF-8'?>"sv, XML_ERROR_MISPLACED_XML_DECL},
  {"text_declaration_standalone", "<?xml version='1.0' encoding='UTF-8' standalone='no'?>"sv, XML_ERROR_BAD_TEXT_DECL},
};
// clang-format on

class ExternalNotWellFormedTest : public ::testing::TestWithParam<ExternalCase> {};

// The entity parser reports the error; the document fails for its external entity.
TEST_P(ExternalNotWellFormedTest, FailsTheSubsetAndTheDocument) {
  const ExternalCase& c = GetParam();
  const ExternalOutcome outcome =
      parseExternalBothWays("<!DOCTYPE a SYSTEM 'a.dtd'><a/>", {{"a.dtd", std::string(c.subset)}});
  // This is the error of the document's parser, which learns no more than that the handler
  // returned 0.
  EXPECT_EQ(outcome.error, XML_ERROR_EXTERNAL_ENTITY_HANDLING);
  // Looks for the note that onExternalEntity writes, up to the error's name. The position that
  // follows it in the log is not compared.
  EXPECT_NE(outcome.log.find(std::string("[a.dtd: ") + ostrel_test::errorName(c.subsetError)),
            std::string::npos)
      << outcome.log;
}

INSTANTIATE_TEST_SUITE_P(Dtd, ExternalNotWellFormedTest,
                         ::testing::ValuesIn(kExternalNotWellFormed), ostrel_test::CaseName());

TEST(DtdExternal, RecursiveExternalParameterEntity) {
  // The entity r refers to itself from its own external text. Unlike in the table above, the
  // document's parser has to report the recursion itself, and not merely that an external entity
  // failed.
  const ExternalOutcome outcome = parseExternal(
      "<!DOCTYPE a [<!ENTITY % r SYSTEM 'r.ent'>%r;]><a/>", {{"r.ent", "<!-- again -->%r;"}});
  EXPECT_EQ(outcome.error, XML_ERROR_RECURSIVE_ENTITY_REF);
}

TEST(DtdExternal, HandlerFailureFailsTheDocument) {
  // The map is empty, so onExternalEntity finds nothing and returns 0. Both kinds of external text
  // are tried: the external subset named in the head, and an external parameter entity referred to
  // in the internal subset.
  EXPECT_EQ(parseExternal("<!DOCTYPE a SYSTEM 'missing'><a/>", {}).error,
            XML_ERROR_EXTERNAL_ENTITY_HANDLING);
  EXPECT_EQ(parseExternal("<!DOCTYPE a [<!ENTITY % m SYSTEM 'missing'>%m;]><a/>", {}).error,
            XML_ERROR_EXTERNAL_ENTITY_HANDLING);
}

// ---------------------------------------------------------------------------
// Standalone documents and the not-standalone handler

TEST(DtdStandalone, EntitiesDeclaredExternallyAreUndeclaredForAStandaloneDocument) {
  // The entity is declared in this external subset, which is read in the cases that use it. What
  // makes the reference an error is the standalone='yes' of the document, both in content and in
  // an attribute value.
  const std::map<std::string, std::string> subset{{"a.dtd", "<!ENTITY e 'x'>"}};
  EXPECT_EQ(
      parseExternal("<?xml version='1.0' standalone='yes'?><!DOCTYPE a SYSTEM 'a.dtd'><a>&e;</a>",
                    subset)
          .error,
      XML_ERROR_UNDEFINED_ENTITY);
  EXPECT_EQ(parseExternal("<?xml version='1.0' standalone='yes'?><!DOCTYPE a SYSTEM 'a.dtd'>"
                          "<a x='&e;'/>",
                          subset)
                .error,
            XML_ERROR_UNDEFINED_ENTITY);
  // A default value declared externally may use them: that reference is in the external subset.
  EXPECT_EQ(parseExternal("<?xml version='1.0' standalone='yes'?><!DOCTYPE a SYSTEM 'b.dtd'><a/>",
                          {{"b.dtd", "<!ENTITY e 'x'><!ATTLIST a d CDATA '&e;'>"}})
                .log,
            "{e='x' base=b.dtd}<a d='x'>");
  // The same document with standalone='no' may rely on the external subset: the declaration is
  // used and the text 'x' arrives.
  EXPECT_EQ(
      parseExternal("<?xml version='1.0' standalone='no'?><!DOCTYPE a SYSTEM 'a.dtd'><a>&e;</a>",
                    subset)
          .log,
      "{e='x' base=a.dtd}<a>x");
}

// The handler is asked once if the document has an external subset or refers to a parameter
// entity, unless it declares itself standalone. The contents do not matter: both a.dtd and the
// entity p are empty here, and the question still comes. General entities of the internal subset
// do not raise it.
TEST(DtdStandalone, NotStandaloneHandlerIsAskedWhenTheDtdIsNotSelfContained) {
  struct Case {
    std::string_view doc;
    int calls;
  };
  const std::map<std::string, std::string> subset{{"a.dtd", ""}};
  for (const Case& c : {
           Case{"<!DOCTYPE a SYSTEM 'a.dtd'><a/>", 1},
           Case{"<!DOCTYPE a [<!ENTITY % p ''>%p;]><a/>", 1},
           Case{"<?xml version='1.0' standalone='no'?><!DOCTYPE a SYSTEM 'a.dtd'><a/>", 1},
           Case{"<?xml version='1.0' standalone='yes'?><!DOCTYPE a SYSTEM 'a.dtd'><a/>", 0},
           Case{"<!DOCTYPE a [<!ENTITY e 'x'>]><a/>", 0},
           Case{"<a/>", 0},
       }) {
    SCOPED_TRACE(c.doc);
    const ExternalOutcome outcome = parseExternal(c.doc, subset);
    EXPECT_EQ(outcome.error, XML_ERROR_NONE);
    EXPECT_EQ(outcome.notStandaloneCalls, c.calls);
  }
}

TEST(DtdStandalone, RefusingNotStandaloneFailsTheDocument) {
  // The last argument makes onNotStandalone return 0. The parameter entity is internal and no
  // external text is involved, so the error can come from the refusal alone.
  const ExternalOutcome outcome =
      parseExternal("<!DOCTYPE a [<!ENTITY % p ''>%p;]><a/>", {}, false, 0);
  EXPECT_EQ(outcome.error, XML_ERROR_NOT_STANDALONE);
  EXPECT_EQ(outcome.notStandaloneCalls, 1);
}

// ---------------------------------------------------------------------------
// Limits: nesting that must not use the machine stack, and amplification.

TEST(DtdLimits, MillionNestedGroupsInAContentModel) {
  // Two million parentheses in one content model. A parser that called itself for each group would
  // use up the machine stack here, so open groups have to be kept track of in another way.
  const std::string groups = "<!DOCTYPE a [<!ELEMENT a " + repeat("(", 1'000'000) + "b" +
                             repeat(")", 1'000'000) + ">]><a/>";
  EXPECT_EQ(verdict(ostrel_test::parseWhole(groups)), "OK");
  // With the closing parentheses left out, the '>' comes while a million groups are open. That is
  // a syntax error at the '>', not an unclosed token, because the document goes on.
  const std::string unclosed = "<!DOCTYPE a [<!ELEMENT a " + repeat("(", 1'000'000) + "b>]><a/>";
  EXPECT_EQ(ostrel_test::parseWhole(unclosed).error, XML_ERROR_DTD_SYNTAX);
}

TEST(DtdLimits, MillionNestedConditionalSections) {
  // First a million INCLUDE sections around a declaration, then one IGNORE section with a million
  // nested openings in its text. Both kinds have to be counted without recursion, and the
  // declaration at the innermost level must still take effect.
  const std::string subset = repeat("<![INCLUDE[", 1'000'000) + "<!ENTITY e 'deep'>" +
                             repeat("]]>", 1'000'000) + "<![IGNORE[" + repeat("<![", 1'000'000) +
                             repeat("]]>", 1'000'000) + "]]>";
  const ExternalOutcome outcome =
      parseExternal("<!DOCTYPE a SYSTEM 'a.dtd'><a>&e;</a>", {{"a.dtd", subset}});
  EXPECT_EQ(outcome.error, XML_ERROR_NONE);
  EXPECT_EQ(outcome.log, "{e='deep' base=a.dtd}<a>deep");
}

TEST(DtdLimits, LongChainOfParameterEntities) {
  // Each entity's text refers to the next one: 100,000 open at once.
  constexpr int kChain = 100'000;
  // The last entity of the chain is the one that declares something; it is written first, and the
  // loop adds the others from the highest number down.
  std::string subset = "<!ENTITY % p" + std::to_string(kChain) + " '<!ENTITY e \"end\">'>";
  for (int i = kChain - 1; i >= 0; --i) {
    // The percent sign is written as a character reference. In an external subset a plain
    // reference inside an entity value would be replaced at once, so the text would be copied
    // along the chain and nothing would be left to nest. This way the references are resolved one
    // inside the other, when '%p0;' is read.
    subset += "<!ENTITY % p" + std::to_string(i) + " '&#37;p" + std::to_string(i + 1) + ";'>";
  }
  subset += "%p0;";
  const ExternalOutcome outcome =
      parseExternal("<!DOCTYPE a SYSTEM 'a.dtd'><a>&e;</a>", {{"a.dtd", subset}});
  EXPECT_EQ(outcome.error, XML_ERROR_NONE);
  // Searched for rather than compared, because the log starts with an entry for each of the
  // declared entities.
  EXPECT_NE(outcome.log.find("<a>end"), std::string::npos);
}

// Ten levels of ten references each: 10^10 copies of the innermost text.
std::string laughs(std::string_view use) {
  // The subset is left open here so that the caller can add a declaration to it. The argument
  // therefore has to close the subset itself and go on with the root element, as in
  // ']><a>&l10;</a>'.
  std::string doc = "<!DOCTYPE a [<!ENTITY l0 'lol'>";
  for (int level = 1; level <= 10; ++level) {
    doc += "<!ENTITY l" + std::to_string(level) + " '" +
           repeat("&l" + std::to_string(level - 1) + ";", 10) + "'>";
  }
  return doc + std::string(use);
}

// The same with parameter entities between declarations: 10^7 comments.
std::string parameterLaughs() {
  std::string doc = "<!DOCTYPE a [<!ENTITY % l0 '<!--lol-->'>";
  for (int level = 1; level <= 7; ++level) {
    // Written with '&#37;' because a parameter-entity reference is not allowed inside an entity
    // value of the internal subset. The reference takes form when the text is read between
    // declarations.
    doc += "<!ENTITY % l" + std::to_string(level) + " '" +
           repeat("&#37;l" + std::to_string(level - 1) + ";", 10) + "'>";
  }
  return doc + "%l7;]><a/>";
}

TEST(DtdLimits, AmplificationFailsWithItsOwnError) {
  const std::string big = repeat("x", 100'000);
  // Quadratic growth without nesting: 10,000 references to a text of 100,000 bytes would give 10^9
  // bytes from a document of about 130 KB. A limit on the depth of entities would not catch this.
  const std::string quadratic =
      "<!DOCTYPE a [<!ENTITY e '" + big + "'>]><a>" + repeat("&e;", 10'000) + "</a>";
  const std::string quadraticInAttribute =
      "<!DOCTYPE a [<!ENTITY e '" + big + "'>]><a x='" + repeat("&e;", 10'000) + "'/>";
  // These entities produce no text at all, but there are 5,000 times 5,000 references to follow,
  // 25 million. The limit can stop this because a reference has a cost of its own, besides the
  // length of its text.
  const std::string emptyEntities = "<!DOCTYPE a [<!ENTITY e ''><!ENTITY f '" +
                                    repeat("&e;", 5'000) + "'>]><a>" + repeat("&f;", 5'000) +
                                    "</a>";
  // The growth is tried where text is expanded: in content, in an attribute value, in an attribute
  // default, and between declarations.
  for (const std::string& doc : {laughs("]><a>&l10;</a>"), laughs("]><a x='&l10;'/>"),
                                 laughs("<!ATTLIST a x CDATA '&l10;'>]><a/>"), parameterLaughs(),
                                 quadratic, quadraticInAttribute, emptyEntities}) {
    SCOPED_TRACE(doc.substr(0, 80));
    EXPECT_EQ(ostrel_test::parseWhole(doc).error, XML_ERROR_ENTITY_EXPANSION_LIMIT);
    // The same again in pieces of 4,096 bytes. The input read so far is a measure for what may be
    // expanded, so the verdict has to hold when the input arrives in parts.
    EXPECT_EQ(ostrel_test::parsePieces(doc, ostrel_test::evenPieceEnds(doc.size(), 4096)).error,
              XML_ERROR_ENTITY_EXPANSION_LIMIT);
  }
}

TEST(DtdLimits, ManyReferencesToSmallEntitiesAreFine) {
  // Many references, but a modest gain: '&e;' takes 3 bytes and gives 10, and '%p;' takes 3 and
  // gives 8. This guards against a limit that counts references and takes no account of the size
  // of the input.
  const std::string doc = "<!DOCTYPE a [<!ENTITY e 'small text'><!ENTITY % p '<!--x-->'>" +
                          repeat("%p;", 5'000) + "<!ATTLIST a x CDATA '" + repeat("&e;", 1'000) +
                          "'>]><a>" + repeat("&e;", 20'000) + "</a>";
  EXPECT_EQ(verdict(ostrel_test::parseWhole(doc)), "OK");
}

TEST(DtdLimits, LimitsCanBeLowered) {
  // The document has about 1,100 bytes and its references give 20,000 bytes of text. Under the
  // lowered limits, with a factor of 2, that is too much; the last check shows that the same
  // document passes with the limits a parser starts with.
  const std::string doc =
      "<!DOCTYPE a [<!ENTITY e '" + repeat("x", 1'000) + "'>]><a>" + repeat("&e;", 20) + "</a>";
  const ParserPtr parser(XML_ParserCreate(nullptr));
  ASSERT_TRUE(parser);
  ASSERT_EQ(XML_SetEntityExpansionLimits(parser.get(), 1'000, 2.0), XML_STATUS_OK);
  EXPECT_EQ(XML_Parse(parser.get(), doc.data(), static_cast<int>(doc.size()), 1), XML_STATUS_ERROR);
  EXPECT_EQ(XML_GetErrorCode(parser.get()), XML_ERROR_ENTITY_EXPANSION_LIMIT);
  EXPECT_EQ(verdict(ostrel_test::parseWhole(doc)), "OK");
}

// Names n0 ... n(count-1), each followed by `suffix`.
std::string numbered(std::string_view prefix, size_t count, std::string_view suffix) {
  // The caller puts the separating space into the prefix: numbered(" x", 2, " CDATA #IMPLIED")
  // gives two definitions that can be placed directly after an element name. A count of zero gives
  // an empty string.
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += std::string(prefix) + std::to_string(i) + std::string(suffix);
  }
  return out;
}

TEST(DtdLimits, LongAttributeLists) {
  // Past the length from which lists are indexed by name: the first
  // declaration still binds, defaults keep the declaration order.
  const std::string doc = "<!DOCTYPE a [<!ATTLIST a " + numbered(" x", 12, " CDATA #IMPLIED") +
                          " d1 CDATA 'one' x3 CDATA 'no' d2 (p|q) 'p'>"
                          "<!ATTLIST a x5 CDATA 'no' d1 CDATA 'no' d3 CDATA #FIXED 'three'>]>"
                          "<a x7='7' d2='q' x0='0'/>";
  // Of the defaults, d2 is specified as 'q' and not added again. What remains is d1 from the first
  // list, with 'one' and not 'no', then d3 from the second. The attributes x3 and x5 were first
  // declared without a default, so the later defaults for them have no effect.
  EXPECT_EQ(ostrel_test::parseWhole(doc).log,
            "{doctype a internal}{/doctype}<a x7='7' d2='q' x0='0' d1='one' d3='three'></a>");
}

// Counts what start tags receive.
struct AttributeCounts {
  // Grows by one per tag b, while the other fields are overwritten and describe the last of the
  // tags.
  size_t tags = 0;
  size_t entries = 0;    // names and values
  size_t specified = 0;  // of them, specified
  // Starts at -1, the value for no ID, so a handler that was not called cannot pass for one that
  // found the ID at 0.
  int idIndex = -1;
};

TEST(DtdLimits, ManyDeclaredAttributesStayLinear) {
  // Tens of thousands declared, specified in the opposite order, one of
  // them an ID and the last ones defaulted: every look-up is by name.
  constexpr size_t kDeclared = 20'000;
  std::string doc = "<!DOCTYPE a [<!ATTLIST b" + numbered(" x", kDeclared, " CDATA #IMPLIED") +
                    " id ID #IMPLIED" + numbered(" d", 100, " CDATA 'v'") + ">]><a>";
  std::string tag = "<b id='i'";
  // Counts down with an unsigned index: the test compares before the decrement, so the body sees
  // 19,999 down to 0 and the loop ends without comparing a wrapped value.
  for (size_t i = kDeclared; i-- > 0;) tag += " x" + std::to_string(i) + "='v'";
  tag += "/>";
  // Ten equal tags. A search through the declarations for each attribute would take 20,000 by
  // 20,000 steps per tag, which would show in the running time.
  for (int i = 0; i < 10; ++i) doc += tag;
  doc += "</a>";

  AttributeCounts counts;
  const ParserPtr parser(XML_ParserCreate(nullptr));
  ASSERT_TRUE(parser);
  XML_SetUserData(parser.get(), &counts);
  XML_UseParserAsHandlerArg(parser.get());
  XML_SetElementHandler(
      parser.get(),
      [](void* arg, const XML_Char* name, const XML_Char** atts) {
        // The enclosing element a has no attributes and would overwrite the numbers if it were
        // counted; the check leaves it out.
        if (std::string_view(name) != "b") return;
        const auto p = static_cast<XML_Parser>(arg);
        auto& c = *static_cast<AttributeCounts*>(XML_GetUserData(p));
        ++c.tags;
        size_t n = 0;
        while (atts[n]) ++n;
        c.entries = n;
        c.specified = static_cast<size_t>(XML_GetSpecifiedAttributeCount(p));
        c.idIndex = XML_GetIdAttributeIndex(p);
      },
      nullptr);
  ASSERT_EQ(XML_Parse(parser.get(), doc.data(), static_cast<int>(doc.size()), 1), XML_STATUS_OK)
      << ostrel_test::errorName(XML_GetErrorCode(parser.get()));
  EXPECT_EQ(counts.tags, 10u);
  // The 20,000 numbered attributes and the ID, with two entries each, make 40,002. The 100
  // defaults are in the total below, 40,202, but are not specified.
  EXPECT_EQ(counts.specified, 2 * (kDeclared + 1));
  EXPECT_EQ(counts.entries, 2 * (kDeclared + 1 + 100));
  EXPECT_EQ(counts.idIndex, 0);
}

TEST(DtdLimits, InputCountsOnlyOnceConsumed) {
  // Ten references to a kilobyte each: 10 KB from about 1 KB of input read
  // so far, more than twice it, although a megabyte of comment follows.
  const std::string entity = "<!DOCTYPE a [<!ENTITY e '" + repeat("x", 1'000) + "'>]>";
  const std::string references = "<a>" + repeat("&e;", 10) + "</a>";
  // The padding is a comment of a little over a megabyte. It expands nothing, so it matters only
  // as input that has or has not been consumed when the references are reached.
  const std::string padding = "<!--" + repeat("padding ", 128 * 1024) + "-->";
  struct Case {
    std::string doc;
    XML_Error error;
  };
  // The same parts in two orders, fed in one call. With the padding last the limit is exceeded
  // although the parser already holds the whole input; with the padding first a megabyte has been
  // consumed, and 10 KB of text is far below twice that.
  for (const Case& c : {Case{entity + references + padding, XML_ERROR_ENTITY_EXPANSION_LIMIT},
                        Case{entity + padding + references, XML_ERROR_NONE}}) {
    const ParserPtr parser(XML_ParserCreate(nullptr));
    ASSERT_TRUE(parser);
    ASSERT_EQ(XML_SetEntityExpansionLimits(parser.get(), 1'000, 2.0), XML_STATUS_OK);
    // The status is not needed: the error code compared below is XML_ERROR_NONE exactly when the
    // document passed.
    XML_Parse(parser.get(), c.doc.data(), static_cast<int>(c.doc.size()), 1);
    EXPECT_EQ(XML_GetErrorCode(parser.get()), c.error) << c.doc.substr(entity.size(), 40);
  }
}

TEST(DtdLimits, TheLimitFailsAtTheFirstReferenceThatExceedsIt) {
  // Each reference produces 1,016 bytes (the text and the cost of a
  // reference) and consumes 3 bytes of input: with a factor of 2, the first
  // two fit in twice the input before them, the third does not. Each piece
  // of a split input moves the input credited at the end of a call.
  const std::string prefix = "<!DOCTYPE a [<!ENTITY e '" + repeat("x", 1'000) + "'>]><a>";
  const std::string doc = prefix + repeat("&e;", 10) + "</a>";
  // The prefix is 1,032 bytes, so the third reference starts at byte 1,038. Two references cost
  // 2,032, less than twice the input read by then; a third brings the cost to 3,048, well above
  // it.
  const auto third = static_cast<XML_Index>(prefix.size() + 2 * 3);
  // The whole document at once, a first piece that ends just after the '&' of the first reference,
  // and a byte per call. The second size splits a reference between two calls.
  for (const size_t piece : {doc.size(), prefix.size() + 1, size_t{1}}) {
    SCOPED_TRACE(piece);
    const ParserPtr parser(XML_ParserCreate(nullptr));
    ASSERT_TRUE(parser);
    ASSERT_EQ(XML_SetEntityExpansionLimits(parser.get(), 1'000, 2.0), XML_STATUS_OK);
    XML_Status status = XML_STATUS_OK;
    for (size_t at = 0; at < doc.size() && status == XML_STATUS_OK; at += piece) {
      // The last piece may be shorter than the others, and it is the one marked as final. The loop
      // ends at the first failure, which leaves the error and its position as they were.
      const size_t n = std::min(piece, doc.size() - at);
      status = XML_Parse(parser.get(), doc.data() + at, static_cast<int>(n), at + n == doc.size());
    }
    EXPECT_EQ(XML_GetErrorCode(parser.get()), XML_ERROR_ENTITY_EXPANSION_LIMIT);
    // The index has to be the same for the three ways of feeding: the failure belongs to the third
    // reference, not to the end of a piece.
    EXPECT_EQ(XML_GetCurrentByteIndex(parser.get()), third);
  }
}

// Ten levels of external entities, each referring ten times to the one
// below: 10^9 reads of the innermost.
std::map<std::string, std::string> externalLaughs() {
  // Keys are the system identifiers that declareExternal writes, l0 to l9, so the two have to be
  // used with a count of 10. Apart from l0 each file holds ten references to the one before it.
  std::map<std::string, std::string> files{{"l0", "lol"}};
  for (int level = 1; level < 10; ++level) {
    files["l" + std::to_string(level)] = repeat("&l" + std::to_string(level - 1) + ";", 10);
  }
  return files;
}

// Declares l0 to l(count-1), each with its own name as system identifier, and closes the subset.
// The argument is thus the content of the document; in laughs the caller has to close the subset.
std::string declareExternal(int count, std::string_view use) {
  std::string doc = "<!DOCTYPE a [";
  for (int i = 0; i < count; ++i) {
    doc += "<!ENTITY l" + std::to_string(i) + " SYSTEM 'l" + std::to_string(i) + "'>";
  }
  return doc + "]>" + std::string(use);
}

TEST(DtdLimits, ReadingAnExternalEntityAgainCountsAsExpansion) {
  // A chapter is 81,927 bytes: 16 * 1,024 times five, and the tags of p. Fifty of them are about 4
  // MB, none of it an amplification, as each is read once under its own name.
  const std::string chapter = "<p>" + repeat("text ", 16 * 1024) + "</p>";
  std::map<std::string, std::string> chapters;
  std::string distinct = "<a>";
  for (int i = 0; i < 50; ++i) {
    chapters["l" + std::to_string(i)] = chapter;
    distinct += "&l" + std::to_string(i) + ";";
  }
  struct Case {
    std::string doc;
    std::map<std::string, std::string> files;
    XML_Error error;
  };
  // The repeated reads fail because the text of an external entity counts as input the first time
  // and as expansion after that. The two cases that pass bound the rule from both sides: much text
  // without repeats, and many repeats of 23 bytes.
  for (const Case& c : {
           Case{declareExternal(10, "<a>&l9;</a>"), externalLaughs(),
                XML_ERROR_ENTITY_EXPANSION_LIMIT},
           // 2,000 reads of 80 KB.
           Case{declareExternal(1, "<a>" + repeat("&l0;", 2'000) + "</a>"),
                {{"l0", chapter}},
                XML_ERROR_ENTITY_EXPANSION_LIMIT},
           // An external parameter entity read 3,000 times.
           Case{"<!DOCTYPE a [<!ENTITY % p SYSTEM 'p'>" + repeat("%p;", 3'000) + "]><a/>",
                {{"p", "<!-- declarations -->"}},
                XML_ERROR_ENTITY_EXPANSION_LIMIT},
           // 50 chapters, each read once, are input.
           Case{declareExternal(50, distinct + "</a>"), chapters, XML_ERROR_NONE},
           // A small piece of boilerplate read a thousand times is fine.
           Case{declareExternal(1, "<a>" + repeat("&l0;", 1'000) + "</a>"),
                {{"l0", "<note>read again</note>"}},
                XML_ERROR_NONE},
       }) {
    SCOPED_TRACE(c.doc.substr(0, 80));
    EXPECT_EQ(parseExternal(c.doc, c.files).error, c.error);
  }
}

// Looks a value up in the parser's feature list, which ends with an XML_FEATURE_END entry. If the
// list lacks the feature the result is -1, and the caller's check of the limit fails rather than
// using it.
long featureValue(XML_FeatureEnum kind) {
  for (const XML_Feature* f = XML_GetFeatureList(); f->feature != XML_FEATURE_END; ++f) {
    if (f->feature == kind) return f->value;
  }
  return -1;
}

// A chain of external entities, each referring to the next, as deep as the
// limit and one deeper; and deep enough to overflow the machine stack, as
// every level runs inside the handler of the level above.
TEST(DtdLimits, ExternalEntitiesNestOnlySoDeep) {
  // The limit is taken from the parser, so the test follows it when it changes. The check after it
  // stops the test if the feature is absent or the limit is too small to be meaningful.
  const long limit = featureValue(XML_FEATURE_MAX_ENTITY_DEPTH);
  ASSERT_GT(limit, 8);
  struct Case {
    long depth;
    XML_Error error;
  };
  for (const Case& c :
       {Case{limit, XML_ERROR_NONE}, Case{limit + 1, XML_ERROR_EXTERNAL_ENTITY_HANDLING},
        Case{20'000, XML_ERROR_EXTERNAL_ENTITY_HANDLING}}) {
    SCOPED_TRACE(c.depth);
    std::map<std::string, std::string> files;
    // Gives l0 to l(depth-2) a reference to the next entity, and the last one plain text. For a
    // depth of 3 the files are l0 = '&l1;', l1 = '&l2;' and l2 = 'end', so depth is the number of
    // entities open at once.
    for (long i = 0; i + 1 < c.depth; ++i) {
      files["l" + std::to_string(i)] = "&l" + std::to_string(i + 1) + ";";
    }
    files["l" + std::to_string(c.depth - 1)] = "end";
    const ExternalOutcome outcome =
        parseExternal(declareExternal(static_cast<int>(c.depth), "<a>&l0;</a>"), files);
    EXPECT_EQ(outcome.error, c.error);
    // The log starts with one entry per declared entity. The comparison begins at the root's start
    // tag to leave these out.
    const size_t content = outcome.log.find("<a>");  // after the declarations
    ASSERT_NE(content, std::string::npos);
    if (c.error == XML_ERROR_NONE) {
      EXPECT_EQ(outcome.log.substr(content), "<a>end");
    } else {
      // The deepest entity parser fails at its reference; each level above it
      // fails in turn.
      const std::string deepest =
          "<a>[l" + std::to_string(limit - 1) + ": XML_ERROR_ENTITY_DEPTH_LIMIT at 1:1]";
      // Only the beginning is compared, since the notes of the levels above follow. The entity
      // l(limit-1) is the last one allowed to open, and its text is just a reference, so the error
      // stands at 1:1. The depth of 20,000 must give the same beginning, which shows that the
      // descent ended at the limit.
      EXPECT_EQ(outcome.log.substr(content, deepest.size()), deepest);
    }
  }
}

// ---------------------------------------------------------------------------
// Namespace mode: names in declarations must be qualified names, and names
// of entities, notations and processing instructions may hold no colon.

TEST(DtdNamespaces, NamesInDeclarations) {
  struct Case {
    std::string_view doc;
    XML_Error error;
  };
  ostrel_test::Options options;
  // The same declarations are legal without namespaces, where a colon is an ordinary name
  // character. The option is what turns them into errors.
  options.namespaces = true;
  // The first document is the accepted one: qualified names with one colon in each place that
  // allows them. Its root uses the prefix p, which is bound by nothing but the default of xmlns:p,
  // so defaults have to be in effect before the names of the tag are resolved. The others put two
  // colons, a leading or a trailing one into a name, or a single one where none is allowed.
  for (const Case& c : {
           Case{"<!DOCTYPE p:a [<!ELEMENT p:a (p:b|c)*><!ATTLIST p:a xmlns:p CDATA 'u' p:x CDATA "
                "#IMPLIED>]><p:a/>",
                XML_ERROR_NONE},
           Case{"<!DOCTYPE a:b:c><a/>", XML_ERROR_BAD_QNAME},
           Case{"<!DOCTYPE a [<!ELEMENT :a ANY>]><a/>", XML_ERROR_BAD_QNAME},
           Case{"<!DOCTYPE a [<!ELEMENT a (b:)>]><a/>", XML_ERROR_BAD_QNAME},
           Case{"<!DOCTYPE a [<!ATTLIST a:b:c x CDATA #IMPLIED>]><a/>", XML_ERROR_BAD_QNAME},
           Case{"<!DOCTYPE a [<!ATTLIST a x:y:z CDATA #IMPLIED>]><a/>", XML_ERROR_BAD_QNAME},
           Case{"<!DOCTYPE a [<!ENTITY a:b 'x'>]><a/>", XML_ERROR_BAD_QNAME},
           Case{"<!DOCTYPE a [<!ENTITY % a:b 'x'>]><a/>", XML_ERROR_BAD_QNAME},
           Case{"<!DOCTYPE a [<!NOTATION a:b SYSTEM 'x'>]><a/>", XML_ERROR_BAD_QNAME},
           Case{"<!DOCTYPE a [<!ENTITY e SYSTEM 'x' NDATA a:b>]><a/>", XML_ERROR_BAD_QNAME},
           Case{"<!DOCTYPE a [<!ATTLIST a x NOTATION (a:b) #IMPLIED>]><a/>", XML_ERROR_BAD_QNAME},
           Case{"<!DOCTYPE a [<?a:b x?>]><a/>", XML_ERROR_BAD_QNAME},
       }) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(parseAllWays(c.doc, options).error, c.error);
  }
}

}  // namespace
