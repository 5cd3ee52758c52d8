// Test harness for the C API: parses a document, records what the handlers see as one line of
// text, and checks that every way of feeding the same bytes gives the same result.
//
// Event log format (one entry per event, no separators):
//   <name a='v' b='w'>   start element, attributes in the order received
//   </name>              end element
//   'text'               character data, consecutive pieces joined into one run
//   <?target data?>      processing instruction (<?target?> when data is empty)
//   <!--data-->          comment
//   <![CDATA[  ]]>       CDATA section start and end
//   {doctype name pub='p' sys='s' internal}  {/doctype}
//   {entity %name value='v' base='b' sys='s' pub='p' ndata='n'}   (fields only when given)
//   {notation name base='b' sys='s' pub='p'}
//   {xmlns:p='uri'} {xmlns='uri'} {xmlns:p}   namespace declaration start (uri NULL: no uri)
//   {/xmlns:p} {/xmlns}                        namespace declaration end
//   {default 'text'}     default-handler text, joined like character data (DefaultText::Log)
// Quoted strings escape \ and ' with a backslash; everywhere, LF, CR and tab are written \n,
// \r, \t and other control bytes \xHH, so a log is one line. Bytes >= 0x80 are kept as they are.
// With Options::positions each event is followed by @line:column#byteIndex+byteCount, text runs
// and default runs by @line:column#byteIndex of their first piece (their piece sizes depend on
// how the input was split).
#ifndef OSTREL_TESTS_HARNESS_H
#define OSTREL_TESTS_HARNESS_H

#include <gtest/gtest.h>
#include <ostrel.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel_test {

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserPtr = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

inline const char* errorName(XML_Error code) {
  switch (code) {
#define OSTREL_TEST_ERROR_NAME(name, message) \
  case name:                                  \
    return #name;
    OSTREL_ERROR_LIST(OSTREL_TEST_ERROR_NAME)
#undef OSTREL_TEST_ERROR_NAME
  }
  return "(code outside XML_Error)";
}

// Which event handlers the recorder installs.
enum HandlerSet : unsigned {
  kElements = 1u << 0,
  kCharacterData = 1u << 1,
  kProcessingInstructions = 1u << 2,
  kComments = 1u << 3,
  kCdataSections = 1u << 4,
  kDoctype = 1u << 5,
  kEntityDecls = 1u << 6,
  kNotationDecls = 1u << 7,
  kNamespaceDecls = 1u << 8,
  kAllHandlers = (1u << 9) - 1,
  // The set ventik installs for copy output.
  kCopyOutputHandlers = kElements | kCharacterData | kProcessingInstructions,
};

enum class DefaultText {
  None,  // no default handler
  Log,   // default handler installed; its text goes into the log
  Copy,  // every installed handler calls XML_DefaultCurrent; default text goes to Outcome::copy
};

struct Options {
  const XML_Char* encoding = nullptr;
  bool namespaces = false;
  XML_Char separator = '|';
  bool positions = false;
  DefaultText defaultText = DefaultText::None;
  unsigned handlers = kAllHandlers;
  unsigned long long maxTokenSize = 0;  // 0: the default
};

struct Outcome {
  std::string log;
  std::string copy;  // DefaultText::Copy on success: everything the default handler received
  XML_Status status = XML_STATUS_ERROR;
  // Error code and culprit position; left at these values after a successful parse.
  XML_Error error = XML_ERROR_NONE;
  XML_Size line = 0;
  XML_Size column = 0;
  XML_Index byteIndex = -1;

  bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& outcome) {
  if (outcome.status == XML_STATUS_OK) {
    os << "OK";
  } else {
    os << errorName(outcome.error) << " at " << outcome.line << ':' << outcome.column << " byte "
       << outcome.byteIndex;
  }
  os << " log=[" << outcome.log << ']';
  if (!outcome.copy.empty()) os << " copy=[" << outcome.copy << ']';
  return os;
}

// The outcome of a parse that fails with error at the given culprit, the events before it
// in log.
inline Outcome failure(std::string_view log, XML_Error error, XML_Size line, XML_Size column,
                       XML_Index byteIndex) {
  Outcome o;
  o.log = log;
  o.error = error;
  o.line = line;
  o.column = column;
  o.byteIndex = byteIndex;
  return o;
}

// Appends s in log form; with quoted, also escapes the quote and backslash.
inline void appendEscaped(std::string& out, std::string_view s, bool quoted) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char ch : s) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else if (quoted && (byte == '\\' || byte == '\'')) {
      out += '\\';
      out += ch;
    } else {
      out += ch;
    }
  }
}

inline std::string quote(std::string_view s) {
  std::string out = "'";
  appendEscaped(out, s, true);
  out += '\'';
  return out;
}

// Records the events of one parser into a log. Construct it before the first parse call.
class Recorder {
 public:
  Recorder(XML_Parser parser, const Options& options) : parser_(parser), options_(options) {
    install();
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The log so far. A failed parse may have reported the start of a text run that one call
  // with the whole input would have reported differently (or not at all), so with
  // dropTrailingText a text run that ends the log is left out.
  std::string finish(bool dropTrailingText) {
    flushRun();
    std::string log = log_;
    if (dropTrailingText && lastEventIsText_) log.resize(lastEventStart_);
    return log;
  }
  const std::string& copy() const { return copy_; }

 private:
  enum class Run { None, Text, Default };

  static Recorder& of(void* handlerArg) { return *static_cast<Recorder*>(handlerArg); }

  void install() {
    XML_SetUserData(parser_, this);
    const unsigned set = options_.handlers;
    if (set & kElements) XML_SetElementHandler(parser_, onStartElement, onEndElement);
    if (set & kCharacterData) XML_SetCharacterDataHandler(parser_, onCharacterData);
    if (set & kProcessingInstructions) {
      XML_SetProcessingInstructionHandler(parser_, onProcessingInstruction);
    }
    if (set & kComments) XML_SetCommentHandler(parser_, onComment);
    if (set & kCdataSections) XML_SetCdataSectionHandler(parser_, onStartCdata, onEndCdata);
    if (set & kDoctype) XML_SetDoctypeDeclHandler(parser_, onStartDoctype, onEndDoctype);
    if (set & kEntityDecls) XML_SetEntityDeclHandler(parser_, onEntityDecl);
    if (set & kNotationDecls) XML_SetNotationDeclHandler(parser_, onNotationDecl);
    if (set & kNamespaceDecls) {
      XML_SetNamespaceDeclHandler(parser_, onStartNamespaceDecl, onEndNamespaceDecl);
    }
    if (options_.defaultText != DefaultText::None) XML_SetDefaultHandler(parser_, onDefault);
  }

  std::string position(bool withCount) const {
    if (!options_.positions) return {};
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "@%lu:%lu#%ld", XML_GetCurrentLineNumber(parser_),
                  XML_GetCurrentColumnNumber(parser_), XML_GetCurrentByteIndex(parser_));
    std::string text = buffer;
    if (withCount) {
      text += '+';
      text += std::to_string(XML_GetCurrentByteCount(parser_));
    }
    return text;
  }

  void flushRun() {
    if (run_ == Run::None) return;
    lastEventStart_ = log_.size();
    lastEventIsText_ = run_ == Run::Text;
    if (run_ == Run::Default) log_ += "{default ";
    log_ += quote(runText_);
    if (run_ == Run::Default) log_ += '}';
    log_ += runPosition_;
    run_ = Run::None;
    runText_.clear();
  }

  void addToRun(Run kind, const XML_Char* s, int len) {
    if (len < 0) {
      ADD_FAILURE() << "handler called with negative length " << len;
      return;
    }
    if (len == 0) return;
    if (run_ != kind) {
      flushRun();
      run_ = kind;
      runPosition_ = position(false);
    }
    runText_.append(s, static_cast<size_t>(len));
  }

  // Logs one event, then hands its markup to the default handler in copy mode.
  void event(const std::string& text) {
    flushRun();
    lastEventStart_ = log_.size();
    lastEventIsText_ = false;
    log_ += text;
    log_ += position(true);
    if (options_.defaultText == DefaultText::Copy) XML_DefaultCurrent(parser_);
  }

  static void appendField(std::string& out, const char* label, const XML_Char* value) {
    if (value == nullptr) return;
    out += ' ';
    out += label;
    out += '=';
    out += quote(value);
  }

  static void onStartElement(void* arg, const XML_Char* name, const XML_Char** atts) {
    std::string text = "<";
    text += name;
    for (; *atts != nullptr; atts += 2) {
      text += ' ';
      text += atts[0];
      text += '=';
      text += quote(atts[1]);
    }
    text += '>';
    of(arg).event(text);
  }
  static void onEndElement(void* arg, const XML_Char* name) {
    of(arg).event(std::string("</") + name + ">");
  }
  static void onCharacterData(void* arg, const XML_Char* s, int len) {
    Recorder& self = of(arg);
    self.addToRun(Run::Text, s, len);
    if (self.options_.defaultText == DefaultText::Copy) XML_DefaultCurrent(self.parser_);
  }
  static void onProcessingInstruction(void* arg, const XML_Char* target, const XML_Char* data) {
    std::string text = "<?";
    text += target;
    if (*data != '\0') {
      text += ' ';
      appendEscaped(text, data, false);
    }
    text += "?>";
    of(arg).event(text);
  }
  static void onComment(void* arg, const XML_Char* data) {
    std::string text = "<!--";
    appendEscaped(text, data, false);
    text += "-->";
    of(arg).event(text);
  }
  static void onStartCdata(void* arg) { of(arg).event("<![CDATA["); }
  static void onEndCdata(void* arg) { of(arg).event("]]>"); }
  static void onDefault(void* arg, const XML_Char* s, int len) {
    Recorder& self = of(arg);
    if (self.options_.defaultText == DefaultText::Copy) {
      if (len > 0) self.copy_.append(s, static_cast<size_t>(len));
    } else {
      self.addToRun(Run::Default, s, len);
    }
  }
  static void onStartDoctype(void* arg, const XML_Char* name, const XML_Char* sysid,
                             const XML_Char* pubid, int hasInternalSubset) {
    std::string text = "{doctype ";
    text += name;
    appendField(text, "pub", pubid);
    appendField(text, "sys", sysid);
    if (hasInternalSubset) text += " internal";
    text += '}';
    of(arg).event(text);
  }
  static void onEndDoctype(void* arg) { of(arg).event("{/doctype}"); }
  static void onEntityDecl(void* arg, const XML_Char* name, int isParameter, const XML_Char* value,
                           int valueLength, const XML_Char* base, const XML_Char* systemId,
                           const XML_Char* publicId, const XML_Char* notationName) {
    std::string text = "{entity ";
    if (isParameter) text += '%';
    text += name;
    if (value != nullptr) {
      text += " value=";
      text += quote(std::string_view(value, static_cast<size_t>(std::max(valueLength, 0))));
    }
    appendField(text, "base", base);
    appendField(text, "sys", systemId);
    appendField(text, "pub", publicId);
    appendField(text, "ndata", notationName);
    text += '}';
    of(arg).event(text);
  }
  static void onNotationDecl(void* arg, const XML_Char* name, const XML_Char* base,
                             const XML_Char* systemId, const XML_Char* publicId) {
    std::string text = "{notation ";
    text += name;
    appendField(text, "base", base);
    appendField(text, "sys", systemId);
    appendField(text, "pub", publicId);
    text += '}';
    of(arg).event(text);
  }
  static void onStartNamespaceDecl(void* arg, const XML_Char* prefix, const XML_Char* uri) {
    std::string text = "{xmlns";
    if (prefix != nullptr) {
      text += ':';
      text += prefix;
    }
    if (uri != nullptr) {
      text += '=';
      text += quote(uri);
    }
    text += '}';
    of(arg).event(text);
  }
  static void onEndNamespaceDecl(void* arg, const XML_Char* prefix) {
    std::string text = "{/xmlns";
    if (prefix != nullptr) {
      text += ':';
      text += prefix;
    }
    text += '}';
    of(arg).event(text);
  }

  XML_Parser parser_;
  Options options_;
  std::string log_;
  std::string copy_;
  Run run_ = Run::None;
  std::string runText_;
  std::string runPosition_;
  size_t lastEventStart_ = 0;
  bool lastEventIsText_ = false;
};

inline ParserPtr createParser(const Options& options) {
  ParserPtr parser(options.namespaces ? XML_ParserCreateNS(options.encoding, options.separator)
                                      : XML_ParserCreate(options.encoding));
  if (parser && options.maxTokenSize) XML_SetMaxTokenSize(parser.get(), options.maxTokenSize);
  return parser;
}

// Creates a parser, lets feed(parser, doc) run it, and collects the outcome.
template <class Feed>
Outcome parseWith(std::string_view doc, const Options& options, Feed feed) {
  Outcome outcome;
  const ParserPtr parser = createParser(options);
  if (!parser) {
    ADD_FAILURE() << "parser creation failed";
    return outcome;
  }
  Recorder recorder(parser.get(), options);
  outcome.status = feed(parser.get(), doc);
  const bool failed = outcome.status != XML_STATUS_OK;
  outcome.log = recorder.finish(failed);
  if (failed) {
    outcome.error = XML_GetErrorCode(parser.get());
    outcome.line = XML_GetCurrentLineNumber(parser.get());
    outcome.column = XML_GetCurrentColumnNumber(parser.get());
    outcome.byteIndex = XML_GetCurrentByteIndex(parser.get());
  } else {
    outcome.copy = recorder.copy();
  }
  return outcome;
}

// Feeds doc to XML_Parse in pieces ending at the given offsets (ascending, the last one
// doc.size()); the last piece is final. Stops at the first failing call.
inline XML_Status feedPieces(XML_Parser parser, std::string_view doc,
                             const std::vector<size_t>& ends) {
  size_t start = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    const bool isFinal = i + 1 == ends.size();
    const XML_Status status =
        XML_Parse(parser, doc.data() + start, static_cast<int>(ends[i] - start), isFinal);
    if (status != XML_STATUS_OK) return status;
    start = ends[i];
  }
  return XML_STATUS_OK;
}

// Feeds doc through XML_GetBuffer/XML_ParseBuffer, chunkSize bytes at a time.
inline XML_Status feedBuffers(XML_Parser parser, std::string_view doc, size_t chunkSize) {
  size_t start = 0;
  do {
    const size_t n = std::min(chunkSize, doc.size() - start);
    const bool isFinal = start + n == doc.size();
    void* buffer = XML_GetBuffer(parser, static_cast<int>(std::max<size_t>(n, 1)));
    if (buffer == nullptr) {
      ADD_FAILURE() << "XML_GetBuffer(" << n << ") lent no buffer";
      return XML_STATUS_ERROR;
    }
    if (n > 0) std::memcpy(buffer, doc.data() + start, n);
    const XML_Status status = XML_ParseBuffer(parser, static_cast<int>(n), isFinal);
    if (status != XML_STATUS_OK) return status;
    start += n;
  } while (start < doc.size());
  return XML_STATUS_OK;
}

inline Outcome parseWhole(std::string_view doc, const Options& options = {}) {
  return parseWith(doc, options, [](XML_Parser parser, std::string_view d) {
    return XML_Parse(parser, d.data(), static_cast<int>(d.size()), 1);
  });
}

inline Outcome parsePieces(std::string_view doc, const std::vector<size_t>& ends,
                           const Options& options = {}) {
  return parseWith(doc, options, [&ends](XML_Parser parser, std::string_view d) {
    return feedPieces(parser, d, ends);
  });
}

inline Outcome parseBuffers(std::string_view doc, size_t chunkSize, const Options& options = {}) {
  return parseWith(doc, options, [chunkSize](XML_Parser parser, std::string_view d) {
    return feedBuffers(parser, d, chunkSize);
  });
}

// Piece ends of random length between 1 and maxPiece, from a fixed seed.
inline std::vector<size_t> randomPieceEnds(size_t size, size_t maxPiece, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<size_t> pieceLength(1, std::max<size_t>(maxPiece, 1));
  std::vector<size_t> ends;
  size_t end = 0;
  do {
    end = std::min(size, end + pieceLength(random));
    ends.push_back(end);
  } while (end < size);
  return ends;
}

inline std::vector<size_t> evenPieceEnds(size_t size, size_t pieceLength) {
  std::vector<size_t> ends;
  for (size_t end = pieceLength; end < size; end += pieceLength) ends.push_back(end);
  ends.push_back(size);
  return ends;
}

// Documents up to this size are also split at every byte offset.
inline constexpr size_t kEverySplitLimit = 512;
// Documents up to this size are also fed one byte per call.
inline constexpr size_t kBytePerCallLimit = 1 << 20;

// Parses doc in one call and then every other way; each must give the same outcome (text may
// arrive in other pieces, which the log joins). Reports the first disagreement of each way of
// feeding as a test failure and returns the one-call outcome.
inline Outcome parseAllWays(std::string_view doc, const Options& options = {}) {
  const Outcome whole = parseWhole(doc, options);
  const auto agrees = [&whole](const Outcome& other, const std::string& how) {
    if (other == whole) return true;
    ADD_FAILURE() << "fed " << how << ", the parse differs from one call\n  one call: " << whole
                  << "\n  " << how << ": " << other;
    return false;
  };
  if (doc.size() <= kEverySplitLimit) {
    // Offset 0 makes an empty first call, offset size an empty final call.
    for (size_t offset = 0; offset <= doc.size(); ++offset) {
      if (!agrees(parsePieces(doc, {offset, doc.size()}, options),
                  "in two calls split at byte " + std::to_string(offset))) {
        break;
      }
    }
  }
  if (doc.size() <= kBytePerCallLimit) {
    agrees(parsePieces(doc, evenPieceEnds(doc.size(), 1), options), "one byte per call");
  }
  for (const unsigned seed : {1u, 2u, 3u}) {
    agrees(parsePieces(doc, randomPieceEnds(doc.size(), std::max<size_t>(8, doc.size() / 8), seed),
                       options),
           "in random pieces (seed " + std::to_string(seed) + ")");
  }
  for (const size_t chunk : {size_t{1}, size_t{5}, size_t{4096}}) {
    agrees(parseBuffers(doc, chunk, options),
           "through XML_GetBuffer in chunks of " + std::to_string(chunk));
  }
  return whole;
}

// Names each case of a parameterized test after the case's own name field.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& tested) const {
    return tested.param.name;
  }
};

// The document as the default handler must reproduce it: without a UTF-8 byte order mark.
inline std::string_view withoutBom(std::string_view doc) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (doc.substr(0, kBom.size()) == kBom) doc.remove_prefix(kBom.size());
  return doc;
}

}  // namespace ostrel_test

#endif  // OSTREL_TESTS_HARNESS_H
