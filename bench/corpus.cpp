// Writes the benchmark corpus: one document per shape, each of about the requested size.
// The bytes depend only on the size asked for, so figures from different machines and
// runs are measured on the same documents.

#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: a fixed generator, so that the corpus is the same with every standard library.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}

  // The state steps by an odd constant, so it runs through all 2^64 values before it repeats; the
  // shifts and multiplications then scatter the bits of each step. Overflow wraps, as is defined
  // for unsigned types.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to bound - 1. The bound must not be zero, since the remainder would then be undefined.
  // below(1) gives 0 but still uses up a draw.
  unsigned below(unsigned bound) { return static_cast<unsigned>(next() % bound); }
  // One draw from 0 to 99: chance(4) holds for 0, 1, 2 and 3. chance(0) never holds.
  bool chance(unsigned percent) { return below(100) < percent; }
  // Returns a reference into the vector, which must not be empty, as its size becomes the bound of
  // the draw.
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(static_cast<unsigned>(items.size()))];
  }

 private:
  // Each draw changes this state, so a draw added to or taken out of a writer shifts everything
  // that follows in that document.
  uint64_t state_;
};

// No word here or in the two lists below contains markup characters or hyphens, so the writers put
// them unescaped into text, attribute values, comments and CDATA. The length of a list is the
// bound of each pick, so adding one word changes the documents that use the list.
const std::vector<std::string_view> kEnglishWords = {
    "the",     "of",      "and",     "a",       "to",       "in",       "is",     "river",
    "that",    "it",      "was",     "for",     "on",       "are",      "with",   "they",
    "be",      "at",      "one",     "have",    "this",     "from",     "by",     "quiet",
    "harbour", "lantern", "morning", "distant", "carriage", "letter",   "winter", "garden",
    "stone",   "window",  "evening", "journey", "merchant", "question", "narrow", "bridge",
    "measure", "silver",  "promise", "station", "shadow",   "orchard",  "signal", "paper"};

// Each word must exist in windows-1251 too, because writeLegacyBooks converts them and Converter
// ends the program at a character it cannot map.
const std::vector<std::string_view> kCyrillicWords = {
    "город",  "река",    "время",  "дорога", "письмо", "окно",    "зима",    "сад",
    "камень", "вечер",   "путь",   "купец",  "вопрос", "мост",    "серебро", "обещание",
    "тень",   "станция", "бумага", "сигнал", "и",      "в",       "на",      "с",
    "что",    "это",     "был",    "утро",   "тихий",  "далёкий", "узкий",   "фонарь"};

// The same holds here for Shift_JIS.
const std::vector<std::string_view> kCjkWords = {
    "東京", "河川", "時間", "道路", "手紙",   "窓",   "冬",   "庭園", "石",   "夕方", "旅",
    "商人", "質問", "橋",   "銀",   "約束",   "影",   "駅",   "紙",   "信号", "の",   "に",
    "は",   "を",   "と",   "が",   "静かな", "遠い", "狭い", "提灯", "朝",   "北京"};

// Collects output and writes it in large blocks; counts what has been written.
class Output {
 public:
  // The stream is borrowed: it must stay open until this object is gone, because the destructor
  // still writes to it, and closing it is left to the caller.
  explicit Output(std::FILE* file) : file_(file) {}
  ~Output() { flush(); }
  // A copy would hold the same pending bytes and write them a second time.
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // The size is tested after the append, so a piece is never split here and the buffer can exceed
  // a block by the length of the last piece.
  Output& operator<<(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kBlockSize) flush();
    return *this;
  }
  // The temporary string lives until the end of the full expression, long enough for the other
  // overload to copy its characters.
  Output& operator<<(uint64_t number) { return *this << std::string_view(std::to_string(number)); }
  // Counts the bytes still in the buffer too. The writers compare this with their target after
  // each unit, and would overshoot by up to a block if it moved only on a flush.
  uint64_t size() const { return written_ + buffer_.size(); }
  // Hands the bytes to stdio, which may still hold some of them, so an error can also surface
  // later, when the stream is closed. A short write ends the program, so no writer has to check
  // for one.
  void flush() {
    if (buffer_.empty()) return;
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      std::perror("corpus: write");
      std::exit(1);
    }
    written_ += buffer_.size();
    buffer_.clear();
  }

 private:
  static constexpr size_t kBlockSize = 1 << 20;
  std::FILE* file_;
  std::string buffer_;
  uint64_t written_ = 0;
};

// The separator goes only between words: three words get two separators, and a count of zero gives
// an empty string. Japanese text passes an empty separator.
std::string words(Random& random, const std::vector<std::string_view>& vocabulary, unsigned count,
                  std::string_view separator = " ") {
  std::string text;
  for (unsigned i = 0; i < count; ++i) {
    if (i > 0) text += separator;
    text += random.pick(vocabulary);
  }
  return text;
}

// The bound for the whole part is exclusive and must be at least 1: (90, 4) gives 0.0000 to
// 89.9999, and (1, 2) gives 0.00 to 0.99, as used for opacities. Digits are drawn one by one, so
// zeros after the point are kept, as in 7.05.
std::string decimal(Random& random, unsigned whole, unsigned fraction_digits) {
  std::string text = std::to_string(random.below(whole));
  text += '.';
  for (unsigned i = 0; i < fraction_digits; ++i) text += static_cast<char>('0' + random.below(10));
  return text;
}

std::string colour(Random& random) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "#";
  for (int i = 0; i < 6; ++i) text += kHex[random.below(16)];
  return text;
}

// Each shape writes its document body until the output reaches the target size.
using ShapeWriter = std::function<void(Output&, Random&, uint64_t target)>;

// The target is tested only before a record, so the last record is always finished and the closing
// tag comes on top. The small files use this writer too, with targets of a few kilobytes.
void writeRecords(Output& out, Random& random, uint64_t target) {
  static const std::vector<std::string> kKinds = {"order", "refund", "quote", "invoice"};
  static const std::vector<std::string> kStates = {"open", "paid", "shipped", "cancelled"};
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<records source=\"ostrel-bench\">\n";
  for (uint64_t id = 1; out.size() < target; ++id) {
    // The fixed digits keep each date real: years 2010 to 2024, months 01 to 09, days 10 to 19,
    // for example 2017-03-14T12:05:00Z. Operands of a << chain are evaluated from left to right
    // since C++17, so the draws happen in the order written.
    out << "  <record id=\"r" << id << "\" kind=\"" << random.pick(kKinds) << "\" created=\"20"
        << uint64_t{10 + random.below(15)} << "-0" << uint64_t{1 + random.below(9)} << "-1"
        << uint64_t{random.below(10)} << "T12:0" << uint64_t{random.below(10)} << ":00Z\" amount=\""
        << decimal(random, 10000, 2) << "\" status=\"" << random.pick(kStates) << "\">\n";
    out << "    <customer ref=\"c" << uint64_t{random.below(100000)} << "\">"
        << words(random, kEnglishWords, 2) << "</customer>\n";
    // The count is drawn once, when the loop starts: 0 to 3 items, so some records have none.
    for (unsigned item = random.below(4); item > 0; --item) {
      out << "    <item sku=\"S-" << uint64_t{random.below(1000000)} << "\" qty=\""
          << uint64_t{1 + random.below(20)} << "\" price=\"" << decimal(random, 500, 2) << "\"/>\n";
    }
    out << "    <note>" << words(random, kEnglishWords, 3 + random.below(6)) << "</note>\n";
    out << "  </record>\n";
  }
  out << "</records>\n";
}

// Returns text that is already escaped and ends in a space, so another element or more prose can
// follow directly. The choice between comma and full stop is drawn only in the 3% of cases where
// punctuation is due.
std::string prose(Random& random, unsigned count) {
  // Only predefined entities and character references, which need no declaration, so prose can go
  // into documents without a DTD.
  static const std::vector<std::string_view> kReferences = {
      "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#169;", "&#x2014;", "&#233;", "&#x4E2D;"};
  std::string text;
  for (unsigned i = 0; i < count; ++i) {
    text += random.pick(kEnglishWords);
    if (random.chance(4)) text += random.pick(kReferences);
    if (random.chance(3)) text += random.chance(50) ? ",\n" : ". ";
    text += ' ';
  }
  return text;
}

void writeText(Output& out, Random& random, uint64_t target) {
  out << "<?xml version=\"1.0\"?>\n<book lang=\"en\">\n";
  for (uint64_t chapter = 1; out.size() < target; ++chapter) {
    out << "<chapter n=\"" << chapter << "\">\n<title>"
        << words(random, kEnglishWords, 2 + random.below(4)) << "</title>\n";
    // A chapter has 5 to 14 paragraphs. The target is tested only between chapters, so the
    // document can overshoot by a whole one.
    for (unsigned paragraph = 5 + random.below(10); paragraph > 0; --paragraph) {
      out << "<p>" << prose(random, 80 + random.below(400));
      if (random.chance(40))
        out << "<em>" << words(random, kEnglishWords, 2) << "</em> " << prose(random, 40);
      out << "</p>\n";
      if (random.chance(20))
        out << "<!-- editor: " << words(random, kEnglishWords, 6 + random.below(10)) << " -->\n";
      if (random.chance(15)) {
        // Inside CDATA the characters <, & and > stand unescaped. The content must not contain the
        // closing sequence itself, which the word list cannot produce.
        out << "<pre><![CDATA[if (a < b && c > d) { copy(\"" << words(random, kEnglishWords, 3)
            << "\"); }\n"
            << words(random, kEnglishWords, 12) << "\n]]></pre>\n";
      }
    }
    out << "</chapter>\n";
  }
  out << "</book>\n";
}

// Nearly all content sits in attribute values; only the text elements carry character data apart
// from line breaks and indentation.
void writeAttrs(Output& out, Random& random, uint64_t target) {
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"1920\" "
         "height=\"1080\" viewBox=\"0 0 1920 1080\">\n";
  for (uint64_t layer = 1; out.size() < target; ++layer) {
    out << "<g id=\"layer" << layer << "\" transform=\"translate(" << decimal(random, 1920, 1)
        << "," << decimal(random, 1080, 1) << ") rotate(" << uint64_t{random.below(360)}
        << ")\" fill=\"none\" stroke=\"" << colour(random) << "\" stroke-width=\""
        << decimal(random, 4, 2) << "\">\n";
    for (unsigned shape = 10 + random.below(20); shape > 0; --shape) {
      // Four kinds of equal chance; default stands for the value 3.
      switch (random.below(4)) {
        case 0: {
          out << "  <path d=\"M " << decimal(random, 1920, 2) << " " << decimal(random, 1080, 2);
          // Each of the 2 to 7 curve segments adds three points, so one d attribute holds from 14
          // to 44 numbers with its starting point: a long value beside the many short ones.
          for (unsigned segment = 2 + random.below(6); segment > 0; --segment) {
            out << " C " << decimal(random, 1920, 2) << " " << decimal(random, 1080, 2) << ", "
                << decimal(random, 1920, 2) << " " << decimal(random, 1080, 2) << ", "
                << decimal(random, 1920, 2) << " " << decimal(random, 1080, 2);
          }
          out << " Z\" fill=\"" << colour(random) << "\" opacity=\"" << decimal(random, 1, 2)
              << "\" stroke-linejoin=\"round\"/>\n";
          break;
        }
        case 1:
          out << "  <rect x=\"" << decimal(random, 1920, 1) << "\" y=\"" << decimal(random, 1080, 1)
              << "\" width=\"" << decimal(random, 400, 1) << "\" height=\""
              << decimal(random, 300, 1) << "\" rx=\"" << uint64_t{random.below(8)} << "\" fill=\""
              << colour(random) << "\" stroke=\"" << colour(random) << "\"/>\n";
          break;
        case 2:
          out << "  <circle cx=\"" << decimal(random, 1920, 1) << "\" cy=\""
              << decimal(random, 1080, 1) << "\" r=\"" << decimal(random, 100, 1) << "\" fill=\""
              << colour(random) << "\" fill-opacity=\"" << decimal(random, 1, 2) << "\"/>\n";
          break;
        default:
          out << "  <text x=\"" << decimal(random, 1920, 1) << "\" y=\"" << decimal(random, 1080, 1)
              << "\" font-family=\"Helvetica, sans-serif\" font-size=\""
              << uint64_t{8 + random.below(30)} << "\" text-anchor=\"middle\">"
              << words(random, kEnglishWords, 2) << "</text>\n";
      }
    }
    out << "</g>\n";
  }
  out << "</svg>\n";
}

// All four prefixes are bound on the root, so most names in an entry are resolved through
// declarations made far above them.
void writeNamespaces(Output& out, Random& random, uint64_t target) {
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<feed:feed xmlns:feed=\"http://example.org/ns/feed\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:geo=\"http://www.w3.org/2003/01/geo/wgs84_pos#\" "
         "xmlns:x=\"urn:x-ostrel:bench:extension\">\n";
  for (uint64_t entry = 1; out.size() < target; ++entry) {
    out << "<feed:entry feed:id=\"e" << entry << "\" dc:language=\"en\" x:rank=\""
        << uint64_t{random.below(100)} << "\">\n";
    out << "  <dc:title>" << words(random, kEnglishWords, 3 + random.below(5)) << "</dc:title>\n";
    out << "  <dc:creator>" << words(random, kEnglishWords, 2) << "</dc:creator>\n";
    out << "  <geo:Point geo:lat=\"" << decimal(random, 90, 4) << "\" geo:long=\""
        << decimal(random, 180, 4) << "\"/>\n";
    // The inner binding ends with this element. The next entry's x:rank means the root's binding
    // again, so a parser has to restore it.
    if (random.chance(30)) {
      // The same prefix bound to another name for one subtree.
      out << "  <x:meta xmlns:x=\"urn:x-ostrel:bench:local\" x:rev=\"" << uint64_t{random.below(10)}
          << "\">" << words(random, kEnglishWords, 4) << "</x:meta>\n";
    }
    // The default namespace declared on body covers p as well, which has no prefix, but not the
    // class attribute: unprefixed attributes take no default namespace.
    if (random.chance(50)) {
      out << "  <body xmlns=\"http://www.w3.org/1999/xhtml\"><p class=\"summary\">"
          << prose(random, 20 + random.below(40)) << "</p></body>\n";
    }
    out << "  <feed:content type=\"text\">" << words(random, kEnglishWords, 10 + random.below(30))
        << "</feed:content>\n</feed:entry>\n";
  }
  out << "</feed:feed>\n";
}

// Writes neither declaration nor root element, so that two callers can wrap it in their own. The
// target is compared with the total size of out, including what the caller wrote before.
void writeInternationalBody(Output& out, Random& random, uint64_t target) {
  for (uint64_t book = 1; out.size() < target; ++book) {
    if (random.chance(50)) {
      out << "<книга код=\"К-" << book << "\" язык=\"ru\">\n  <название>"
          << words(random, kCyrillicWords, 2 + random.below(4)) << "</название>\n  <текст>"
          << words(random, kCyrillicWords, 40 + random.below(120)) << ".</текст>\n</книга>\n";
    } else {
      // Element and attribute names are outside ASCII too, not just the text, so name scanning has
      // to deal with multi-byte characters.
      out << "<書籍 番号=\"" << book << "\" 言語=\"ja\">\n  <題名>"
          << words(random, kCjkWords, 2 + random.below(3), "") << "</題名>\n  <本文>"
          << words(random, kCjkWords, 40 + random.below(120), "") << "。</本文>\n</書籍>\n";
    }
  }
}

void writeInternational(Output& out, Random& random, uint64_t target) {
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<библиотека>\n";
  writeInternationalBody(out, random, target);
  out << "</библиотека>\n";
}

// UTF-8 text in a legacy encoding, through the C library's converter.
class Converter {
 public:
  // On failure the program ends here, so every existing Converter holds an open descriptor, which
  // the destructor closes.
  explicit Converter(const char* encoding) : converter_(iconv_open(encoding, "UTF-8")) {
    if (converter_ == reinterpret_cast<iconv_t>(-1)) {
      std::perror(encoding);
      std::exit(1);
    }
  }
  ~Converter() { iconv_close(converter_); }
  // A copy would close the same descriptor twice.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Twice the input size is more than enough: Cyrillic letters shrink from two bytes to one, kanji
  // from three to two, and ASCII stays at one. Neither target encoding keeps a shift state, so
  // calls are independent and need no final reset.
  std::string operator()(std::string_view utf8) {
    std::string out(utf8.size() * 2, '\0');
    // iconv takes a pointer to non-const characters but only reads the input.
    char* input = const_cast<char*>(utf8.data());
    size_t inputLeft = utf8.size();
    char* output = out.data();
    size_t outputLeft = out.size();
    if (iconv(converter_, &input, &inputLeft, &output, &outputLeft) == static_cast<size_t>(-1)) {
      std::perror("corpus: iconv");
      std::exit(1);
    }
    // iconv has reduced outputLeft by what it wrote. "город" is 10 bytes of UTF-8, so the buffer
    // starts at 20; 5 are written, 15 are left, and the string is cut to 5.
    out.resize(out.size() - outputLeft);
    return out;
  }

 private:
  iconv_t converter_;
};

// Prose in books: Cyrillic in windows-1251, or Japanese in Shift_JIS.
void writeLegacyBooks(Output& out, Random& random, uint64_t target, bool japanese) {
  // This name selects the conversion, while the XML declaration below names the encoding for the
  // parser. The two must agree, or the document would be misread.
  Converter convert(japanese ? "SJIS" : "CP1251");
  const auto& vocabulary = japanese ? kCjkWords : kCyrillicWords;
  const std::string_view separator = japanese ? "" : " ";
  out << convert(japanese ? "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<書庫>\n"
                          : "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<библиотека>\n");
  for (uint64_t book = 1; out.size() < target; ++book) {
    // A whole book is built in UTF-8 and converted in one call, so no character is split. out
    // counts converted bytes, so the target is reached in the legacy encoding.
    out << convert((japanese ? "<書籍 番号=\"" : "<книга код=\"") + std::to_string(book) +
                   (japanese ? "\">\n  <題名>" : "\">\n  <название>") +
                   words(random, vocabulary, 2 + random.below(4), separator) +
                   (japanese ? "</題名>\n  <本文>" : "</название>\n  <текст>") +
                   words(random, vocabulary, 40 + random.below(120), separator) +
                   (japanese ? "。</本文>\n</書籍>\n" : ".</текст>\n</книга>\n"));
  }
  out << convert(japanese ? "</書庫>\n" : "</библиотека>\n");
}

void writeCp1251(Output& out, Random& random, uint64_t target) {
  writeLegacyBooks(out, random, target, false);
}

void writeSjis(Output& out, Random& random, uint64_t target) {
  writeLegacyBooks(out, random, target, true);
}

// Appends the UTF-16LE form of well-formed UTF-8 text.
void appendUtf16le(std::string& out, std::string_view utf8) {
  // Writes the low byte first. The value must fit in 16 bits, which the surrogate split below
  // takes care of.
  auto unit = [&out](uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
  };
  // The text must end on a whole character, as the lead byte alone decides how many bytes are
  // read. For example 河 is E6 B2 B3: E6 means three bytes and gives 6, the next byte makes it
  // 0x1B2, the last 0x6CB3, and the output is B3 6C.
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t scalar = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) scalar = (scalar << 6) | (utf8[i + k] & 0x3F);
    i += length;
    // Scalars beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, whose upper ten bits
    // give D83D and lower ten DE00.
    if (scalar >= 0x10000) {
      scalar -= 0x10000;
      unit(0xD800 | (scalar >> 10));
      unit(0xDC00 | (scalar & 0x3FF));
    } else {
      unit(scalar);
    }
  }
}

// Records and international text, written as UTF-16LE with a byte order mark.
void writeUtf16(Output& out, Random& random, uint64_t target) {
  // The temporary file is removed by the system when it is closed. It holds the UTF-8 form, so the
  // conversion never needs the whole document in memory.
  std::FILE* scratch = std::tmpfile();
  if (scratch == nullptr) {
    std::perror("corpus: tmpfile");
    std::exit(1);
  }
  {
    // The inner scope matters: leaving it destroys this Output and so flushes the rest into the
    // file before it is rewound and read.
    Output utf8(scratch);
    utf8 << "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<archive>\n";
    // Every UTF-8 byte here becomes about two bytes of output.
    writeInternationalBody(utf8, random, target / 4);
    // Books fill the first quarter of the target and keep roughly their size in UTF-16. These
    // entries go on to three fifths; being ASCII, their 35% doubles to 70%, so the result comes
    // close to the target.
    for (uint64_t id = 1; utf8.size() < target * 3 / 5; ++id) {
      utf8 << "<entry id=\"" << id << "\" size=\"" << uint64_t{random.below(100000)} << "\">"
           << words(random, kEnglishWords, 5 + random.below(20)) << "</entry>\n";
    }
    utf8 << "</archive>\n";
  }
  std::rewind(scratch);
  // The byte order mark is placed in the buffer first, so it leaves with the first converted block
  // and appears once.
  std::string utf16 = "\xFF\xFE";
  std::vector<char> block(1 << 20);
  std::string pending;
  for (size_t got; (got = std::fread(block.data(), 1, block.size(), scratch)) > 0;) {
    pending.append(block.data(), got);
    // Convert up to the last line end, so that no character is split between blocks.
    const size_t cut = pending.rfind('\n');
    // Without a line end the bytes stay in pending and the next block is added to them. A line
    // feed byte cannot occur inside a multi-byte UTF-8 character, so cutting after one is always
    // possible.
    if (cut == std::string::npos) continue;
    appendUtf16le(utf16, std::string_view(pending).substr(0, cut + 1));
    pending.erase(0, cut + 1);
    // The string converts to a view with its full length, so the zero bytes in UTF-16 text are
    // written too.
    out << utf16;
    utf16.clear();
  }
  // Takes whatever follows the last line end. The document closes with one, so this normally adds
  // nothing.
  appendUtf16le(utf16, pending);
  out << utf16;
  std::fclose(scratch);
}

void writeDtd(Output& out, Random& random, uint64_t target) {
  // References below are drawn under this same bound, so each one names a declared entity.
  constexpr unsigned kEntities = 2000;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<!DOCTYPE inventory [\n"
         "<!-- parts catalogue: declarations first, then the parts -->\n"
         "<!ELEMENT inventory (part*)>\n"
         "<!ELEMENT part (name, desc, price)>\n"
         "<!ELEMENT name (#PCDATA)>\n"
         "<!ELEMENT desc (#PCDATA | em)*>\n"
         "<!ELEMENT em (#PCDATA)>\n"
         "<!ELEMENT price (#PCDATA)>\n"
         "<!ATTLIST inventory version CDATA #FIXED \"2.1\" xml:lang NMTOKEN \"en\">\n"
         "<!ATTLIST part id ID #REQUIRED\n"
         "               status (new|used|refurbished) \"new\"\n"
         "               unit CDATA \"piece\"\n"
         "               vendor CDATA #IMPLIED\n"
         "               warehouse NMTOKEN \"  main  \"\n"
         "               tags NMTOKENS \"stock   listed\">\n"
         "<!ATTLIST price currency (EUR|USD|GBP) \"EUR\" net (yes|no) \"yes\">\n"
         "<!ATTLIST em style CDATA \"italic\">\n"
         "<!NOTATION png SYSTEM \"image/png\">\n"
         "<!ENTITY logo SYSTEM \"logo.png\" NDATA png>\n"
         "<!ENTITY company \"Ostrel Components and Sons\">\n"
         "<!ENTITY notice \"&#169; &company;, all rights reserved\">\n";
  // All entities are declared whatever the target is; only the number of parts depends on it. A
  // parser replaces &#233; when it reads the declaration but leaves &company; until the entity is
  // used, so one entity in ten or so expands through a second level.
  for (unsigned entity = 0; entity < kEntities; ++entity) {
    out << "<!ENTITY v" << uint64_t{entity} << " \"" << words(random, kEnglishWords, 2)
        << (random.chance(20) ? " &#233;" : "") << (random.chance(10) ? " &company;" : "")
        << "\">\n";
    // Puts processing instructions among the declarations, after entities 0, 100 and so on to
    // 1900, numbered 0 to 19.
    if (entity % 100 == 0) out << "<?catalogue section " << uint64_t{entity / 100} << "?>\n";
  }
  out << "]>\n<inventory>\n";
  for (uint64_t part = 1; out.size() < target; ++part) {
    out << "<part id=\"p" << part << "\"";
    // The reference stands in an attribute value, where replacement text may not contain <; the v
    // entities hold only words and references. Parts without a status rely on the default "new"
    // from the ATTLIST.
    if (random.chance(50)) out << " vendor=\"&v" << uint64_t{random.below(kEntities)} << ";\"";
    if (random.chance(30)) out << " status=\"used\"";
    out << ">\n  <name>" << words(random, kEnglishWords, 2) << " &v"
        << uint64_t{random.below(kEntities)} << ";</name>\n  <desc>";
    for (unsigned piece = 2 + random.below(4); piece > 0; --piece) {
      out << words(random, kEnglishWords, 4 + random.below(8)) << " &v"
          << uint64_t{random.below(kEntities)} << "; ";
      if (random.chance(20)) out << "<em>" << words(random, kEnglishWords, 2) << "</em> ";
    }
    if (random.chance(10)) out << "&notice;";
    out << "</desc>\n  <price>" << decimal(random, 1000, 2) << "</price>\n</part>\n";
  }
  out << "</inventory>\n";
}

// The name is also the file name, without its extension.
struct Shape {
  const char* name;
  ShapeWriter write;
};

// The names are padded to four digits, so this count uses 0000 to 9999 exactly, and name order
// equals numeric order.
constexpr unsigned kSmallFiles = 10000;

// Writes one document of the shape into the file; on failure reports and returns false.
bool writeDocument(const std::filesystem::path& path, const ShapeWriter& write, Random& random,
                   uint64_t target, uint64_t* size) {
  // The generator is taken by reference and moves on with each document, which makes successive
  // small files differ. False covers opening and closing only; a failed write ends the program
  // inside Output.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  {
    // The Output must be gone before the stream is closed, hence the inner scope.
    Output out(file);
    write(out, random, target);
    out.flush();
    *size = out.size();
  }
  // Closing writes what stdio still buffers, so a full disk may show up only here.
  if (std::fclose(file) != 0) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

// The order matters: seeds are handed out by position, from 1 for records to 9 for sjis, and the
// small files take 10. A shape inserted in the middle changes every document after it; one added
// at the end still changes the small files.
const std::vector<Shape> kShapes = {
    {"records", writeRecords}, {"text", writeText},          {"attrs", writeAttrs},
    {"ns", writeNamespaces},   {"intl", writeInternational}, {"utf16", writeUtf16},
    {"dtd", writeDtd},         {"cp1251", writeCp1251},      {"sjis", writeSjis},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT-DIR MIB-PER-DOCUMENT\n", argv[0]);
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  char* end = nullptr;
  const unsigned long mebibytes = std::strtoul(argv[2], &end, 10);
  // The end check rejects trailing characters as in "12x". Text without a number and an empty
  // argument both give 0. A negative number wraps to a huge one and fails the upper limit.
  if (*end != '\0' || mebibytes == 0 || mebibytes > 1024) {
    std::fprintf(stderr, "%s: size must be 1 to 1024 MiB, not '%s'\n", argv[0], argv[2]);
    return 2;
  }
  std::error_code error;
  // An existing directory is not an error, so error is tested and not the return value, which is
  // false in that case.
  std::filesystem::create_directories(directory, error);
  if (error) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.message().c_str());
    return 1;
  }
  const uint64_t target = uint64_t{mebibytes} << 20;
  uint64_t seed = 1;
  for (const Shape& shape : kShapes) {
    const std::filesystem::path path = directory / (std::string(shape.name) + ".xml");
    Random random(seed++);
    uint64_t size = 0;
    if (!writeDocument(path, shape.write, random, target, &size)) return 1;
    std::printf("%-8s %7.1f MiB  %s\n", shape.name, static_cast<double>(size) / (1 << 20),
                path.c_str());
  }
  // Many small files: records documents of 1 to 4 KB, the same for every size asked for.
  const std::filesystem::path small = directory / "small";
  std::filesystem::create_directories(small, error);
  if (error) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], small.c_str(), error.message().c_str());
    return 1;
  }
  // One generator serves all small files, so each depends on those before it. For each file it
  // first draws a target of 1000 to 3599 bytes and then the content.
  Random random(seed++);
  uint64_t total = 0;
  for (unsigned i = 0; i < kSmallFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%04u.xml", i);
    uint64_t size = 0;
    // A record is about 300 bytes, and the writer stops after the one that reaches the target.
    if (!writeDocument(small / name, writeRecords, random, 1000 + random.below(2600), &size))
      return 1;
    total += size;
  }
  std::printf("%-8s %7.1f MiB  %s (%u files)\n", "small", static_cast<double>(total) / (1 << 20),
              small.c_str(), kSmallFiles);
  return 0;
}
