/*
 * Parses one document twice, in a single call and in pieces, and checks that both passes tell the
 * same story. Each pass fills its own Run: the callbacks append records with positions to a text
 * log, and the two logs are then compared byte by byte. Character data may reach the callbacks
 * split in different places, so its pieces are joined and logged as one record once another event
 * or the end arrives. External entities come from an in-memory table and are fed to a nested
 * parser that logs into the same Run. Faults that one pass can detect alone are reported ahead of
 * differences.
 */
#include "harness.h"

#include <ostrel.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

// Entities that the external-entity handler can load, by system identifier. Seeds and the
// dictionary name them, so that fuzzed documents reach them.
struct ExternalEntity {
  // Matched as an exact string, without resolving it against the base.
  const char* systemId;
  const char* text;
};
// ext.dtd declares the entity nested, so a document that uses it as its subset can go on to load
// ext.ent. bad.ent leaves an element open, which makes the nested parse fail. self.ent recurses
// only when the document declares self with this system identifier.
constexpr ExternalEntity kExternalEntities[] = {
    {"ext.dtd",
     "<?xml version='1.0' encoding='UTF-8'?>\n"
     "<!ENTITY % decl \"<!ENTITY fromDtd 'declared outside'>\">%decl;\n"
     "<![INCLUDE[<!ATTLIST doc added CDATA 'by default' id ID #IMPLIED>]]>\n"
     "<![IGNORE[<!ELEMENT doc (ignored)> <![INCLUDE[ nested ]]>]]>\n"
     "<!ENTITY nested SYSTEM 'ext.ent'>\n"},
    {"ext.ent", "<?xml encoding='UTF-8'?><e a='1'>text &amp; <b/>more</e>\n"},
    {"text.ent", "plain text &lt; with a line\r\nend"},
    {"bad.ent", "<unclosed>"},
    {"self.ent", "<r>&self;</r>"},
};

// Deeper than any document needs; reaching it means an entity includes itself unnoticed.
constexpr int kMaxEntityDepth = 64;

// Sizes of the chunks for one chunked run, from the seed and the length being split.
class ChunkPlan {
 public:
  // Mixing in the size gives inputs of different lengths different sequences under one seed.
  // Nothing else enters the state, so a failing input splits the same way on every replay.
  ChunkPlan(unsigned seed, size_t size)
      : seed_(seed), state_(seed * 0x9E3779B97F4A7C15ULL ^ size) {}

  // The two low bits choose the size class and the bits from 8 upwards the size: 1 to 8 for half
  // of the draws, up to 64 for a quarter and up to 1024 for the rest. With bits 0x702 the class is
  // 2 and the size 1 + 7 % 64 = 8, cut to 5 if only 5 bytes remain. The result is at least 1, so
  // the caller's loop advances, provided remaining is not 0.
  size_t next(size_t remaining) {
    if (seed_ == 0) return 1;
    const uint64_t bits = random();
    size_t length;
    switch (bits & 3) {
      case 0:
      case 1:
        length = 1 + (bits >> 8) % 8;
        break;
      case 2:
        length = 1 + (bits >> 8) % 64;
        break;
      default:
        length = 1 + (bits >> 8) % 1024;
    }
    return std::min(length, remaining);
  }
  // Whether the last chunk carries the final flag, or an empty final call follows it.
  bool finalWithLastChunk() const { return (seed_ & 1) != 0; }

 private:
  uint64_t random() {  // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  unsigned seed_;
  uint64_t state_;
};

// Everything one run observed. The parser is the handler argument; the run is its user data.
struct Run {
  ParseOptions options;
  bool chunked = false;
  // Each record starts with a newline and a kind, so the first differing byte leads straight to
  // the event concerned.
  std::string events;
  bool textOpen = false;  // a text run is being collected
  std::string text;
  // Where the first piece of the open text run began; meaningful only while textOpen is set.
  std::string textPosition;
  // Kept apart from events and compared on its own, so how default text interleaves with the other
  // events is not checked.
  std::string defaultText;
  int entityDepth = 0;
  unsigned encodingsSupplied = 0;  // unknown encodings handed over with a release function
  // Must equal encodingsSupplied once the parser has been freed.
  unsigned encodingsReleased = 0;
  std::string fault;  // a broken promise of the library found by the run itself
};

// The length prefix keeps fields apart even when a string holds spaces or line breaks, and tells
// null from empty: "doc" gives " 3:doc", "" gives " 0:" and null gives " -".
void appendString(std::string& out, const XML_Char* s) {
  if (s == nullptr) {
    out += " -";
    return;
  }
  const size_t length = std::strlen(s);
  out += ' ';
  out += std::to_string(length);
  out += ':';
  out.append(s, length);
}

void appendNumber(std::string& out, long long number) {
  out += ' ';
  out += std::to_string(number);
}

// Gives " @line:column:byte", with "+count" on request. Text is logged without the count, because
// the first piece of a run may cover fewer bytes when the input is chunked.
std::string positionOf(XML_Parser parser, bool withByteCount) {
  std::string position = " @" + std::to_string(XML_GetCurrentLineNumber(parser)) + ':' +
                         std::to_string(XML_GetCurrentColumnNumber(parser)) + ':' +
                         std::to_string(XML_GetCurrentByteIndex(parser));
  if (withByteCount) position += '+' + std::to_string(XML_GetCurrentByteCount(parser));
  return position;
}

// Writes the collected text as a single T record at the position of its first piece. Whatever adds
// another record must call this first, or the text would land after an event that it preceded.
// Does nothing when no run is open.
void flushText(Run& run) {
  if (!run.textOpen) return;
  run.events += "\nT";
  run.events += run.textPosition;
  appendNumber(run.events, static_cast<long long>(run.text.size()));
  run.events += ':';
  run.events += run.text;
  run.text.clear();
  run.textOpen = false;
}

// Also serves nested entity parsers: onExternalEntity sets no user data on them and relies on
// their taking it over from the parent.
Run& runOf(XML_Parser parser) { return *static_cast<Run*>(XML_GetUserData(parser)); }

// Starts the log record of an event other than text; the caller appends its fields.
Run& beginEvent(void* handlerArg, char kind) {
  auto parser = static_cast<XML_Parser>(handlerArg);
  Run& run = runOf(parser);
  flushText(run);
  run.events += '\n';
  run.events += kind;
  run.events += positionOf(parser, true);
  // This makes the library call onDefault, which writes only to defaultText, so the record just
  // begun in events stays intact for the caller's fields.
  if (run.options.defaultCurrent) XML_DefaultCurrent(parser);
  return run;
}

void onStartElement(void* arg, const XML_Char* name, const XML_Char** atts) {
  auto parser = static_cast<XML_Parser>(arg);
  Run& run = beginEvent(arg, 'S');
  appendString(run.events, name);
  // The array alternates names and values and ends with a null pointer; both go into the log in
  // the order delivered.
  for (const XML_Char** att = atts; *att != nullptr; ++att) appendString(run.events, *att);
  appendNumber(run.events, XML_GetSpecifiedAttributeCount(parser));
  appendNumber(run.events, XML_GetIdAttributeIndex(parser));
}

void onEndElement(void* arg, const XML_Char* name) {
  appendString(beginEvent(arg, 'E').events, name);
}

void onText(void* arg, const XML_Char* s, int length) {
  auto parser = static_cast<XML_Parser>(arg);
  Run& run = runOf(parser);
  // Later pieces keep the first position, since where they begin depends on the chunking.
  if (!run.textOpen) {
    run.textOpen = true;
    run.textPosition = positionOf(parser, false);
  }
  run.text.append(s, static_cast<size_t>(length));
  if (run.options.defaultCurrent) XML_DefaultCurrent(parser);
}

void onInstruction(void* arg, const XML_Char* target, const XML_Char* data) {
  Run& run = beginEvent(arg, 'P');
  appendString(run.events, target);
  appendString(run.events, data);
}

void onComment(void* arg, const XML_Char* data) { appendString(beginEvent(arg, 'C').events, data); }
void onStartCdata(void* arg) { beginEvent(arg, '['); }
void onEndCdata(void* arg) { beginEvent(arg, ']'); }

// Appended without boundaries or positions, because the same text may come in a different number
// of calls in each pass.
void onDefault(void* arg, const XML_Char* s, int length) {
  runOf(static_cast<XML_Parser>(arg)).defaultText.append(s, static_cast<size_t>(length));
}

void onStartDoctype(void* arg, const XML_Char* name, const XML_Char* systemId,
                    const XML_Char* publicId, int hasInternalSubset) {
  Run& run = beginEvent(arg, 'D');
  appendString(run.events, name);
  appendString(run.events, systemId);
  appendString(run.events, publicId);
  appendNumber(run.events, hasInternalSubset);
}

void onEndDoctype(void* arg) { beginEvent(arg, 'd'); }

void onEntityDecl(void* arg, const XML_Char* name, int isParameter, const XML_Char* value,
                  int valueLength, const XML_Char* base, const XML_Char* systemId,
                  const XML_Char* publicId, const XML_Char* notation) {
  Run& run = beginEvent(arg, 'Y');
  appendString(run.events, name);
  appendNumber(run.events, isParameter);
  // A null value is logged as absent. Otherwise the length argument decides how much is read, as
  // the value need not end in a null character.
  if (value == nullptr) {
    run.events += " -";
  } else {
    appendNumber(run.events, valueLength);
    run.events += ':';
    run.events.append(value, static_cast<size_t>(valueLength));
  }
  appendString(run.events, base);
  appendString(run.events, systemId);
  appendString(run.events, publicId);
  appendString(run.events, notation);
}

void onNotationDecl(void* arg, const XML_Char* name, const XML_Char* base, const XML_Char* systemId,
                    const XML_Char* publicId) {
  Run& run = beginEvent(arg, 'O');
  appendString(run.events, name);
  appendString(run.events, base);
  appendString(run.events, systemId);
  appendString(run.events, publicId);
}

void onStartNamespace(void* arg, const XML_Char* prefix, const XML_Char* uri) {
  Run& run = beginEvent(arg, 'N');
  appendString(run.events, prefix);
  appendString(run.events, uri);
}

void onEndNamespace(void* arg, const XML_Char* prefix) {
  appendString(beginEvent(arg, 'n').events, prefix);
}

// Called at a moment that has no event position of its own, so logged without one.
int onNotStandalone(void* arg) {
  Run& run = runOf(static_cast<XML_Parser>(arg));
  flushText(run);
  run.events += "\nnot standalone";
  // Nonzero lets the parse continue.
  return 1;
}

void releaseEncoding(void* data) { ++static_cast<Run*>(data)->encodingsReleased; }

// Decodes the sequences announced by the x-fuzz-multi map: lead bytes 0x80 to 0xBF take one
// trailing byte, 0xC0 to 0xDF take two. So 81 82 becomes 0x3000 + (1 << 6 | 2) = 0x3042, and C1 80
// 81 becomes 0x10000 + (1 << 12 | 1) = 0x11001. A trailing byte outside 0x80 to 0xBF yields -1,
// which marks the sequence as malformed.
int convertMultiByte(void*, const char* s) {
  const auto byte = [s](int i) { return static_cast<unsigned char>(s[i]); };
  const auto trailing = [](unsigned char b) { return b >= 0x80 && b < 0xC0; };
  if (byte(0) < 0xC0)
    return trailing(byte(1)) ? 0x3000 + ((byte(0) & 0x3F) << 6 | (byte(1) & 0x3F)) : -1;
  if (!trailing(byte(1)) || !trailing(byte(2))) return -1;
  return 0x10000 + ((byte(0) & 0x1F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F));
}

// Encodings known by name: a single-byte one, one with two- and three-byte sequences, one
// whose map the library must refuse ('<' is not itself), and one that this handler refuses.
int onUnknownEncoding(void* data, const XML_Char* name, XML_Encoding* info) {
  // This handler receives the Run itself, as registered in parse(), and not the parser like the
  // others; it therefore has no position to log.
  Run& run = *static_cast<Run*>(data);
  flushText(run);
  run.events += "\nencoding";
  appendString(run.events, name);
  const std::string_view encoding = name;
  // Start from the identity map, so that each branch below changes only the bytes that make its
  // encoding special.
  for (int b = 0; b < 256; ++b) info->map[b] = b;
  info->data = &run;
  info->convert = nullptr;
  info->release = releaseEncoding;
  if (encoding == "x-fuzz-single") {
    // Bytes 0x80 to 0xFF become U+0400 to U+047F.
    for (int b = 0x80; b < 256; ++b) info->map[b] = 0x400 + b - 0x80;
  } else if (encoding == "x-fuzz-multi") {
    // -2 and -3 announce sequences of two and three bytes for convert; -1 marks a byte that cannot
    // start a character.
    for (int b = 0x80; b < 256; ++b) info->map[b] = b < 0xC0 ? -2 : b < 0xE0 ? -3 : -1;
    info->convert = convertMultiByte;
  } else if (encoding == "x-fuzz-ambiguous") {
    info->map[int{'<'}] = 'A';
  } else {
    // A refused encoding is not counted as supplied, so a release call for it would show up as a
    // mismatch in parse().
    return 0;
  }
  // Also counts the ambiguous map: the library has to release it even though it rejects it.
  ++run.encodingsSupplied;
  return 1;
}

// Declared early because feeding and entity loading are mutually recursive: feed() runs the
// handlers, and onExternalEntity calls feed() again.
XML_Status feed(XML_Parser parser, const char* data, size_t size, const Run& run);

// Parses the entity on a nested parser, whole or chunked like the document, between an X record
// and an "entity end" record. Returning 0 fails the parent's parse as well.
int onExternalEntity(XML_Parser parser, const XML_Char* context, const XML_Char* base,
                     const XML_Char* systemId, const XML_Char* publicId) {
  Run& run = beginEvent(parser, 'X');
  run.events += context == nullptr ? " subset" : " entity";
  appendString(run.events, base);
  appendString(run.events, systemId);
  appendString(run.events, publicId);
  const ExternalEntity* entity = nullptr;
  for (const ExternalEntity& known : kExternalEntities)
    if (systemId != nullptr && std::strcmp(systemId, known.systemId) == 0) entity = &known;
  if (entity == nullptr) {
    run.events += " unknown";
    return 0;
  }
  // entityDepth counts the entities being fed right now, so with 64 open the next one is refused
  // and recorded as a fault of the library.
  if (run.entityDepth == kMaxEntityDepth) {
    run.fault = "external entities nested " + std::to_string(kMaxEntityDepth) +
                " deep: an entity that includes itself went unnoticed";
    return 0;
  }
  XML_Parser entityParser = XML_ExternalEntityParserCreate(parser, context, nullptr);
  if (entityParser == nullptr) {
    run.fault = "XML_ExternalEntityParserCreate failed";
    return 0;
  }
  ++run.entityDepth;
  const XML_Status status = feed(entityParser, entity->text, std::strlen(entity->text), run);
  --run.entityDepth;
  // Text at the end of the entity belongs before the end marker and must not join text that
  // follows the reference in the parent.
  flushText(run);
  run.events += "\nentity end";
  appendNumber(run.events, status);
  appendNumber(run.events, XML_GetErrorCode(entityParser));
  if (status != XML_STATUS_OK) run.events += positionOf(entityParser, false);
  XML_ParserFree(entityParser);
  return status == XML_STATUS_OK;
}

XML_Status feedChunked(XML_Parser parser, const char* data, size_t size,
                       const ParseOptions& options) {
  // An entity gets a plan of its own from the same seed and its own length.
  ChunkPlan plan(options.chunkSeed, size);
  for (size_t offset = 0; offset < size;) {
    const size_t length = plan.next(size - offset);
    // Only the chunk that reaches the end can be final, and only for odd seeds; otherwise the loop
    // runs out and the empty call below ends the input.
    const bool isFinal = offset + length == size && plan.finalWithLastChunk();
    XML_Status status;
    if (options.bufferApi) {
      void* buffer = XML_GetBuffer(parser, static_cast<int>(length));
      if (buffer == nullptr) return XML_STATUS_ERROR;
      std::memcpy(buffer, data + offset, length);
      status = XML_ParseBuffer(parser, static_cast<int>(length), isFinal);
    } else {
      // A block of exactly this chunk, freed after the call, so that reading past it or
      // keeping a pointer into it shows up under AddressSanitizer.
      const std::unique_ptr<char[]> chunk(new char[length]);
      std::memcpy(chunk.get(), data + offset, length);
      status = XML_Parse(parser, chunk.get(), static_cast<int>(length), isFinal);
    }
    offset += length;
    // Stop at the first failure, so that no further call can disturb the error code and position
    // that the caller logs.
    if (status != XML_STATUS_OK || isFinal) return status;
  }
  // Also the only call for an empty input, whatever the seed.
  return XML_Parse(parser, "", 0, 1);
}

XML_Status feed(XML_Parser parser, const char* data, size_t size, const Run& run) {
  if (run.chunked) return feedChunked(parser, data, size, run.options);
  return XML_Parse(parser, data, static_cast<int>(size), 1);
}

// Parses the document once, logging into the run.
void parse(const uint8_t* data, size_t size, Run& run) {
  const ParseOptions& options = run.options;
  XML_Parser parser =
      options.namespaces ? XML_ParserCreateNS(nullptr, '\x01') : XML_ParserCreate(nullptr);
  if (parser == nullptr) {
    run.fault = "cannot create a parser";
    return;
  }
  XML_SetUserData(parser, &run);
  // Handlers get the parser as their argument, so they can query positions and still reach the Run
  // through its user data.
  XML_UseParserAsHandlerArg(parser);
  if (XML_SetBase(parser, "fuzz/doc.xml") != XML_STATUS_OK) run.fault = "XML_SetBase failed";
  XML_SetElementHandler(parser, onStartElement, onEndElement);
  XML_SetCharacterDataHandler(parser, onText);
  XML_SetProcessingInstructionHandler(parser, onInstruction);
  XML_SetCommentHandler(parser, onComment);
  XML_SetCdataSectionHandler(parser, onStartCdata, onEndCdata);
  XML_SetDoctypeDeclHandler(parser, onStartDoctype, onEndDoctype);
  XML_SetEntityDeclHandler(parser, onEntityDecl);
  XML_SetNotationDeclHandler(parser, onNotationDecl);
  XML_SetNamespaceDeclHandler(parser, onStartNamespace, onEndNamespace);
  XML_SetNotStandaloneHandler(parser, onNotStandalone);
  XML_SetUnknownEncodingHandler(parser, onUnknownEncoding, &run);
  if (options.defaultCurrent) XML_SetDefaultHandler(parser, onDefault);
  if (options.externalEntities) {
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_ALWAYS);
    XML_SetExternalEntityRefHandler(parser, onExternalEntity);
  }

  const XML_Status status = feed(parser, reinterpret_cast<const char*>(data), size, run);
  // Text still open at the end has no later event to close it.
  flushText(run);
  // Saved before the extra call below, which may set a new error code.
  const XML_Error error = XML_GetErrorCode(parser);
  run.events += "\nresult";
  appendNumber(run.events, status);
  appendNumber(run.events, error);
  if (status != XML_STATUS_OK) run.events += positionOf(parser, false);

  // Once finished or failed, a parser refuses more input and keeps its error.
  if (XML_Parse(parser, "", 0, 1) != XML_STATUS_ERROR) {
    run.fault = "a parse call after the end was accepted";
  } else if (status != XML_STATUS_OK && XML_GetErrorCode(parser) != error) {
    run.fault = "a parse call after an error changed the error code";
  } else if (XML_GetErrorCode(parser) == XML_ERROR_NONE) {
    run.fault = "a refused parse call left the error code at XML_ERROR_NONE";
  }
  // Free first, compare afterwards: the release function may be called as late as this.
  XML_ParserFree(parser);
  if (run.fault.empty() && run.encodingsReleased != run.encodingsSupplied) {
    run.fault = "release called " + std::to_string(run.encodingsReleased) + " times for " +
                std::to_string(run.encodingsSupplied) + " unknown encodings";
  }
}

// Shows text around an offset with control bytes escaped.
std::string excerpt(const std::string& text, size_t at) {
  const size_t begin = at > 120 ? at - 120 : 0;
  std::string shown;
  for (size_t i = begin; i < text.size() && i < at + 120; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (i == at) shown += "<<HERE>>";
    if (c == '\n' || (c >= 0x20 && c < 0x7F)) {
      shown += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    }
  }
  return shown;
}

// Returns an empty string for equal logs. The comparison stops at the end of the shorter one, so a
// log that merely breaks off early differs at its own length.
std::string difference(const char* what, const std::string& whole, const std::string& chunked) {
  if (whole == chunked) return "";
  const auto [differsWhole, differsChunked] =
      std::mismatch(whole.begin(), whole.end(), chunked.begin(), chunked.end());
  const auto at = static_cast<size_t>(differsWhole - whole.begin());
  return std::string(what) + " differ.\n--- whole:\n" + excerpt(whole, at) + "\n--- chunked:\n" +
         excerpt(chunked, at) + "\n";
}

}  // namespace

// For example, 0x35 turns on namespaces and the default handler, leaves the buffer API and
// external entities off, and gives seed 3. Bytes below 0x10 give seed 0.
ParseOptions parseOptionsFromByte(uint8_t byte) {
  ParseOptions options;
  options.namespaces = (byte & 1) != 0;
  options.bufferApi = (byte & 2) != 0;
  options.defaultCurrent = (byte & 4) != 0;
  options.externalEntities = (byte & 8) != 0;
  options.chunkSeed = byte >> 4;
  return options;
}

// Both passes get the same options, but the whole pass ignores bufferApi and chunkSeed, since
// feed() then makes one XML_Parse call.
std::string compareWholeAndChunked(const uint8_t* data, size_t size, const ParseOptions& options) {
  Run whole;
  whole.options = options;
  parse(data, size, whole);
  Run chunked;
  chunked.options = options;
  chunked.chunked = true;
  parse(data, size, chunked);
  // Faults come first, as a difference between the logs may be no more than their consequence.
  if (!whole.fault.empty()) return "whole: " + whole.fault;
  if (!chunked.fault.empty()) return "chunked: " + chunked.fault;
  std::string report = difference("events", whole.events, chunked.events);
  if (report.empty())
    report = difference("default-handler text", whole.defaultText, chunked.defaultText);
  return report;
}
