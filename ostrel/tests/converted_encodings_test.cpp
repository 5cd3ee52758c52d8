// Encodings read through the C library's converters: single-byte code pages
// (EBCDIC among them), CJK multi-byte and stateful encodings; and UTF-32, which
// the library decodes itself, against the converters' text. The same
// document gives the events of its UTF-8 form in every one of them and at
// every split; positions count characters and the input's own bytes; a bad
// sequence fails at its first byte. Test inputs are made with iconv, and a
// few are written out byte for byte.
#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"

namespace {

using namespace std::string_literals;
using ostrel_test::failure;
using ostrel_test::Options;
using ostrel_test::Outcome;
using ostrel_test::parseAllWays;
using ostrel_test::parseWhole;

// utf8 in the C library's encoding `to`; the initial shift state is restored
// at the end.
std::string convert(std::string_view utf8, const char* to) {
  iconv_t converter = iconv_open(to, "UTF-8");
  EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1)) << to;
  if (converter == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(utf8.size() * 4 + 16, '\0');
  char* input = const_cast<char*>(utf8.data());
  size_t inputLeft = utf8.size();
  char* output = out.data();
  size_t outputLeft = out.size();
  const size_t converted = iconv(converter, &input, &inputLeft, &output, &outputLeft);
  EXPECT_NE(converted, static_cast<size_t>(-1)) << "text not representable in " << to;
  iconv(converter, nullptr, nullptr, &output, &outputLeft);
  iconv_close(converter);
  out.resize(out.size() - outputLeft);
  return out;
}

std::string declaration(std::string_view name) {
  return "<?xml version=\"1.0\" encoding=\""s + std::string(name) + "\"?>";
}

// The words of one test document, in a script the encoding can write.
struct Words {
  const char* name;
  const char* value;
  const char* text;
  const char* comment;
  const char* data;
};

std::string documentBody(const Words& w) {
  return "\n<!-- "s + w.comment + " -->\n<r " + w.name + "=\"" + w.value + "\" b='" + w.text +
         "'>" + w.text + "\r\n<?pi " + w.data + "?><" + w.name + ">" + w.value + "</" + w.name +
         "><![CDATA[" + w.data + "]]>&#x20AC;</r>\n<?end " + w.comment + "?>";
}

constexpr Words kCyrillic = {"имя", "значение", "Привет, мир", "комментарий", "данные"};
constexpr Words kLatin1 = {"nom", "été", "déjà vu à Noël", "commentaire", "données"};
constexpr Words kWestern = {"nom", "valeur€", "déjà vu œuvre „Š“", "commentaire", "données"};
constexpr Words kBaltic = {"vārds", "vērtība", "Labdien ąčęėįšųūž", "komentārs", "dati"};
constexpr Words kKazakh = {"атауы", "мәні", "Сәлем әлем ғқңөұүһі", "түсініктеме", "деректер"};
// With syllables that one byte of TSCII writes, of up to four characters.
constexpr Words kTamil = {"பெயர்", "மதிப்பு", "வணக்கம் உலகம் ஸ்ரீ க்ஷ்", "குறிப்பு", "தரவு"};
constexpr Words kCentral = {"imię", "wartość", "Zażółć gęślą jaźń", "komentarz", "dane"};
constexpr Words kGreek = {"όνομα", "τιμή", "Γειά σου κόσμε", "σχόλιο", "δεδομένα"};
constexpr Words kHebrew = {"שם", "ערך", "שלום עולם", "הערה", "נתונים"};
constexpr Words kTurkish = {"ad", "değer", "Merhaba dünya ığüşöç", "yorum", "veri"};
constexpr Words kThai = {"ชื่อ", "ค่า", "สวัสดีชาวโลก", "หมายเหตุ", "ข้อมูล"};
constexpr Words kJapanese = {"名前", "値", "こんにちは世界、カタカナ", "注釈", "データ"};
constexpr Words kHalfWidthKana = {"名前", "ｶﾀｶﾅ", "こんにちは ｶﾀｶﾅ", "注釈", "データ"};
constexpr Words kSimplified = {"名字", "值", "你好，世界", "注释", "数据"};
constexpr Words kTraditional = {"名字", "值", "你好，世界", "註釋", "資料"};
constexpr Words kKorean = {"이름", "값", "안녕하세요 세계", "주석", "데이터"};
constexpr Words kSupplementary = {"名前𠀋", "𝄞値", "こんにちは 😀 世界", "注釈", "데이터"};

struct Form {
  const char* declared;   // the name in the declaration
  const char* converter;  // how the test writes it
  const Words* words;
  bool declarationStaysAscii = false;  // stateful: only the body goes through the converter
  const char* byteOrderMark = "";
};

// clang-format off
const Form kForms[] = {
    {"windows-1251", "CP1251", &kCyrillic},
    {"KOI8-R", "KOI8-R", &kCyrillic},
    {"ISO-8859-5", "ISO-8859-5", &kCyrillic},
    {"IBM866", "IBM866", &kCyrillic},
    {"IBM855", "IBM855", &kCyrillic},
    {"MacCyrillic", "MACCYRILLIC", &kCyrillic},
    {"PTCP154", "PT154", &kKazakh},
    {"KZ-1048", "RK1048", &kKazakh},
    {"windows-1252", "CP1252", &kWestern},
    {"IBM00858", "IBM858", &kLatin1},
    {"IBM775", "IBM775", &kBaltic},
    {"ISO-8859-15", "ISO-8859-15", &kLatin1},
    {"ISO-8859-2", "ISO-8859-2", &kCentral},
    {"windows-1250", "CP1250", &kCentral},
    {"ISO-8859-7", "ISO-8859-7", &kGreek},
    {"windows-1253", "CP1253", &kGreek},
    {"windows-1255", "CP1255", &kHebrew},
    {"ISO-8859-8", "ISO-8859-8", &kHebrew},
    {"ISO-8859-9", "ISO-8859-9", &kTurkish},
    {"TIS-620", "TIS-620", &kThai},
    {"TSCII", "TSCII", &kTamil},
    {"IBM037", "IBM037", &kLatin1},
    {"IBM500", "IBM500", &kLatin1},
    {"IBM1047", "IBM1047", &kLatin1},
    {"IBM01141", "IBM1141", &kLatin1},
    {"IBM1026", "IBM1026", &kTurkish},  // its quotation mark is at another byte than in IBM037
    {"Shift_JIS", "SJIS", &kHalfWidthKana},
    {"windows-31J", "CP932", &kJapanese},
    {"EUC-JP", "EUC-JP", &kHalfWidthKana},
    {"ISO-2022-JP", "ISO-2022-JP", &kJapanese, true},
    {"ISO-2022-JP-2", "ISO-2022-JP-2", &kJapanese, true},
    {"ISO-2022-CN", "ISO-2022-CN", &kSimplified, true},
    {"GB2312", "GB2312", &kSimplified},
    {"GBK", "GBK", &kSimplified},
    {"GB18030", "GB18030", &kSupplementary},
    {"Big5", "BIG5", &kTraditional},
    {"Big5-HKSCS", "BIG5-HKSCS", &kTraditional},
    {"EUC-TW", "EUC-TW", &kTraditional},
    {"EUC-KR", "EUC-KR", &kKorean},
    {"KS_C_5601-1987", "CP949", &kKorean},
    {"ISO-2022-KR", "ISO-2022-KR", &kKorean, true},
    {"UTF-32", "UTF-32LE", &kSupplementary, false, "\uFEFF"},
    {"UTF-32", "UTF-32BE", &kSupplementary, false, "\uFEFF"},
    {"UTF-32BE", "UTF-32BE", &kSupplementary},
    {"UTF-32LE", "UTF-32LE", &kSupplementary},
    {"UCS-4", "UTF-32BE", &kSupplementary},
    {"UCS-4", "UTF-32LE", &kSupplementary},
    {"UTF-7", "UTF-7", &kSupplementary, true},
};
// clang-format on

std::string encodedDocument(const Form& form) {
  const std::string body = documentBody(*form.words);
  if (form.declarationStaysAscii) {
    return declaration(form.declared) + convert(body, form.converter);
  }
  return convert(form.byteOrderMark + declaration(form.declared) + body, form.converter);
}

TEST(ConvertedEncodings, SameDocumentGivesTheEventsOfItsUtf8Form) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(std::string(form.declared) + " written by " + form.converter);
    const Outcome expected = parseWhole(declaration("UTF-8") + documentBody(*form.words));
    ASSERT_EQ(expected.status, XML_STATUS_OK) << expected;
    EXPECT_EQ(parseAllWays(encodedDocument(form)), expected);
  }
}

TEST(ConvertedEncodings, DocumentsWrittenOutByteForByte) {
  const std::string utf32le =
      "\xFF\xFE\0\0<\0\0\0a\0\0\0>\0\0\0\x1E\xD1\x01\0<\0\0\0/\0\0\0a\0\0\0>\0\0\0"s;
  std::string shri;
  for (int i = 0; i < 24; ++i) shri += "ஸ்ரீ";
  const struct {
    const char* label;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"windows-1251", declaration("windows-1251") + "<a>\xCF\xF0\xE8\xE2\xE5\xF2</a>", "Привет"},
      {"KOI8-R", declaration("koi8-r") + "<a>\xF0\xD2\xC9\xD7\xC5\xD4</a>", "Привет"},
      {"Shift_JIS", declaration("shift_jis") + "<a>\x93\xFA\x96\x7B\xB1</a>", "日本ｱ"},
      {"EUC-JP", declaration("EUC-JP") + "<a>\xC6\xFC\xCB\xDC\x8E\xB1</a>", "日本ｱ"},
      {"GB2312", declaration("GB2312") + "<a>\xD6\xD0\xCE\xC4</a>", "中文"},
      {"GB18030", declaration("GB18030") + "<a>\xA2\xE3\x94\x32\xBE\x34</a>", "€𝄞"},
      {"Big5", declaration("Big5") + "<a>\xA4\xA4\xA4\xE5</a>", "中文"},
      {"EUC-KR", declaration("euc-kr") + "<a>\xC7\xD1\xB1\xB9</a>", "한국"},
      {"ISO-2022-JP", declaration("ISO-2022-JP") + "<a>\x1B$BF|K\\\x1B(B</a>", "日本"},
      {"UTF-32LE with a byte order mark", utf32le, "𝄞"},
      // Each byte is one character: a combining mark stays apart from its base.
      {"windows-1258", declaration("windows-1258") + "<a>a\xF2</a>", "a\u0323"},
      // Each byte gives four characters, twelve bytes of UTF-8.
      {"TSCII", declaration("TSCII") + "<a>" + std::string(24, '\x82') + "</a>", shri.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome outcome = parseAllWays(c.bytes);
    EXPECT_EQ(outcome.status, XML_STATUS_OK) << outcome;
    EXPECT_EQ(outcome.log, "<a>'"s + c.text + "'</a>");
  }
}

size_t countCharacters(std::string_view utf8) {
  size_t count = 0;
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

TEST(ConvertedEncodings, ErrorsAfterMultiByteTextHaveExactPositions) {
  // Two lines of text, then a control character on the third.
  const struct {
    const char* name;
    const char* converter;
    std::string_view text;
    char marker;  // a byte the converted text must hold
  } cases[] = {
      {"Shift_JIS", "SJIS", "日本語\nｶﾀｶﾅ\n語ｶa", '\xB6'},  // ｶ takes one byte
      {"windows-31J", "CP932", "日本語\nｶﾀｶﾅ\n語①a", '\x87'},
      {"EUC-JP", "EUC-JP", "日本語\nｶﾀ丂ｶﾅ\n語丂a", '\x8F'},  // 丂 three, ｶ two
      {"GB18030", "GB18030", "日本語\n€𝄞\n𠀋€a", '\x95'},     // 𝄞 and 𠀋 four
      {"Big5", "BIG5", "日本語\n中文\n中文a", '\xA4'},
      {"Big5-HKSCS", "BIG5-HKSCS", "中Ê̄\nÊ̄\n中Ê̄a", '\x88'},  // Ê̄ two characters of two bytes
      {"EUC-JISX0213", "EUC-JISX0213", "か゚\nか゚\nか゚a", '\xF7'},
      {"EUC-KR", "EUC-KR", "한국어\n한국\n한국a", '\xC7'},
      {"ISO-2022-JP", "ISO-2022-JP", "日本語\nabc\n日本a",
       '\x1B'},  // shifts count with what follows
      {"windows-1251", "CP1251", "Привет\nмир\nмирa", '\xEC'},
      {"IBM500", "IBM500", "été\nà\nàéa", '\x44'},
      {"UTF-32BE", "UTF-32BE", "日本語\n𝄞\n𝄞a", '\x01'},
      {"UTF-32LE", "UTF-32LE", "日本語\n𝄞\n𝄞a", '\x01'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head = convert(declaration(c.name) + "<a>", c.converter);
    const std::string body = convert(c.text, c.converter);
    EXPECT_NE(body.find(c.marker), std::string::npos) << "the text is not the one meant";
    const std::string doc = head + body + convert("\x01</a>", c.converter);
    const std::string_view lastLine = c.text.substr(c.text.rfind('\n') + 1);
    EXPECT_EQ(parseAllWays(doc),
              failure("<a>", XML_ERROR_INVALID_CHAR, 3, countCharacters(lastLine) + 1,
                      static_cast<XML_Index>(head.size() + body.size())));
  }
}

TEST(ConvertedEncodings, BadSequencesFailAtTheirFirstByte) {
  const struct {
    const char* name;
    const char* converter;
    const char* text;  // before the bad bytes
    std::string bad;
    size_t shift = 0;               // bytes of a shift sequence before the culprit
    bool markupStaysAscii = false;  // only the text goes through the converter
  } cases[] = {
      {"Shift_JIS", "SJIS", "日本", "\x81\x20"},
      {"windows-31J", "CP932", "日本", "\xA0"},
      {"EUC-JP", "EUC-JP", "日本", "\xA4\x20"},
      {"EUC-JP", "EUC-JP", "日本", "\x8F\xA2\x20"},
      {"GB2312", "GB2312", "中文", "\xB0\x20"},
      {"GBK", "GBK", "中文", "\x81\x20"},
      {"GB18030", "GB18030", "中文", "\x81\x30\x81\x20"},
      {"Big5", "BIG5", "中文", "\xA4\x20"},
      {"EUC-KR", "EUC-KR", "한국", "\xB0\x20"},
      // After a sequence of two characters, a letter and a combining mark.
      {"EUC-JISX0213", "EUC-JISX0213", "か゚", "\xFF"},
      {"Shift_JISX0213", "SHIFT_JISX0213", "か゚", "\xA0"},
      {"ISO-2022-JP", "ISO-2022-JP", "日本", "\x1B$B\x22\x2F", 3},
      // A high surrogate that the end of the base64 run leaves alone.
      {"UTF-7", "UTF-7", "日本", "+2D3-", 4, true},
      {"UTF-32LE", "UTF-32LE", "日本", "\x00\x00\x11\x00"s},
      {"UTF-32LE", "UTF-32LE", "日本", "\x00\xD8\x00\x00"s},
      {"UTF-32BE", "UTF-32BE", "日本", "\x00\x00\xDF\xFF"s},
      {"UTF-32", "UTF-32BE", "日本", "\xFF\xFF\xFF\xFF"s},
      {"UCS-4", "UTF-32LE", "日本", "\x00\x00\x00\x80"s},
      {"windows-1251", "CP1251", "мир", "\x98"},
      {"ISO-8859-3", "ISO-8859-3", "ĉu", "\xA5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + ostrel_test::quote(c.bad));
    const std::string markup = declaration(c.name) + "<a>";
    const std::string head = c.markupStaysAscii ? markup + convert(c.text, c.converter)
                                                : convert(markup + c.text, c.converter);
    const std::string doc =
        head + c.bad + (c.markupStaysAscii ? "</a>" : convert("</a>", c.converter));
    const XML_Size column = countCharacters(declaration(c.name) + "<a>" + c.text) + 1;
    EXPECT_EQ(parseAllWays(doc), failure("<a>", XML_ERROR_INVALID_BYTES, 1, column,
                                         static_cast<XML_Index>(head.size() + c.shift)));
  }
}

TEST(ConvertedEncodings, InputEndingInsideACharacterFails) {
  const struct {
    const char* name;
    const char* converter;
    std::string cut;
  } cases[] = {
      {"Shift_JIS", "SJIS", "\x93"},
      {"EUC-JP", "EUC-JP", "\x8F\xB0"},
      {"GB18030", "GB18030", "\x94\x32\xBE"},
      {"ISO-2022-JP", "ISO-2022-JP", "\x1B$"},
      {"UTF-32BE", "UTF-32BE", "\x00\x00\x4E"s},
      {"UTF-32LE", "UTF-32LE", "\x2D"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head = convert(declaration(c.name) + "<a>日本", c.converter);
    const XML_Size column = countCharacters(declaration(c.name) + "<a>日本") + 1;
    EXPECT_EQ(parseAllWays(head + c.cut), failure("<a>", XML_ERROR_PARTIAL_CHAR, 1, column,
                                                  static_cast<XML_Index>(head.size())));
  }
}

TEST(ConvertedEncodings, FirstBytesThatFitNoEncodingAreAnEncodingError) {
  const std::string unusualUcs4 = "\0\0<\0\0\0a\0\0\0/\0\0\0>\0"s;
  for (const std::string& doc :
       {"\0\0\xFF\xFE"s + unusualUcs4, unusualUcs4, "\0<a/>"s, "\x81<a/>"s, "\xFF\xFF<a/>"s}) {
    SCOPED_TRACE(ostrel_test::quote(doc));
    EXPECT_EQ(parseAllWays(doc), failure("", XML_ERROR_UNKNOWN_ENCODING, 1, 1, 0));
  }
}

TEST(ConvertedEncodings, DeclarationMustFitTheDetectedFamily) {
  const struct {
    const char* label;
    std::string doc;
    XML_Error error;
  } cases[] = {
      {"EBCDIC declared UTF-8", convert(declaration("UTF-8") + "<a/>", "IBM037"),
       XML_ERROR_INCORRECT_ENCODING},
      {"EBCDIC declared with an unknown name", convert(declaration("x-ebcdic") + "<a/>", "IBM037"),
       XML_ERROR_UNKNOWN_ENCODING},
      {"ASCII declared EBCDIC", declaration("IBM500") + "<a/>", XML_ERROR_INCORRECT_ENCODING},
      {"ASCII declared UTF-32", declaration("UTF-32") + "<a/>", XML_ERROR_INCORRECT_ENCODING},
      {"UTF-32 declared UTF-16", convert(declaration("UTF-16") + "<a/>", "UTF-32LE"),
       XML_ERROR_INCORRECT_ENCODING},
      {"UTF-32LE declared UTF-32BE", convert(declaration("UTF-32BE") + "<a/>", "UTF-32LE"),
       XML_ERROR_INCORRECT_ENCODING},
      {"UTF-16 declared UTF-32", convert(declaration("UTF-32") + "<a/>", "UTF-16LE"),
       XML_ERROR_INCORRECT_ENCODING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome outcome = parseAllWays(c.doc);
    EXPECT_EQ(outcome.error, c.error) << outcome;
    EXPECT_EQ(outcome.column, 31u) << "at the encoding name";
  }
}

// An EBCDIC document's declaration is read in the code page it names, where
// its characters may lie at other bytes than in the base page: it must be
// well-formed there, and its errors have their positions there.
TEST(ConvertedEncodings, EbcdicDeclarationMustBeWellFormedInTheCodePageItNames) {
  const auto withByte = [](std::string bytes, char from, char to) {
    std::replace(bytes.begin(), bytes.end(), from, to);
    return bytes;
  };
  const std::string maybe = "<?xml version=\"1.0\" encoding=\"IBM1026\" standalone=\"maybe\"?>";
  const struct {
    const char* label;
    std::string doc;
    XML_Size column;
  } cases[] = {
      // 0xFC is the quotation mark of IBM1026 only.
      {"IBM037 quoted with the quotation mark of IBM1026",
       withByte(convert(declaration("IBM037") + "<a/>", "IBM037"), '\x7F', '\xFC'), 15},
      {"IBM1026 quoted with the quotation mark of IBM037",
       convert(declaration("IBM1026") + "<a/>", "IBM037"), 15},
      {"IBM1026 with a bad value", convert(maybe + "<a/>", "IBM1026"), maybe.find("maybe") + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parseAllWays(c.doc), failure("", XML_ERROR_BAD_XML_DECL, 1, c.column,
                                           static_cast<XML_Index>(c.column - 1)));
  }
}

TEST(ConvertedEncodings, NamesMatchWithoutRegardToCase) {
  for (const char* name : {"WINDOWS-1251", "Windows-1251", "cp1251", "x-cp1251", "CP1251"}) {
    const std::string doc = declaration(name) + "<a>\xCF\xF0\xE8\xE2\xE5\xF2</a>";
    EXPECT_EQ(parseAllWays(doc).log, "<a>'Привет'</a>") << name;
  }
  // A name that is no EncName is never looked up, whatever it resembles.
  for (const char* name : {"cp1251 ", "-cp1251", "cp 1251"}) {
    Options options;
    options.encoding = name;
    EXPECT_EQ(parseAllWays("<a/>", options).error, XML_ERROR_UNKNOWN_ENCODING) << name;
  }
}

// Besides the registered names: spellings of them that documents carry, as
// Java's writers and hand-written declarations spell them.
TEST(ConvertedEncodings, OtherSpellingsThatDocumentsCarryAreKnown) {
  const struct {
    const char* name;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"latin-1", "\xE9", "é"},         {"ISO8859_1", "\xE9", "é"},
      {"ISO8859_5", "\xBF", "П"},       {"KOI8_R", "\xF0", "П"},
      {"MacRoman", "\x8E", "é"},        {"MS874", "\xA1", "ก"},
      {"EUC_JP", "\xC6\xFC", "日"},     {"ISO2022JP", "\x1B$BF|\x1B(B", "日"},
      {"EUC_KR", "\xC7\xD1", "한"},     {"MS949", "\xC7\xD1", "한"},
      {"EUC_CN", "\xD6\xD0", "中"},     {"MS950", "\xA4\xA4", "中"},
      {"Big5_HKSCS", "\xA4\xA4", "中"},
  };
  for (const auto& c : cases) {
    const std::string doc = declaration(c.name) + "<a>" + c.bytes + "</a>";
    EXPECT_EQ(parseAllWays(doc).log, "<a>'"s + c.text + "'</a>") << c.name;
  }
}

TEST(ConvertedEncodings, ForcedEncodingIsReadThroughItsConverter) {
  Options sjis;
  sjis.encoding = "Shift_JIS";
  EXPECT_EQ(parseAllWays(declaration("UTF-8") + "<a>\x93\xFA\x96\x7B</a>", sjis).log,
            "<a>'日本'</a>");
  Options ucs4;
  ucs4.encoding = "UCS-4";
  EXPECT_EQ(parseAllWays(convert("\uFEFF<a>𝄞</a>", "UTF-32LE"), ucs4).log, "<a>'𝄞'</a>")
      << "byte order from the byte order mark";
  Options ebcdic;
  ebcdic.encoding = "IBM037";
  EXPECT_EQ(parseAllWays(convert("<a>été</a>", "IBM037"), ebcdic).log, "<a>'été'</a>");
}

int countingHandler(void* calls, const XML_Char*, XML_Encoding*) {
  ++*static_cast<int*>(calls);
  return 0;
}

TEST(ConvertedEncodings, UnknownEncodingHandlerIsAskedOnlyForUnknownNames) {
  for (const auto& [name, asked] : {std::pair{"windows-1252", false}, std::pair{"IBM866", false},
                                    std::pair{"windows-9999", true}, std::pair{"x-mine", true}}) {
    int calls = 0;
    const ostrel_test::ParserPtr parser(XML_ParserCreate(nullptr));
    XML_SetUnknownEncodingHandler(parser.get(), countingHandler, &calls);
    const std::string doc = declaration(name) + "<a/>";
    const XML_Status status = XML_Parse(parser.get(), doc.data(), static_cast<int>(doc.size()), 1);
    EXPECT_EQ(calls > 0, asked) << name;
    EXPECT_EQ(status, asked ? XML_STATUS_ERROR : XML_STATUS_OK) << name;
  }
}

// Each event: @line:column#byteIndex+byteCount, in the input's own bytes.
TEST(ConvertedEncodings, EventsHaveTheirPositionInTheInputsBytes) {
  Options options;
  options.positions = true;
  // Shift_JIS: 日本 two bytes each, ｶ one. The declaration takes 42 bytes.
  EXPECT_EQ(parseAllWays(declaration("Shift_JIS") + "<\x93\xFA a='\xB6'>\n\x96\x7B<!--\xB6-->"
                                                    "</\x93\xFA>",
                         options)
                .log,
            "<日 a='ｶ'>@1:43#42+10'\\n本'@1:52#52<!--ｶ-->@2:2#55+8</日>@2:10#63+5");
  // ISO-2022-JP: the shift sequence before a character counts with it.
  EXPECT_EQ(parseAllWays(declaration("ISO-2022-JP") + "<a>\x1B$BF|\x1B(B</a>", options).log,
            "<a>@1:45#44+3'日'@1:48#47</a>@1:49#52+7");
  // Big5-HKSCS: one sequence of two bytes gives two characters.
  EXPECT_EQ(parseAllWays(declaration("Big5-HKSCS") + "<a>\x88\x62</a>", options).log,
            "<a>@1:44#43+3'\u00CA\u0304'@1:47#46</a>@1:49#48+4");
  // UTF-32: four bytes a character, after a byte order mark of four.
  EXPECT_EQ(parseAllWays(convert("\uFEFF<a>\n𝄞</a>", "UTF-32LE"), options).log,
            "<a>@1:1#4+12'\\n𝄞'@1:4#16</a>@2:2#24+16");
}

TEST(ConvertedEncodings, TablesAreSharedSafelyByParsersOnSeveralThreads) {
  // Encodings no other test reads, so that their tables are built here.
  const std::string documents[] = {
      convert(declaration("ISO-8859-14") + documentBody(kLatin1), "ISO-8859-14"),
      convert(declaration("cp950") + documentBody(kTraditional), "CP950"),
  };
  std::vector<std::string> expected;
  for (const std::string& doc : documents) expected.push_back(parseWhole(doc).log);
  std::vector<std::thread> threads;
  std::vector<std::string> logs(8 * std::size(documents));
  for (size_t t = 0; t < logs.size(); ++t) {
    threads.emplace_back(
        [&logs, &documents, t] { logs[t] = parseWhole(documents[t % std::size(documents)]).log; });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < logs.size(); ++t) EXPECT_EQ(logs[t], expected[t % std::size(documents)]);
}

}  // namespace
