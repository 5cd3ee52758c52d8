// Documents without a document type declaration: the events of well-formed ones, and the error
// code and culprit position of the others, each fed every way the harness knows.
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "document_cases.h"

namespace {

using namespace std::string_view_literals;
using ostrel_test::NotWellFormed;
using ostrel_test::NotWellFormedTest;
using ostrel_test::WellFormed;
using ostrel_test::WellFormedTest;

// clang-format off
constexpr WellFormed kWellFormed[] = {
  // XML declaration
  {"decl_version", "<?xml version='1.0'?><a/>"sv, "<a></a>"},
  {"decl_double_quotes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>"sv, "<a></a>"},
  {"decl_all_three", "<?xml version='1.0' encoding='utf-8' standalone='yes'?><a/>"sv, "<a></a>"},
  {"decl_standalone_no", "<?xml version='1.0' standalone='no'?><a/>"sv, "<a></a>"},
  {"decl_white_space", "<?xml  version = '1.0'\tencoding\r\n=\n'UTF-8'  standalone='no' ?><a/>"sv, "<a></a>"},
  {"decl_version_1_9", "<?xml version='1.9'?><a/>"sv, "<a></a>"},
  {"decl_version_1_10", "<?xml version='1.10'?><a/>"sv, "<a></a>"},
  {"decl_after_bom", "\xEF\xBB\xBF<?xml version='1.0'?><a/>"sv, "<a></a>"},
  {"bom_without_decl", "\xEF\xBB\xBF<a/>"sv, "<a></a>"},
  {"bom_then_space", "\xEF\xBB\xBF\n<a/>"sv, "<a></a>"},
  {"pi_target_xml_hyphen", "<?xml-stylesheet href=\"s.css\"?><a/>"sv, "<?xml-stylesheet href=\"s.css\"?><a></a>"},
  {"pi_target_xml_prefix", "<?xmlfoo?><a/>"sv, "<?xmlfoo?><a></a>"},

  // Elements and attributes
  {"empty_element", "<a/>"sv, "<a></a>"},
  {"start_and_end", "<a></a>"sv, "<a></a>"},
  {"space_in_tags", "<a \t\r\n></a \n>"sv, "<a></a>"},
  {"nested", "<a><b><c/></b><b/></a>"sv, "<a><b><c></c></b><b></b></a>"},
  // Each open element's name stays intact under the tags that follow it.
  {"nested_with_attributes", "<root a='1'><bb x='2' yy='3'><c z='4'/></bb><dd w='5'>t</dd></root>"sv,
   "<root a='1'><bb x='2' yy='3'><c z='4'></c></bb><dd w='5'>'t'</dd></root>"},
  {"attributes_in_order", "<a z='1' a=\"2\" m='3'/>"sv, "<a z='1' a='2' m='3'></a>"},
  {"attribute_spacing", "<a x = '1'\ny\t=\t\"2\"/>"sv, "<a x='1' y='2'></a>"},
  {"attribute_then_space_before_end", "<a x='1' ><b y='2' /></a>"sv, "<a x='1'><b y='2'></b></a>"},
  {"attribute_empty", "<a x=''/>"sv, "<a x=''></a>"},
  // Names of one length whose first and last letters a cheap hash could mix up.
  {"attributes_alike_names", "<a ca='1' ab='2' ba='3' dab='4'/>"sv, "<a ca='1' ab='2' ba='3' dab='4'></a>"},
  {"attributes_many", "<a a0='' a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' a10='' a11='' a12='' a13='' a14='' a15='' a16='' a17='' a18='' a19=''/>"sv,
   "<a a0='' a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' a10='' a11='' a12='' a13='' a14='' a15='' a16='' a17='' a18='' a19=''></a>"},
  {"attribute_other_quote_inside", "<a x=\"it's\" y='say \"hi\"'/>"sv, "<a x='it\\'s' y='say \"hi\"'></a>"},
  {"attribute_predefined_entities", "<a x='&lt;&gt;&amp;&apos;&quot;'/>"sv, "<a x='<>&\\'\"'></a>"},
  {"attribute_white_space_to_space", "<a x='a\tb\nc\rd\r\ne  f'/>"sv, "<a x='a b c d e  f'></a>"},
  {"attribute_cr_at_end", "<a x='a\r'/>"sv, "<a x='a '></a>"},
  {"attribute_char_refs_not_normalized", "<a x='a&#9;b&#10;c&#13;d&#32;e'/>"sv, "<a x='a\\tb\\nc\\rd e'></a>"},
  {"attribute_gt", "<a x='>'/>"sv, "<a x='>'></a>"},
  {"attribute_non_ascii", "<a x='\u00E9\u20AC\U0001F600'/>"sv, "<a x='\u00E9\u20AC\U0001F600'></a>"},
  // Name starts below the letters and at their edges, after a tag in content.
  {"names_starting_below_and_at_letters", "<a><:b/><_c/><A/><Z/><\u00C0/></a>"sv,
   "<a><:b></:b><_c></_c><A></A><Z></Z><\u00C0></\u00C0></a>"},
  {"names_with_punctuation", "<_a-b.c:d e:f='1'/>"sv, "<_a-b.c:d e:f='1'></_a-b.c:d>"},
  {"name_colon_first", "<:a/>"sv, "<:a></:a>"},
  {"name_digits_inside", "<a1.2-3/>"sv, "<a1.2-3></a1.2-3>"},
  {"name_middle_dot_inside", "<a\u00B7b/>"sv, "<a\u00B7b></a\u00B7b>"},
  {"name_combining_mark_inside", "<a\u0300/>"sv, "<a\u0300></a\u0300>"},
  {"name_undertie_inside", "<a\u203F\u2040/>"sv, "<a\u203F\u2040></a\u203F\u2040>"},
  {"name_supplementary", "<\U00010000 \U000EFFFF='1'/>"sv, "<\U00010000 \U000EFFFF='1'></\U00010000>"},
  {"name_cjk", "<\u4E2D\u6587/>"sv, "<\u4E2D\u6587></\u4E2D\u6587>"},
  {"name_start_ranges", "<\u00C0\u00D8\u00F8\u0370\u037F\u200C\u2070\u2C00\u3001\uF900\uFDF0/>"sv,
   "<\u00C0\u00D8\u00F8\u0370\u037F\u200C\u2070\u2C00\u3001\uF900\uFDF0></\u00C0\u00D8\u00F8\u0370\u037F\u200C\u2070\u2C00\u3001\uF900\uFDF0>"},

  // Character data
  {"text", "<a>hello</a>"sv, "<a>'hello'</a>"},
  {"text_mixed_content", "<a>x<b>y</b>z</a>"sv, "<a>'x'<b>'y'</b>'z'</a>"},
  {"text_line_ends", "<a>x\r\ny\rz\n\r\nw\r</a>"sv, "<a>'x\\ny\\nz\\n\\nw\\n'</a>"},
  {"text_white_space", "<a>\t\n </a>"sv, "<a>'\\t\\n '</a>"},
  {"text_white_space_between_tags", "<a>\n  <b/>\t<c> </c>\r\n<d/> \r</a>"sv,
   "<a>'\\n  '<b></b>'\\t'<c>' '</c>'\\n'<d></d>' \\n'</a>"},
  {"text_long_indentation", "<a>\n                    <b/>\n                  \r<c/>\n\t                                        </a>"sv,
   "<a>'\\n                    '<b></b>'\\n                  \\n'<c></c>'\\n\\t                                        '</a>"},
  // Spaces after a line end up to and past the width of a word, then each
  // kind of byte that may follow them.
  {"text_indentation_lengths_and_what_follows",
   "<a>\n       <b/>\n        <c/>\n         <d/>\n                <e/>\n   \t<f/>\n  \n  <g/>\n \r\n <h/>\n   x<i/>\n  &amp;</a>"sv,
   "<a>'\\n       '<b></b>'\\n        '<c></c>'\\n         '<d></d>'\\n                '<e></e>'\\n   \\t'<f></f>'\\n  \\n  '<g></g>'\\n \\n '<h></h>'\\n   x'<i></i>'\\n  &'</a>"},
  {"text_predefined_entities", "<a>&lt;&gt;&amp;&apos;&quot;</a>"sv, "<a>'<>&\\'\"'</a>"},
  {"text_char_refs", "<a>&#65;&#x42;&#x0043;&#0068;&#9;&#xA;&#xD;</a>"sv, "<a>'ABCD\\t\\n\\r'</a>"},
  {"text_char_ref_boundaries", "<a>&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#x10FFFF;&#x20;&#x7F;</a>"sv,
   "<a>'\uD7FF\uE000\uFFFD\U00010000\U0010FFFF \\x7f'</a>"},
  {"text_char_ref_not_reparsed", "<a>&#38;amp;&#60;b&#62;</a>"sv, "<a>'&amp;<b>'</a>"},
  // Each again, after other references and text, and beside references that
  // begin with the same bytes.
  {"text_references_again",
   "<a>&#233;x&lt;&#233;&#x4E2D;&lt;;&#2339;&#x4E2D;&#233;;&amp;&#x4E2;&amp;&#x4E2D;</a>"sv,
   "<a>'\u00E9x<\u00E9\u4E2D<;\u0923\u4E2D\u00E9;&\u04E2&\u4E2D'</a>"},
  {"text_brackets", "<a>] ]] ]&gt; ]]&gt; >]</a>"sv, "<a>'] ]] ]> ]]> >]'</a>"},
  {"text_del_and_c1_controls", "<a>\x7F\xC2\x80\xC2\x9F</a>"sv, "<a>'\\x7f\xC2\x80\xC2\x9F'</a>"},
  {"text_non_ascii", "<a>\u00E9\u4E2D\U0001F600</a>"sv, "<a>'\u00E9\u4E2D\U0001F600'</a>"},
  // Text that starts with a character of another script, up to each kind of stop.
  {"text_non_ascii_then_each_stop", "<a>\u00E9&amp;\u4E2D]\u00E9\r\n\u00E9<b/>\u00E9</a>"sv,
   "<a>'\u00E9&\u4E2D]\u00E9\\n\u00E9'<b></b>'\u00E9'</a>"},
  {"text_char_boundaries", "<a>\uD7FF\uE000\uFFFD\U00010000\U0010FFFF</a>"sv, "<a>'\uD7FF\uE000\uFFFD\U00010000\U0010FFFF'</a>"},

  // CDATA sections
  {"cdata", "<a><![CDATA[<x>&amp;]]]></a>"sv, "<a><![CDATA['<x>&amp;]']]></a>"},
  {"cdata_empty", "<a><![CDATA[]]></a>"sv, "<a><![CDATA[]]></a>"},
  {"cdata_line_ends", "<a><![CDATA[a\r\nb\rc]]></a>"sv, "<a><![CDATA['a\\nb\\nc']]></a>"},
  {"cdata_brackets_before_end", "<a><![CDATA[]]]]]></a>"sv, "<a><![CDATA[']]]']]></a>"},
  {"cdata_between_text", "<a>x<![CDATA[y]]>z</a>"sv, "<a>'x'<![CDATA['y']]>'z'</a>"},
  {"cdata_markup_inside", "<a><![CDATA[<!-- x --><?p?>]]></a>"sv, "<a><![CDATA['<!-- x --><?p?>']]></a>"},

  // Comments
  {"comment_prolog_and_epilog", "<!-- c --><a/><!--d-->"sv, "<!-- c --><a></a><!--d-->"},
  {"comment_empty", "<a><!----></a>"sv, "<a><!----></a>"},
  {"comment_single_hyphens", "<a><!-- a-b - c- --></a>"sv, "<a><!-- a-b - c- --></a>"},
  {"comment_line_ends", "<a><!--x\r\ny\rz--></a>"sv, "<a><!--x\\ny\\nz--></a>"},
  {"comment_markup_inside", "<a><!--<b>&foo;]]>--></a>"sv, "<a><!--<b>&foo;]]>--></a>"},

  // Processing instructions
  {"pi_without_data", "<?p?><a/>"sv, "<?p?><a></a>"},
  {"pi_data", "<a><?p  some data ?></a>"sv, "<a><?p some data ?></a>"},
  {"pi_question_marks", "<a><?p x?y?\?></a>"sv, "<a><?p x?y?\?></a>"},
  {"pi_line_ends", "<?p a\r\nb\rc?><a/>"sv, "<?p a\\nb\\nc?><a></a>"},
  {"pi_data_after_line_end", "<?p\n data?><a/>"sv, "<?p data?><a></a>"},
  {"pi_epilog", "<a/><?p x?>"sv, "<a></a><?p x?>"},
  {"pi_non_ascii_target", "<?\u00E9t\u00E9 x?><a/>"sv, "<?\u00E9t\u00E9 x?><a></a>"},

  // Prolog and epilog
  {"white_space_around_root", "\n\t \r\n<a/>\r\n \t\n"sv, "<a></a>"},
  {"full_prolog_and_epilog", "<?xml version='1.0'?>\n<!-- c -->\n<?p?>\n<a/>\n<!-- d -->\n<?q?>\n"sv,
   "<!-- c --><?p?><a></a><!-- d --><?q?>"},
};


// Where each error points: a syntax error at the first character the grammar cannot take; a
// broken constraint at the start of the offending name (a PI target too), reference, tag or
// "--"; a malformed byte sequence at its first byte; input that ends too early at its end.
constexpr NotWellFormed kNotWellFormed[] = {
  // XML declaration
  {"decl_without_version", "<?xml encoding='UTF-8'?><a/>"sv, XML_ERROR_BAD_XML_DECL, 1, 7, 6},
  {"decl_standalone_before_encoding", "<?xml version='1.0' standalone='yes' encoding='UTF-8'?><a/>"sv, XML_ERROR_BAD_XML_DECL, 1, 38, 37},
  {"decl_version_2", "<?xml version='2.0'?><a/>"sv, XML_ERROR_BAD_XML_DECL, 1, 16, 15},
  {"decl_version_not_a_number", "<?xml version='1.x'?><a/>"sv, XML_ERROR_BAD_XML_DECL, 1, 18, 17},
  {"decl_no_space_between", "<?xml version='1.0'encoding='UTF-8'?><a/>"sv, XML_ERROR_BAD_XML_DECL, 1, 20, 19},
  {"decl_bad_standalone", "<?xml version='1.0' standalone='maybe'?><a/>"sv, XML_ERROR_BAD_XML_DECL, 1, 33, 32},
  {"decl_unknown_pseudo_attribute", "<?xml version='1.0' foo='bar'?><a/>"sv, XML_ERROR_BAD_XML_DECL, 1, 21, 20},
  {"decl_uppercase_version", "<?xml VERSION='1.0'?><a/>"sv, XML_ERROR_BAD_XML_DECL, 1, 7, 6},
  // Names that a pseudo-attribute's name starts, or that start one.
  {"decl_name_longer_than_version", "<?xml versions='1.0'?><a/>"sv, XML_ERROR_BAD_XML_DECL, 1, 7, 6},
  {"decl_name_shorter_than_encoding", "<?xml version='1.0' encodin='UTF-8'?><a/>"sv, XML_ERROR_BAD_XML_DECL, 1, 21, 20},
  {"decl_encoding_name_digit_first", "<?xml version='1.0' encoding='8bit'?><a/>"sv, XML_ERROR_BAD_XML_DECL, 1, 31, 30},
  {"decl_after_space", " <?xml version='1.0'?><a/>"sv, XML_ERROR_MISPLACED_XML_DECL, 1, 4, 3},
  {"decl_after_line_end", "\n<?xml version='1.0'?><a/>"sv, XML_ERROR_MISPLACED_XML_DECL, 2, 3, 3},
  {"decl_after_comment", "<!-- --><?xml version='1.0'?><a/>"sv, XML_ERROR_MISPLACED_XML_DECL, 1, 11, 10},
  {"decl_twice", "<?xml version='1.0'?><?xml version='1.0'?><a/>"sv, XML_ERROR_MISPLACED_XML_DECL, 1, 24, 23},
  {"decl_in_content", "<a><?xml version='1.0'?></a>"sv, XML_ERROR_MISPLACED_XML_DECL, 1, 6, 5},
  {"decl_after_root", "<a/><?xml version='1.0'?>"sv, XML_ERROR_MISPLACED_XML_DECL, 1, 7, 6},
  {"decl_unclosed", "<?xml version='1.0'"sv, XML_ERROR_UNCLOSED_TOKEN, 1, 20, 19},
  {"decl_uppercase_target", "<?XML version='1.0'?><a/>"sv, XML_ERROR_RESERVED_PI_TARGET, 1, 3, 2},
  {"decl_control_before_close", "<?xml version=\"1.0\"?\x01><a/>"sv, XML_ERROR_INVALID_CHAR, 1, 21, 20},
  {"decl_control_on_second_line", "<?xml version=\"1.0\"\n\x01?><a/>"sv, XML_ERROR_INVALID_CHAR, 2, 1, 20},
  {"decl_malformed_byte", "<?xml version=\"1.0\"?\xFF><a/>"sv, XML_ERROR_INVALID_BYTES, 1, 21, 20},
  {"decl_non_ascii_encoding_name", "<?xml version='1.0' encoding='caf\xC3\xA9'?><a/>"sv, XML_ERROR_BAD_XML_DECL, 1, 34, 33},

  // Elements and attributes
  {"duplicate_attribute", "<a x='1' x='2'/>"sv, XML_ERROR_DUPLICATE_ATTRIBUTE, 1, 10, 9},
  {"duplicate_attribute_later", "<a x='1' y='2' x='3'/>"sv, XML_ERROR_DUPLICATE_ATTRIBUTE, 1, 16, 15},
  {"duplicate_attribute_alike_names", "<a ca='1' ab='2' ca='3'/>"sv, XML_ERROR_DUPLICATE_ATTRIBUTE, 1, 18, 17},
  {"duplicate_attribute_among_many", "<a a0='' a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' a10='' a11='' a12='' a13='' a14='' a15='' a16='' a17='' a18='' a19='' a3=''/>"sv, XML_ERROR_DUPLICATE_ATTRIBUTE, 1, 134, 133},
  {"duplicate_attribute_late_among_many", "<a a0='' a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' a10='' a11='' a12='' a13='' a14='' a15='' a16='' a17='' a18='' a19='' a18=''/>"sv, XML_ERROR_DUPLICATE_ATTRIBUTE, 1, 134, 133},
  {"duplicate_attribute_early_among_very_many", "<a a0='' a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' a10='' a11='' a12='' a13='' a14='' a15='' a16='' a17='' a18='' a19='' a20='' a21='' a22='' a23='' a24='' a25='' a26='' a27='' a28='' a29='' a30='' a31='' a32='' a33='' a34='' a35='' a36='' a37='' a38='' a39='' a1=''/>"sv, XML_ERROR_DUPLICATE_ATTRIBUTE, 1, 274, 273},
  {"duplicate_attribute_after_supplementary", "<a x='\U0001F600' x='2'/>"sv, XML_ERROR_DUPLICATE_ATTRIBUTE, 1, 10, 12},
  {"lt_in_attribute", "<a x='<'/>"sv, XML_ERROR_LT_IN_ATTRIBUTE, 1, 7, 6},
  {"attribute_unquoted", "<a x=1/>"sv, XML_ERROR_UNQUOTED_ATTRIBUTE_VALUE, 1, 6, 5},
  {"attribute_without_value", "<a x/>"sv, XML_ERROR_MISSING_EQUALS, 1, 5, 4},
  {"attributes_without_space", "<a x='1'y='2'/>"sv, XML_ERROR_MISSING_SPACE_BETWEEN_ATTRIBUTES, 1, 9, 8},
  {"attribute_name_digit_first", "<a 1='x'/>"sv, XML_ERROR_BAD_NAME_START, 1, 4, 3},
  {"attribute_name_digit_first_after_value", "<a x='1' 1='2'/>"sv, XML_ERROR_BAD_NAME_START, 1, 10, 9},
  {"attribute_unquoted_later", "<a x='1' y=2>"sv, XML_ERROR_UNQUOTED_ATTRIBUTE_VALUE, 1, 12, 11},
  {"attribute_name_then_name", "<a x y='1'/>"sv, XML_ERROR_MISSING_EQUALS, 1, 6, 5},
  {"attribute_value_then_quote", "<a x='1'\"y\"/>"sv, XML_ERROR_BAD_CHAR_IN_START_TAG, 1, 9, 8},
  {"attribute_without_name", "<a ='1'/>"sv, XML_ERROR_BAD_CHAR_IN_START_TAG, 1, 4, 3},
  {"attribute_unterminated", "<a x='1/>"sv, XML_ERROR_UNCLOSED_TOKEN, 1, 10, 9},
  {"attribute_mismatched_quotes", "<a x='1\"/>"sv, XML_ERROR_UNCLOSED_TOKEN, 1, 11, 10},
  {"tag_mismatch", "<a></b>"sv, XML_ERROR_TAG_MISMATCH, 1, 4, 3},
  {"tag_mismatch_nested", "<a><b></a></b>"sv, XML_ERROR_TAG_MISMATCH, 1, 7, 6},
  {"tag_mismatch_shorter_name", "<ab></a>"sv, XML_ERROR_TAG_MISMATCH, 1, 5, 4},
  {"tag_mismatch_longer_name", "<a></ab>"sv, XML_ERROR_TAG_MISMATCH, 1, 4, 3},
  {"tag_mismatch_after_line_ends", "<a>\r\r\n\n</b>"sv, XML_ERROR_TAG_MISMATCH, 4, 1, 7},
  {"tag_mismatch_after_non_ascii", "<a>\u00E9\u20AC</b>"sv, XML_ERROR_TAG_MISMATCH, 1, 6, 8},
  {"end_tag_without_start", "</a>"sv, XML_ERROR_END_TAG_WITHOUT_START, 1, 1, 0},
  {"end_tag_without_name", "<a></></a>"sv, XML_ERROR_END_TAG_NAME_MISSING, 1, 6, 5},
  {"end_tag_space_before_name", "<a></ a>"sv, XML_ERROR_END_TAG_NAME_MISSING, 1, 6, 5},
  {"end_tag_name_digit_first", "<a></1a>"sv, XML_ERROR_BAD_NAME_START, 1, 6, 5},
  {"end_tag_with_attribute", "<a></a b='1'>"sv, XML_ERROR_BAD_END_TAG, 1, 8, 7},
  {"unclosed_root", "<a>"sv, XML_ERROR_UNCLOSED_ELEMENT, 1, 4, 3},
  {"unclosed_child", "<a><b></b>"sv, XML_ERROR_UNCLOSED_ELEMENT, 1, 11, 10},
  {"unclosed_start_tag", "<a"sv, XML_ERROR_UNCLOSED_TOKEN, 1, 3, 2},
  {"unclosed_end_tag", "<a></a"sv, XML_ERROR_UNCLOSED_TOKEN, 1, 7, 6},
  {"lone_lt", "<"sv, XML_ERROR_UNCLOSED_TOKEN, 1, 2, 1},
  {"space_after_lt", "< a/>"sv, XML_ERROR_LT_NOT_MARKUP, 1, 2, 1},
  {"lt_in_text", "<a>1 < 2</a>"sv, XML_ERROR_LT_NOT_MARKUP, 1, 7, 6},
  {"space_after_slash", "<a/ >"sv, XML_ERROR_SLASH_NOT_ENDING_TAG, 1, 4, 3},
  {"slash_inside_start_tag", "<a x='1'/x>"sv, XML_ERROR_SLASH_NOT_ENDING_TAG, 1, 10, 9},
  {"name_digit_first", "<1a/>"sv, XML_ERROR_BAD_NAME_START, 1, 2, 1},
  {"name_hyphen_first", "<-a/>"sv, XML_ERROR_BAD_NAME_START, 1, 2, 1},
  {"name_digit_first_in_content", "<a><b/><1/></a>"sv, XML_ERROR_BAD_NAME_START, 1, 9, 8},
  {"name_hyphen_first_in_content", "<a>\n <-/></a>"sv, XML_ERROR_BAD_NAME_START, 2, 3, 6},
  {"name_middle_dot_first", "<\u00B7a/>"sv, XML_ERROR_BAD_NAME_START, 1, 2, 1},
  {"name_combining_mark_first", "<\u0300a/>"sv, XML_ERROR_BAD_NAME_START, 1, 2, 1},
  {"name_undertie_first", "<\u203F/>"sv, XML_ERROR_BAD_NAME_START, 1, 2, 1},
  {"name_times_sign", "<\u00D7/>"sv, XML_ERROR_LT_NOT_MARKUP, 1, 2, 1},
  {"name_noncharacter_fdd0", "<\uFDD0/>"sv, XML_ERROR_LT_NOT_MARKUP, 1, 2, 1},
  {"name_greek_question_mark_inside", "<a\u037E/>"sv, XML_ERROR_BAD_CHAR_IN_START_TAG, 1, 3, 2},

  // Root element, prolog and epilog
  {"empty_input", ""sv, XML_ERROR_NO_ELEMENTS, 1, 1, 0},
  {"only_white_space", "\n\n"sv, XML_ERROR_NO_ELEMENTS, 3, 1, 2},
  {"only_decl", "<?xml version='1.0'?>"sv, XML_ERROR_NO_ELEMENTS, 1, 22, 21},
  {"only_comment", "<!-- x -->"sv, XML_ERROR_NO_ELEMENTS, 1, 11, 10},
  {"only_pi", "<?p?>\r\n"sv, XML_ERROR_NO_ELEMENTS, 2, 1, 7},
  {"second_root", "<a/><b/>"sv, XML_ERROR_JUNK_AFTER_DOC_ELEMENT, 1, 5, 4},
  {"end_tag_after_root", "<a/></a>"sv, XML_ERROR_JUNK_AFTER_DOC_ELEMENT, 1, 5, 4},
  {"cdata_after_root", "<a/><![CDATA[x]]>"sv, XML_ERROR_JUNK_AFTER_DOC_ELEMENT, 1, 5, 4},
  {"text_after_root", "<a/>x"sv, XML_ERROR_JUNK_AFTER_DOC_ELEMENT, 1, 5, 4},
  {"text_after_root_later_line", "<a/>\n\n  x"sv, XML_ERROR_JUNK_AFTER_DOC_ELEMENT, 3, 3, 8},
  {"text_before_root", "x<a/>"sv, XML_ERROR_TEXT_OUTSIDE_ROOT, 1, 1, 0},
  {"no_break_space_before_root", "\u00A0<a/>"sv, XML_ERROR_TEXT_OUTSIDE_ROOT, 1, 1, 0},

  // Character data and references
  {"cdata_end_in_text", "<a>x]]>y</a>"sv, XML_ERROR_CDATA_END_IN_TEXT, 1, 5, 4},
  {"cdata_end_after_bracket", "<a>]]]></a>"sv, XML_ERROR_CDATA_END_IN_TEXT, 1, 5, 4},
  {"cdata_end_at_text_start", "<a>]]></a>"sv, XML_ERROR_CDATA_END_IN_TEXT, 1, 4, 3},
  {"cdata_end_after_non_ascii", "<a>\u00E9]]></a>"sv, XML_ERROR_CDATA_END_IN_TEXT, 1, 5, 5},
  {"ampersand_alone", "<a>a & b</a>"sv, XML_ERROR_AMPERSAND_NOT_REFERENCE, 1, 7, 6},
  {"reference_unterminated", "<a>&amp</a>"sv, XML_ERROR_REFERENCE_WITHOUT_SEMICOLON, 1, 8, 7},
  {"ampersand_alone_in_attribute", "<a x='&'/>"sv, XML_ERROR_AMPERSAND_NOT_REFERENCE, 1, 8, 7},
  {"reference_name_digit_first", "<a>&1;</a>"sv, XML_ERROR_BAD_NAME_START, 1, 5, 4},
  {"reference_name_digit_first_in_attribute", "<a x='&1;'/>"sv, XML_ERROR_BAD_NAME_START, 1, 8, 7},
  {"query_string_in_attribute", "<a href='?x=1&y=2'/>"sv, XML_ERROR_REFERENCE_WITHOUT_SEMICOLON, 1, 16, 15},
  {"undefined_entity", "<a>&foo;</a>"sv, XML_ERROR_UNDEFINED_ENTITY, 1, 4, 3},
  {"undefined_entity_wrong_case", "<a>&AMP;</a>"sv, XML_ERROR_UNDEFINED_ENTITY, 1, 4, 3},
  {"undefined_entity_longer_than_predefined", "<a>&ampx;</a>"sv, XML_ERROR_UNDEFINED_ENTITY, 1, 4, 3},
  {"undefined_entity_shorter_than_predefined", "<a>&apo;</a>"sv, XML_ERROR_UNDEFINED_ENTITY, 1, 4, 3},
  {"predefined_reference_unterminated", "<a>&lt</a>"sv, XML_ERROR_REFERENCE_WITHOUT_SEMICOLON, 1, 7, 6},
  {"undefined_entity_in_attribute", "<a x='&foo;'/>"sv, XML_ERROR_UNDEFINED_ENTITY, 1, 7, 6},
  {"char_ref_zero", "<a>&#0;</a>"sv, XML_ERROR_BAD_CHAR_REF, 1, 4, 3},
  {"char_ref_control", "<a>&#x1;</a>"sv, XML_ERROR_BAD_CHAR_REF, 1, 4, 3},
  {"char_ref_surrogate", "<a>&#xD800;</a>"sv, XML_ERROR_BAD_CHAR_REF, 1, 4, 3},
  {"char_ref_fffe", "<a>&#xFFFE;</a>"sv, XML_ERROR_BAD_CHAR_REF, 1, 4, 3},
  {"char_ref_ffff_decimal", "<a>&#65535;</a>"sv, XML_ERROR_BAD_CHAR_REF, 1, 4, 3},
  {"char_ref_above_unicode", "<a>&#x110000;</a>"sv, XML_ERROR_BAD_CHAR_REF, 1, 4, 3},
  {"char_ref_huge", "<a>&#99999999999999999999;</a>"sv, XML_ERROR_BAD_CHAR_REF, 1, 4, 3},
  // Each wraps to 'A' if the value overflows 32 or 64 bits.
  {"char_ref_wraps_32_bits", "<a>&#4294967361;</a>"sv, XML_ERROR_BAD_CHAR_REF, 1, 4, 3},
  {"char_ref_wraps_64_bits_hex", "<a>&#x10000000000000041;</a>"sv, XML_ERROR_BAD_CHAR_REF, 1, 4, 3},
  {"char_ref_zero_in_attribute", "<a x='&#0;'/>"sv, XML_ERROR_BAD_CHAR_REF, 1, 7, 6},
  {"char_ref_uppercase_x", "<a>&#X41;</a>"sv, XML_ERROR_BAD_CHAR_REF_SYNTAX, 1, 6, 5},
  {"char_ref_no_digits", "<a>&#;</a>"sv, XML_ERROR_BAD_CHAR_REF_SYNTAX, 1, 6, 5},
  {"char_ref_no_hex_digits", "<a>&#x;</a>"sv, XML_ERROR_BAD_CHAR_REF_SYNTAX, 1, 7, 6},
  {"char_ref_letter_in_decimal", "<a>&#12a;</a>"sv, XML_ERROR_BAD_CHAR_REF_SYNTAX, 1, 8, 7},
  {"char_ref_unterminated", "<a>&#65</a>"sv, XML_ERROR_BAD_CHAR_REF_SYNTAX, 1, 8, 7},
  // After a well-formed reference that begins with the same bytes.
  {"char_ref_control_after_longer", "<a>&#233;&#23;</a>"sv, XML_ERROR_BAD_CHAR_REF, 1, 10, 9},
  {"char_ref_unterminated_again", "<a>&#233;&#233</a>"sv, XML_ERROR_BAD_CHAR_REF_SYNTAX, 1, 15, 14},
  {"predefined_reference_unterminated_again", "<a>&lt;&lt</a>"sv, XML_ERROR_REFERENCE_WITHOUT_SEMICOLON, 1, 11, 10},
  {"char_ref_uppercase_x_in_attribute", "<a x='&#X41;'/>"sv, XML_ERROR_BAD_CHAR_REF_SYNTAX, 1, 9, 8},

  // Characters outside the Char production, and malformed UTF-8
  {"nul_in_text", "<a>\0</a>"sv, XML_ERROR_INVALID_CHAR, 1, 4, 3},
  {"control_in_text", "<a>\x01</a>"sv, XML_ERROR_INVALID_CHAR, 1, 4, 3},
  {"control_after_indentation", "<a><b/>\n   \x01<c/></a>"sv, XML_ERROR_INVALID_CHAR, 2, 4, 11},
  {"control_after_non_ascii", "<a>\u00E9\x01</a>"sv, XML_ERROR_INVALID_CHAR, 1, 5, 5},
  {"vertical_tab_in_text", "<a>x\x0B</a>"sv, XML_ERROR_INVALID_CHAR, 1, 5, 4},
  {"control_in_attribute", "<a x='\x1B'/>"sv, XML_ERROR_INVALID_CHAR, 1, 7, 6},
  {"control_in_comment", "<a><!--\x02--></a>"sv, XML_ERROR_INVALID_CHAR, 1, 8, 7},
  {"control_in_pi", "<a><?p \x03?></a>"sv, XML_ERROR_INVALID_CHAR, 1, 8, 7},
  {"control_in_cdata", "<a><![CDATA[\x04]]></a>"sv, XML_ERROR_INVALID_CHAR, 1, 13, 12},
  {"control_in_name", "<a\x05/>"sv, XML_ERROR_INVALID_CHAR, 1, 3, 2},
  {"control_in_prolog", "\x06<a/>"sv, XML_ERROR_INVALID_CHAR, 1, 1, 0},
  {"control_in_epilog", "<a/>\x07"sv, XML_ERROR_INVALID_CHAR, 1, 5, 4},
  {"fffe_in_text", "<a>\uFFFE</a>"sv, XML_ERROR_INVALID_CHAR, 1, 4, 3},
  {"fffe_after_non_ascii", "<a>\u00E9\u4E2D\uFFFE</a>"sv, XML_ERROR_INVALID_CHAR, 1, 6, 8},
  {"ffff_in_attribute", "<a x='\uFFFF'/>"sv, XML_ERROR_INVALID_CHAR, 1, 7, 6},
  {"control_after_supplementary", "<a>\U00010000\x01</a>"sv, XML_ERROR_INVALID_CHAR, 1, 5, 7},
  {"overlong_two_bytes", "<a>\xC0\xAF</a>"sv, XML_ERROR_INVALID_BYTES, 1, 4, 3},
  {"overlong_nul", "<a>\xC0\x80</a>"sv, XML_ERROR_INVALID_BYTES, 1, 4, 3},
  {"overlong_three_bytes", "<a>\xE0\x80\xAF</a>"sv, XML_ERROR_INVALID_BYTES, 1, 4, 3},
  {"overlong_four_bytes", "<a>\xF0\x80\x80\xAF</a>"sv, XML_ERROR_INVALID_BYTES, 1, 4, 3},
  {"lone_high_surrogate", "<a>\xED\xA0\x80</a>"sv, XML_ERROR_INVALID_BYTES, 1, 4, 3},
  {"cut_sequence_after_non_ascii", "<a>\u00E9\xC3</a>"sv, XML_ERROR_INVALID_BYTES, 1, 5, 5},
  {"surrogate_pair_cesu", "<a>\xED\xA0\x80\xED\xB0\x80</a>"sv, XML_ERROR_INVALID_BYTES, 1, 4, 3},
  {"lone_low_surrogate_in_attribute", "<a x='\xED\xB0\x80'/>"sv, XML_ERROR_INVALID_BYTES, 1, 7, 6},
  {"above_unicode", "<a>\xF4\x90\x80\x80</a>"sv, XML_ERROR_INVALID_BYTES, 1, 4, 3},
  {"lone_continuation_byte", "<a>\x80</a>"sv, XML_ERROR_INVALID_BYTES, 1, 4, 3},
  {"byte_ff", "<a>\xFF</a>"sv, XML_ERROR_INVALID_BYTES, 1, 4, 3},
  {"truncated_sequence", "<a>\xE3\x81" "x</a>"sv, XML_ERROR_INVALID_BYTES, 1, 4, 3},

  // CDATA sections
  {"cdata_lowercase", "<a><![cdata[x]]></a>"sv, XML_ERROR_BAD_DECLARATION_START, 1, 7, 6},
  {"cdata_unclosed", "<a><![CDATA[x"sv, XML_ERROR_UNCLOSED_CDATA_SECTION, 1, 14, 13},
  {"cdata_unclosed_after_brackets", "<a><![CDATA[x]]"sv, XML_ERROR_UNCLOSED_CDATA_SECTION, 1, 16, 15},

  // Comments
  {"comment_double_hyphen", "<a><!-- a -- b --></a>"sv, XML_ERROR_DOUBLE_HYPHEN_IN_COMMENT, 1, 11, 10},
  {"comment_three_hyphens_at_end", "<a><!-- a ---></a>"sv, XML_ERROR_DOUBLE_HYPHEN_IN_COMMENT, 1, 11, 10},
  {"comment_of_one_hyphen", "<a><!-----></a>"sv, XML_ERROR_DOUBLE_HYPHEN_IN_COMMENT, 1, 8, 7},
  {"comment_double_hyphen_in_prolog", "<!-- -- --><a/>"sv, XML_ERROR_DOUBLE_HYPHEN_IN_COMMENT, 1, 6, 5},
  {"comment_single_hyphen_open", "<a><!- x --></a>"sv, XML_ERROR_BAD_DECLARATION_START, 1, 7, 6},
  {"declaration_unknown_keyword", "<a><!ELEMENT a></a>"sv, XML_ERROR_BAD_DECLARATION_START, 1, 6, 5},
  {"comment_unclosed", "<a><!-- x"sv, XML_ERROR_UNCLOSED_TOKEN, 1, 10, 9},

  // Processing instructions
  {"pi_target_xml_mixed_case", "<a><?XmL x?></a>"sv, XML_ERROR_RESERVED_PI_TARGET, 1, 6, 5},
  {"pi_target_xml_in_prolog", "<?xML?><a/>"sv, XML_ERROR_RESERVED_PI_TARGET, 1, 3, 2},
  {"pi_target_xml_in_epilog", "<a/><?Xml?>"sv, XML_ERROR_RESERVED_PI_TARGET, 1, 7, 6},
  {"pi_without_target", "<?\?><a/>"sv, XML_ERROR_BAD_PI_TARGET, 1, 3, 2},
  {"pi_target_digit_first", "<?1x?><a/>"sv, XML_ERROR_BAD_NAME_START, 1, 3, 2},
  {"pi_no_space_before_data", "<?p'x'?><a/>"sv, XML_ERROR_BAD_PI_TARGET, 1, 4, 3},
  {"pi_space_before_target", "<? p?><a/>"sv, XML_ERROR_BAD_PI_TARGET, 1, 3, 2},
  {"pi_question_mark_in_target", "<?p?q?><a/>"sv, XML_ERROR_BAD_PI_TARGET, 1, 4, 3},
  {"pi_unclosed", "<a><?p x"sv, XML_ERROR_UNCLOSED_TOKEN, 1, 9, 8},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Core, WellFormedTest, ::testing::ValuesIn(kWellFormed),
                         ostrel_test::CaseName());

// Sharing the prefix Core with the instantiation above is allowed because googletest joins it to
// the suite name, so these cases run under Core/NotWellFormedTest and can be filtered apart from
// the well-formed ones. Parameter names within one instantiation must be distinct and consist of
// letters, digits and underscores, so a new row needs a label that keeps to that.
INSTANTIATE_TEST_SUITE_P(Core, NotWellFormedTest, ::testing::ValuesIn(kNotWellFormed),
                         ostrel_test::CaseName());

// Many references that fit in a word, in decimal and hexadecimal, each read
// three times among the others: far more than a table of recent ones holds,
// so that entries are taken over and found again, each giving back its own
// character.
TEST(References, ManyComeBackEachAsItself) {
  // Builds the expected bytes independently of the parser, so a wrong decoding cannot agree with
  // itself. It knows the one-, two- and three-byte forms of UTF-8 and has no branch for four
  // bytes, so a code point above 0xFFFF must not be added to the list below without extending it.
  // The largest value passed in now is 0x4EFF.
  const auto utf8 = [](uint32_t c) {
    std::string s;
    // Below 0x80 the UTF-8 form is the code point itself in one byte, which covers the letters A
    // to Z from the list.
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      // The shift binds tighter than the bitwise or, so this is 0xC0 | (c >> 6): the lead byte
      // takes the bits above the low six. For c = 0xC0 the shift gives 3 and the byte is 0xC3.
      s += static_cast<char>(0xC0 | c >> 6);
      // The low six bits go into a continuation byte, marked by 0x80. For c = 0xC0 they are all
      // zero, so the pair comes out as C3 80.
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // The lead byte of the three-byte form takes the bits from 12 upwards. For c = 0x4E00 the
      // shift gives 4, hence 0xE4.
      s += static_cast<char>(0xE0 | c >> 12);
      // Again the shift happens first, then the mask, which drops the bits the lead byte already
      // holds. For c = 0x4E00 the shift gives 0x138, the mask leaves 0x38, and the byte is 0xB8.
      s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      // The last six bits; 0x4E00 has none set, so its full sequence is E4 B8 80.
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
  };
  // The three ranges give 26 + 64 + 52 = 142 distinct code points. Each is written in two
  // spellings, so the document holds 284 different numeric references. All of them must be legal
  // XML characters, and none may be one that the log escapes, such as a quote, a backslash or a
  // line end, because the expected text is built from plain UTF-8.
  std::vector<uint32_t> codePoints;
  // These have the shortest spellings, from &#65; to &#90; in decimal and &#x41; to &#x5A; in
  // hexadecimal, and decode to one byte.
  for (uint32_t c = 'A'; c <= 'Z'; ++c) codePoints.push_back(c);
  // Steps of 3 from 192 to 381 give 64 code points that take two bytes in UTF-8 and three decimal
  // digits in the reference, as in &#192;.
  for (uint32_t c = 0xC0; c < 0x180; c += 3) codePoints.push_back(c);
  // Steps of 5 from 0x4E00 to 0x4EFF give 52 code points of three bytes. Their references are the
  // longest here: &#19968; and &#x4E00; are both exactly 8 bytes, so they still fit in a 64-bit
  // word. Larger code points could make the spelling outgrow it.
  for (uint32_t c = 0x4E00; c < 0x4F00; c += 5) codePoints.push_back(c);
  // The document and its expected text grow side by side in the loop; whatever is appended to one
  // needs its decoded counterpart appended to the other in the same order.
  std::string doc = "<a>";
  // Holds only the decoded characters; the quotes and tags of the log are put around it once,
  // after the loop.
  std::string text;
  // The rounds differ in order and surroundings: the first runs forwards, the second backwards,
  // the third forwards with another reference set between the two spellings. A spelling is thus
  // met again after different neighbours each time.
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < codePoints.size(); ++i) {
      // The reversed index makes the distance between repeats vary widely. The last code point of
      // round 0 is the first of round 1, so it returns at once, while the first of round 0 returns
      // only after all the others have been read twice. The start of round 2 then repeats the end
      // of round 1 in the same way.
      const uint32_t c = codePoints[round == 1 ? codePoints.size() - 1 - i : i];
      // Sixteen bytes are enough for whatever a 32-bit value can produce: the longest decimal
      // form, &#4294967295;, is 13 characters plus the terminating null. The output of snprintf
      // therefore cannot be cut short and its return value can be ignored.
      char decimal[16];
      char hexadecimal[16];
      std::snprintf(decimal, sizeof decimal, "&#%u;", c);
      // The x has to be lowercase, since the parser is expected to reject &#X41; as bad syntax
      // (see char_ref_uppercase_x above). The digits come out in uppercase, for example &#x4EFF;.
      std::snprintf(hexadecimal, sizeof hexadecimal, "&#x%X;", c);
      // The decimal and hexadecimal spellings of one code point follow each other, so two
      // references with different bytes must yield the same character back to back.
      doc += decimal;
      // In the last round a predefined entity reference comes between the numeric ones, so both
      // kinds take turns. For 'A' this writes &#65;&lt;&#x41;.
      doc += round == 2 ? "&lt;" : "";
      doc += hexadecimal;
      // One copy of the character per spelling, with the decoded < between them in the last round.
      // For 'A' that adds AA in rounds 0 and 1 and A<A in round 2.
      text += utf8(c) + (round == 2 ? "<" : "") + utf8(c);
    }
  }
  doc += "</a>";
  // A single pair of quotes is enough because the content has no markup between the references,
  // and the log shows adjoining text as one piece no matter how many references or buffers it came
  // from.
  const std::string expected = "<a>'" + text + "'</a>";
  // The whole document in one piece comes first; if this fails as well as the loop below, the
  // fault does not depend on where the input is split.
  EXPECT_EQ(ostrel_test::parseWhole(doc).log, expected);
  // Buffers of 7 are shorter than the 8-byte references, so each of those is bound to straddle a
  // boundary, and the shorter ones get cut at varying places. Buffers of 64 hold several whole
  // references and cut only some. The braces with size_t give both values the one type that the
  // initializer list needs.
  for (const size_t chunk : {size_t{7}, size_t{64}}) {
    // The log must be the same as for the undivided document: a split inside a reference may
    // neither lose, repeat nor separate any text. The chunk size goes into the message because the
    // two passes share this line.
    EXPECT_EQ(ostrel_test::parseBuffers(doc, chunk).log, expected) << "buffers of " << chunk;
  }
}

// Runs of text of every length up to past the stretch that the content
// loop looks ahead over, each ended by one of the bytes that end a run,
// in one window and in windows that end anywhere among them.
TEST(Text, LongRunsEndAtEveryKindOfStop) {
  // Pairs what is put into the document to end a run with what the log should show for it.
  struct Stop {
    // Raw bytes as the parser reads them, before line ends are normalized or references resolved.
    std::string_view written;
    std::string_view text;  // as the log has it; empty for the element
  };
  // The carriage return and line feed become one line feed, which the log writes as a backslash
  // and an n. A lone bracket is plain text, yet it could begin the forbidden ]]> and so has to be
  // looked at. The last two stops reach the same character by two ways, raw UTF-8 and a reference,
  // and so expect the same bytes. An entry with empty text is treated as the element, so no other
  // stop may leave that member empty.
  const Stop stops[] = {{"&amp;", "&"},           {"<b/>", ""},
                        {"\r\n", "\\n"},          {"]", "]"},
                        {"\xC3\xA9", "\xC3\xA9"}, {"&#233;", "\xC3\xA9"}};
  // Ends up at 8397 bytes: 8250 in the runs, 140 in the stops and 7 in the root's tags.
  std::string doc = "<a>";
  std::string log = "<a>";
  // Text collected since the last tag. It may span several runs and stops, because only the
  // element splits the text in the log.
  std::string text;
  // Moves the collected text into the log as one quoted piece and resets it. Empty text adds
  // nothing, as the log has no entry for text that is not there; otherwise a stray pair of quotes
  // would appear. It captures by reference, since it changes both strings.
  const auto endText = [&]() {
    if (!text.empty()) log += "'" + text + "'";
    text.clear();
  };
  // The step is 1 + length / 7, so the lengths go one by one from 0 to 7, then 9, 11, 13, 15, 18
  // and on in steps that grow by about a seventh, up to 1051. That makes 42 runs, and the six
  // stops come round seven times each. Short runs are covered closely while the document stays
  // small.
  for (size_t length = 0, i = 0; length < 1200; length += 1 + length / 7, ++i) {
    // Spaces and letters alternate, so runs of white space and runs of ordinary characters are
    // both exercised. As the number of stops is even, a given stop keeps the same filler: spaces
    // come before &amp;, the line end and the raw character, and x before the element, the bracket
    // and the numeric reference.
    const std::string run(length, i % 2 ? 'x' : ' ');
    // Cycles through the stops by the run's number and not by its length, so each stop meets
    // short, middling and long runs.
    const Stop& stop = stops[i % std::size(stops)];
    doc += run;
    doc += stop.written;
    // The run is recorded before the stop is examined, because it belongs to the text in front of
    // the stop even when that stop is the element.
    text += run;
    // The collected text has to be closed before the element's tags are logged. The first two runs
    // show it: run 0 is empty and ends in &amp;, run 1 is a single x and ends in the element, so
    // the log begins with <a>'&x'<b></b>.
    if (stop.text.empty()) {
      endText();
      log += "<b></b>";
    } else {
      // Nothing is closed here, so the next run continues the same piece of text.
      text += stop.text;
    }
  }
  doc += "</a>";
  // The last stop is the numeric reference, number 41 in the cycle, so text is still pending at
  // this point. It must reach the log before the root's end tag does.
  endText();
  log += "</a>";
  EXPECT_EQ(ostrel_test::parseWhole(doc).log, log);
  // The sizes cut the runs in different ways. With 100 the longest run of 1051 covers more than
  // ten buffers, with 1000 it still has to cross a boundary, and with 4096 the document takes
  // three buffers, most runs lying whole inside one.
  for (const size_t chunk : {size_t{100}, size_t{1000}, size_t{4096}}) {
    EXPECT_EQ(ostrel_test::parseBuffers(doc, chunk).log, log) << "buffers of " << chunk;
  }
}

// Names that differ in one byte, for every length up to past two 8-byte
// words and every place of the difference: an end tag does not match the
// start tag, two attributes are not a repetition.
TEST(Names, DifferInEveryPlace) {
  // Up to 20 bytes means two full 8-byte words and a tail of four, so names shorter than a word,
  // exactly one or two words long, and in between are all tried. The two loops make 210 pairs of
  // names.
  for (size_t length = 1; length <= 20; ++length) {
    // A name of one repeated letter leaves the changed byte as the only thing that can tell the
    // two names apart; length and all the other bytes agree.
    const std::string name(length, 'n');
    for (size_t at = 0; at < length; ++at) {
      std::string other = name;
      // Both letters are valid anywhere in a name, including the first place, so the documents
      // below cannot fail for a badly formed name. For length 3 and place 1 the pair is nnn and
      // nmn.
      other[at] = 'm';
      const std::string tags = "<" + name + "></" + other + ">";
      // A comparison that skipped a byte would accept the end tag here. With length 17 and place
      // 16, for instance, the first 16 bytes are equal and only the byte after the second word
      // differs.
      EXPECT_EQ(ostrel_test::parseWhole(tags).error, XML_ERROR_TAG_MISMATCH) << tags;
      // The same pair from the opposite side: here the names have to be found different for the
      // document to pass, so a comparison that overlooks the changed byte would report a duplicate
      // attribute. Together the two checks use one pair to expect a failure and a success.
      const std::string attributes = "<a " + name + "='1' " + other + "='2'/>";
      // The message carries the document itself, which shows the length and the place of the
      // difference when a case fails.
      EXPECT_EQ(ostrel_test::parseWhole(attributes).status, XML_STATUS_OK) << attributes;
    }
  }
}

// Open elements and attributes past what a parser first holds for them: deep
// enough, with names long enough and tags of enough attributes, that the name
// stack and the attribute arrays move to larger storage. Every name and value
// stays intact and in order, however the input is split.
TEST(Elements, DeepWithManyAttributesGiveTheirEvents) {
  // Sets the nesting and also the attribute count, since the element at depth d carries d + 1
  // attributes: 40 on the innermost, 820 in all. Keep it at 100 or less, or the values computed
  // below stop being unique.
  constexpr int kDepth = 40;
  // Start tags and end tags are collected apart because they grow in opposite directions.
  std::string starts;
  std::string ends;
  for (int depth = 0; depth < kDepth; ++depth) {
    // The names are 18 or 19 bytes long and differ only in their final digits. With all 40
    // elements open they add up to 750 bytes, and each has to survive until its end tag is
    // compared with it.
    const std::string name = "element_at_depth_" + std::to_string(depth);
    starts += "<" + name;
    // Each level has one attribute more than its parent, so the number per tag rises gradually
    // while ever more elements are open.
    for (int i = 0; i <= depth; ++i) {
      // The value encodes both the depth and the attribute's place: at depth 12 the attribute a5
      // gets 1205. As the place stays below 100, no two values in the document are equal, so one
      // that ends up on the wrong attribute or element shows in the log.
      starts += " a" + std::to_string(i) + "='" + std::to_string(depth * 100 + i) + "'";
    }
    starts += ">";
    // The new end tag goes in front, so the innermost element is closed first. Appending instead
    // would close the root first and turn the document into a tag mismatch.
    ends = "</" + name + ">" + ends;
  }
  // Written exactly as the log writes events: single quotes, one space before each attribute,
  // separate start and end tags, no text between them. The document is therefore its own expected
  // log, and changing any of these forms would need a separate expected string.
  const std::string doc = starts + ends;
  const ostrel_test::Outcome outcome = ostrel_test::parseAllWays(doc);
  // Printing the whole outcome tells more than the status alone when parsing stops early.
  EXPECT_EQ(outcome.status, XML_STATUS_OK) << outcome;
  // Compares every name, value and their order at once, since the log has to reproduce the input
  // byte for byte.
  EXPECT_EQ(outcome.log, doc);
}

}  // namespace
