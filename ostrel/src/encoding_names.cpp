/*
 * Resolves encoding names, in the spellings that documents use, to NamedEncoding values that tell
 * which decoder applies and which converter, if any, it reads through. One constant table holds
 * all the knowledge. A lookup checks the form of the name, scans the rows from the top and turns
 * the first row that lists the name into the result. The EBCDIC list is drawn from the same rows
 * by their family. Row positions matter: UTF-8 has to stay first, and each result carries the
 * index of its row.
 */
#include "encoding_names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace ostrel {

namespace {

constexpr auto A = EncodingFamily::Ascii;
constexpr auto E = EncodingFamily::Ebcdic;
// The letters stand in the second and third columns of the table: {"IBM037", S, E, false, ...} is
// a single-byte encoding of the EBCDIC family. Transcoder::setConverted loads a SingleByteTable
// for S and opens a ConverterDecoder for M.
constexpr auto S = Encoding::SingleByte;
constexpr auto M = Encoding::MultiByte;

// Rows are filled by position, so a new field belongs at the end with a default, or every row has
// to change.
struct Row {
  // Not itself a name that lookups accept: "x-mac-ukrainian" leads to the converter CP10007, but
  // "CP10007" is found only if names lists it too. It is set in exactly the rows marked S or M.
  const char* converter;  // null for the built-in encodings
  Encoding encoding;
  EncodingFamily family;
  // Read through the converter alone: it keeps a shift state, or gives two
  // characters for some sequences.
  bool stateful;
  // Long lists are built from adjacent literals, which the compiler joins with nothing between
  // them. Each piece but the last therefore ends in a blank; without it "CP819" and "csISOLatin1"
  // would become one name and neither would be found.
  std::string_view names;  // separated by blanks
  // Set for plain "UTF-16" and "UTF-32" and their aliases. Those rows hold the big-endian
  // encoding, just as the "UTF-16BE" and "UTF-32BE" rows do, so this flag is what tells a caller
  // that the name itself did not fix the order.
  bool byteOrderUnspecified = false;
};

// clang-format off
constexpr Row kRows[] = {
    {nullptr, Encoding::Utf8, A, false, "UTF-8 UTF8 csUTF8"},
    {nullptr, Encoding::Utf16BE, EncodingFamily::Utf16, false,
     "UTF-16 csUTF16 ISO-10646-UCS-2 UCS-2 csUnicode", true},
    {nullptr, Encoding::Utf16LE, EncodingFamily::Utf16, false, "UTF-16LE csUTF16LE"},
    {nullptr, Encoding::Utf16BE, EncodingFamily::Utf16, false, "UTF-16BE csUTF16BE"},
    {nullptr, Encoding::Latin1, A, false,
     "ISO-8859-1 ISO_8859-1 ISO8859-1 ISO8859_1 iso-ir-100 latin1 latin-1 l1 IBM819 CP819 "
     "csISOLatin1"},
    {nullptr, Encoding::Ascii, A, false,
     "US-ASCII ASCII iso-ir-6 ANSI_X3.4-1968 ANSI_X3.4-1986 ISO_646.irv ISO646-US us IBM367 "
     "cp367 csASCII"},
    {nullptr, Encoding::Utf32BE, EncodingFamily::Utf32, false,
     "UTF-32 csUTF32 ISO-10646-UCS-4 UCS-4 csUCS4", true},
    {nullptr, Encoding::Utf32BE, EncodingFamily::Utf32, false, "UTF-32BE csUTF32BE"},
    {nullptr, Encoding::Utf32LE, EncodingFamily::Utf32, false, "UTF-32LE csUTF32LE"},
    // Single-byte, ASCII-compatible.
    {"ISO-8859-2", S, A, false,
     "ISO-8859-2 ISO_8859-2 ISO8859-2 ISO8859_2 iso-ir-101 latin2 l2 csISOLatin2"},
    {"ISO-8859-3", S, A, false,
     "ISO-8859-3 ISO_8859-3 ISO8859-3 ISO8859_3 iso-ir-109 latin3 l3 csISOLatin3"},
    {"ISO-8859-4", S, A, false,
     "ISO-8859-4 ISO_8859-4 ISO8859-4 ISO8859_4 iso-ir-110 latin4 l4 csISOLatin4"},
    {"ISO-8859-5", S, A, false,
     "ISO-8859-5 ISO_8859-5 ISO8859-5 ISO8859_5 iso-ir-144 cyrillic csISOLatinCyrillic"},
    {"ISO-8859-6", S, A, false,
     "ISO-8859-6 ISO_8859-6 ISO8859-6 ISO8859_6 iso-ir-127 ECMA-114 ASMO-708 arabic "
     "csISOLatinArabic ISO-8859-6-E ISO_8859-6-E csISO88596E ISO-8859-6-I ISO_8859-6-I "
     "csISO88596I"},
    {"ISO-8859-7", S, A, false,
     "ISO-8859-7 ISO_8859-7 ISO8859-7 ISO8859_7 iso-ir-126 ELOT_928 ECMA-118 greek greek8 "
     "csISOLatinGreek"},
    {"ISO-8859-8", S, A, false,
     "ISO-8859-8 ISO_8859-8 ISO8859-8 ISO8859_8 iso-ir-138 hebrew csISOLatinHebrew ISO-8859-8-I "
     "ISO_8859-8-I csISO88598I ISO-8859-8-E ISO_8859-8-E csISO88598E"},
    {"ISO-8859-9", S, A, false,
     "ISO-8859-9 ISO_8859-9 ISO8859-9 ISO8859_9 iso-ir-148 latin5 l5 csISOLatin5"},
    {"ISO-8859-10", S, A, false,
     "ISO-8859-10 ISO_8859-10 ISO8859-10 ISO8859_10 iso-ir-157 latin6 l6 csISOLatin6"},
    {"ISO-8859-11", S, A, false, "ISO-8859-11 ISO_8859-11 ISO8859-11 ISO8859_11"},
    {"ISO-8859-13", S, A, false,
     "ISO-8859-13 ISO_8859-13 ISO8859-13 ISO8859_13 latin7 csISO885913"},
    {"ISO-8859-14", S, A, false,
     "ISO-8859-14 ISO_8859-14 ISO8859-14 ISO8859_14 iso-ir-199 latin8 l8 iso-celtic csISO885914"},
    {"ISO-8859-15", S, A, false,
     "ISO-8859-15 ISO_8859-15 ISO8859-15 ISO8859_15 Latin-9 latin9 l9 csISO885915"},
    {"ISO-8859-16", S, A, false,
     "ISO-8859-16 ISO_8859-16 ISO8859-16 ISO8859_16 iso-ir-226 latin10 l10 csISO885916"},
    {"CP1250", S, A, false, "windows-1250 cp1250 x-cp1250 cswindows1250"},
    {"CP1251", S, A, false, "windows-1251 cp1251 x-cp1251 cswindows1251"},
    {"CP1252", S, A, false, "windows-1252 cp1252 x-cp1252 cswindows1252"},
    {"CP1253", S, A, false, "windows-1253 cp1253 x-cp1253 cswindows1253"},
    {"CP1254", S, A, false, "windows-1254 cp1254 x-cp1254 cswindows1254"},
    {"CP1255", S, A, false, "windows-1255 cp1255 x-cp1255 cswindows1255"},
    {"CP1256", S, A, false, "windows-1256 cp1256 x-cp1256 cswindows1256"},
    {"CP1257", S, A, false, "windows-1257 cp1257 x-cp1257 cswindows1257"},
    {"CP1258", S, A, false, "windows-1258 cp1258 x-cp1258 cswindows1258"},
    {"CP874", S, A, false, "windows-874 cp874 x-cp874 IBM874 cswindows874 MS874"},
    {"TIS-620", S, A, false, "TIS-620 TIS620 csTIS620 ISO-8859-11-2001"},
    {"KOI8-R", S, A, false, "KOI8-R csKOI8R KOI8_R"},
    {"KOI8-U", S, A, false, "KOI8-U csKOI8U KOI8_U"},
    {"KOI8-RU", S, A, false, "KOI8-RU"},
    {"IBM437", S, A, false, "IBM437 cp437 csPC8CodePage437"},
    {"IBM775", S, A, false, "IBM775 cp775 csPC775Baltic"},
    {"IBM850", S, A, false, "IBM850 cp850 csPC850Multilingual"},
    {"IBM858", S, A, false, "IBM00858 CCSID00858 CP00858 csIBM00858 IBM858 cp858"},
    {"IBM852", S, A, false, "IBM852 cp852 csPCp852"},
    {"IBM855", S, A, false, "IBM855 cp855 csIBM855"},
    {"IBM857", S, A, false, "IBM857 cp857 csIBM857"},
    {"IBM860", S, A, false, "IBM860 cp860 csIBM860"},
    {"IBM861", S, A, false, "IBM861 cp861 cp-is csIBM861"},
    {"IBM862", S, A, false, "IBM862 cp862 csPC862LatinHebrew"},
    {"IBM863", S, A, false, "IBM863 cp863 csIBM863"},
    {"IBM864", S, A, false, "IBM864 cp864 csIBM864"},
    {"IBM865", S, A, false, "IBM865 cp865 csIBM865"},
    {"IBM866", S, A, false, "IBM866 cp866 csIBM866"},
    {"IBM869", S, A, false, "IBM869 cp869 cp-gr csIBM869"},
    {"CP1125", S, A, false, "cp1125"},
    {"PT154", S, A, false, "PTCP154 csPTCP154 PT154 CP154 Cyrillic-Asian"},
    {"RK1048", S, A, false, "KZ-1048 STRK1048-2002 RK1048 csKZ1048"},
    {"MACINTOSH", S, A, false, "macintosh mac csMacintosh x-mac-roman MacRoman"},
    {"MACCYRILLIC", S, A, false, "MacCyrillic x-mac-cyrillic"},
    {"CP10007", S, A, false, "x-mac-ukrainian"},
    {"VISCII", S, A, false, "VISCII csVISCII"},
    {"ARMSCII-8", S, A, false, "ARMSCII-8"},
    {"GEORGIAN-PS", S, A, false, "Georgian-PS"},
    {"HP-ROMAN8", S, A, false, "hp-roman8 roman8 r8 csHPRoman8"},
    // Single-byte EBCDIC.
    {"IBM037", S, E, false,
     "IBM037 cp037 ebcdic-cp-us ebcdic-cp-ca ebcdic-cp-wt ebcdic-cp-nl csIBM037"},
    {"IBM273", S, E, false, "IBM273 cp273 csIBM273"},
    {"IBM277", S, E, false, "IBM277 EBCDIC-CP-DK EBCDIC-CP-NO csIBM277"},
    {"IBM278", S, E, false, "IBM278 cp278 ebcdic-cp-fi ebcdic-cp-se csIBM278"},
    {"IBM280", S, E, false, "IBM280 cp280 ebcdic-cp-it csIBM280"},
    {"IBM284", S, E, false, "IBM284 cp284 ebcdic-cp-es csIBM284"},
    {"IBM285", S, E, false, "IBM285 cp285 ebcdic-cp-gb csIBM285"},
    {"IBM297", S, E, false, "IBM297 cp297 ebcdic-cp-fr csIBM297"},
    {"IBM424", S, E, false, "IBM424 cp424 ebcdic-cp-he csIBM424"},
    {"IBM500", S, E, false, "IBM500 cp500 ebcdic-cp-be ebcdic-cp-ch csIBM500"},
    {"IBM871", S, E, false, "IBM871 cp871 ebcdic-cp-is csIBM871"},
    {"IBM875", S, E, false, "IBM875 cp875"},
    {"IBM1026", S, E, false, "IBM1026 cp1026 csIBM1026"},
    {"IBM1047", S, E, false, "IBM1047 cp1047 IBM-1047"},
    // The code pages above with the euro sign.
    {"IBM1140", S, E, false, "IBM01140 CCSID01140 CP01140 csIBM01140"},
    {"IBM1141", S, E, false, "IBM01141 CCSID01141 CP01141 csIBM01141"},
    {"IBM1142", S, E, false, "IBM01142 CCSID01142 CP01142 csIBM01142"},
    {"IBM1143", S, E, false, "IBM01143 CCSID01143 CP01143 csIBM01143"},
    {"IBM1144", S, E, false, "IBM01144 CCSID01144 CP01144 csIBM01144"},
    {"IBM1145", S, E, false, "IBM01145 CCSID01145 CP01145 csIBM01145"},
    {"IBM1146", S, E, false, "IBM01146 CCSID01146 CP01146 csIBM01146"},
    {"IBM1147", S, E, false, "IBM01147 CCSID01147 CP01147 csIBM01147"},
    {"IBM1148", S, E, false, "IBM01148 CCSID01148 CP01148 csIBM01148"},
    {"IBM1149", S, E, false, "IBM01149 CCSID01149 CP01149 csIBM01149"},
    // Multi-byte.
    {"SJIS", M, A, false, "Shift_JIS MS_Kanji csShiftJIS shift-jis sjis x-sjis"},
    {"CP932", M, A, false, "Windows-31J csWindows31J cp932 ms932 x-ms-cp932"},
    {"EUC-JP", M, A, false,
     "EUC-JP Extended_UNIX_Code_Packed_Format_for_Japanese csEUCPkdFmtJapanese eucjp x-euc-jp "
     "EUC_JP"},
    {"EUC-JISX0213", M, A, true, "EUC-JISX0213"},
    {"SHIFT_JISX0213", M, A, true, "Shift_JISX0213"},
    {"ISO-2022-JP", M, A, true, "ISO-2022-JP csISO2022JP ISO2022JP"},
    {"ISO-2022-JP-2", M, A, true, "ISO-2022-JP-2 csISO2022JP2"},
    {"EUC-KR", M, A, false, "EUC-KR csEUCKR EUC_KR"},
    {"CP949", M, A, false,
     "KS_C_5601-1987 KS_C_5601-1989 KSC_5601 iso-ir-149 korean csKSC56011987 cp949 windows-949 "
     "x-windows-949 UHC MS949"},
    {"JOHAB", M, A, false, "JOHAB"},
    {"ISO-2022-KR", M, A, true, "ISO-2022-KR csISO2022KR ISO2022KR"},
    {"GB2312", M, A, false, "GB2312 csGB2312 EUC-CN x-euc-cn EUC_CN"},
    {"GBK", M, A, false, "GBK CP936 MS936 windows-936 csGBK"},
    {"GB18030", M, A, false, "GB18030 csGB18030"},
    {"ISO-2022-CN", M, A, true, "ISO-2022-CN csISO2022CN ISO2022CN"},
    {"ISO-2022-CN-EXT", M, A, true, "ISO-2022-CN-EXT csISO2022CNEXT"},
    {"BIG5", M, A, false, "Big5 csBig5 big-5 cn-big5 x-x-big5"},
    {"CP950", M, A, false, "cp950 windows-950 x-windows-950 MS950"},
    {"BIG5-HKSCS", M, A, true, "Big5-HKSCS csBig5HKSCS Big5_HKSCS"},
    {"EUC-TW", M, A, false, "EUC-TW x-euc-tw EUC_TW"},
    {"UTF-7", M, A, true, "UTF-7 csUTF7"},
    {"TSCII", M, A, true, "TSCII csTSCII"},
};
// clang-format on

static_assert(std::size(kRows) <= kConverterTables);

// The row of UTF-8, which lookupEncoding gives as the built-in encoding.
constexpr size_t kUtf8Row = 0;
// Inserting a row above UTF-8, or giving its row another family, a converter or a flag, stops the
// build. Otherwise "UTF-8" taken from builtinEncoding and an alias such as "csUTF8" taken from the
// table could describe the same encoding differently.
static_assert(kRows[kUtf8Row].encoding == Encoding::Utf8 &&
              kRows[kUtf8Row].family == builtinEncoding(Encoding::Utf8).family &&
              !kRows[kUtf8Row].converter && !kRows[kUtf8Row].stateful &&
              !kRows[kUtf8Row].byteOrderUnspecified &&
              kRows[kUtf8Row].names.starts_with(kUtf8Name));

// Independent of the locale, unlike std::toupper, and defined for negative char values: bytes
// outside a-z come back unchanged.
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // The form with both end iterators yields false for different lengths, so "UTF-16" does not
  // match "UTF-16LE" and the shorter view is not read past its end.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return asciiUpper(x) == asciiUpper(y); });
}

constexpr bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// EncName ::= [A-Za-z] ([A-Za-z0-9._] | '-')*
bool isEncName(std::string_view name) {
  // The test for emptiness comes first because both name[0] and begin() + 1 below need at least
  // one character.
  if (name.empty() || !isAsciiLetter(name[0])) return false;
  // Digits and punctuation count only from the second character on: "cp037" passes, "8859-1" does
  // not.
  return std::all_of(name.begin() + 1, name.end(), [](char c) {
    return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  });
}

// Compares whole names, one per round. For "csutf16le" in "UTF-16LE csUTF16LE", the blank is at 8,
// the first name differs, 9 characters are dropped, and the rest matches as the last name.
bool namesInclude(std::string_view names, std::string_view name) {
  while (!names.empty()) {
    const size_t blank = names.find(' ');
    // For the last name blank is npos, and substr then takes all that remains. The comparison has
    // to come before the npos test below, or the last name of each list would go unchecked.
    if (equalsIgnoringAsciiCase(names.substr(0, blank), name)) return true;
    // npos + 1 wraps to 0, so without this exit remove_prefix would drop nothing and the loop
    // would repeat the last name forever.
    if (blank == std::string_view::npos) break;
    names.remove_prefix(blank + 1);
  }
  return false;
}

// Requires i to be a valid row index. The converter pointer refers to a string literal, so the
// result may outlive any caller.
NamedEncoding namedRow(size_t i) {
  const Row& row = kRows[i];
  // The index is narrowed to one byte: beyond 256 rows, two rows would share a number.
  return {row.encoding,  row.family,   row.byteOrderUnspecified,
          row.converter, row.stateful, static_cast<uint8_t>(i)};
}

}  // namespace

// Gives nullopt both for a malformed name and for one that no row lists. A name entered in two
// rows would resolve to the upper one.
std::optional<NamedEncoding> lookupTableEncoding(std::string_view name) {
  // Names in the table must have this form as well: one with a colon, such as "ISO_8859-1:1987",
  // could be listed but never found.
  if (!isEncName(name)) return std::nullopt;
  for (size_t i = 0; i < std::size(kRows); ++i) {
    if (namesInclude(kRows[i].names, name)) return namedRow(i);
  }
  return std::nullopt;
}

// The encoding that detectEncoding reports for the bytes 4C 6F A7 94, in which the declaration is
// then read. The result is dereferenced without a test, so "IBM037" has to remain a known name.
NamedEncoding baseEbcdicEncoding() { return *lookupEncoding("IBM037"); }

std::span<const NamedEncoding> ebcdicEncodings() {
  // Built on the first call, with initialization that C++ makes thread-safe, and not modified
  // afterwards, so the returned span stays valid while the program runs.
  static const std::vector<NamedEncoding> pages = [] {
    std::vector<NamedEncoding> found;
    // Pages keep the order of the table, which puts IBM037 first and the variants with the euro
    // sign last.
    for (size_t i = 0; i < std::size(kRows); ++i) {
      if (kRows[i].family == EncodingFamily::Ebcdic) found.push_back(namedRow(i));
    }
    return found;
  }();
  return pages;
}

}  // namespace ostrel
