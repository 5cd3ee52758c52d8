// Parse speed of ostrel against libxml2's SAX2 parser on the same documents.
//
// Each document is read into memory once, then parsed by both libraries in two modes each:
// whole in one call, and in 8 KiB chunks (ostrel through XML_GetBuffer/XML_ParseBuffer,
// libxml2 through its push parser). Handlers do nothing. The modes take turns, round after
// round, and the best time of each counts, so a slow moment of the machine hurts every mode
// alike. Before timing, one counting run per mode checks that all four see the same
// elements and text.

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <ostrel.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kChunkSize = 8192;

struct Document {
  std::string label;
  std::vector<char> bytes;
  bool namespaces = false;  // ostrel parses with XML_ParserCreateNS
};

// What a counting run saw; the timed runs use handlers that do nothing.
struct Counts {
  unsigned long long elements = 0;
  unsigned long long textBytes = 0;
  bool operator==(const Counts&) const = default;
};

// --- ostrel -----------------------------------------------------------------------------

void ostrelNoStart(void*, const XML_Char*, const XML_Char**) {}
void ostrelNoEnd(void*, const XML_Char*) {}
void ostrelNoText(void*, const XML_Char*, int) {}

void ostrelCountStart(void* data, const XML_Char*, const XML_Char**) {
  ++static_cast<Counts*>(data)->elements;
}
void ostrelCountText(void* data, const XML_Char*, int length) {
  static_cast<Counts*>(data)->textBytes += static_cast<unsigned>(length);
}

// Parses the document; on failure describes the error in *error.
bool parseOstrel(const Document& document, bool chunked, Counts* counts, std::string* error) {
  XML_Parser parser =
      document.namespaces ? XML_ParserCreateNS(nullptr, '\x01') : XML_ParserCreate(nullptr);
  if (parser == nullptr) {
    *error = "cannot create a parser";
    return false;
  }
  if (counts != nullptr) {
    XML_SetUserData(parser, counts);
    XML_SetElementHandler(parser, ostrelCountStart, ostrelNoEnd);
    XML_SetCharacterDataHandler(parser, ostrelCountText);
  } else {
    XML_SetElementHandler(parser, ostrelNoStart, ostrelNoEnd);
    XML_SetCharacterDataHandler(parser, ostrelNoText);
  }
  const char* data = document.bytes.data();
  const size_t size = document.bytes.size();
  XML_Status status = XML_STATUS_OK;
  if (!chunked) {
    status = XML_Parse(parser, data, static_cast<int>(size), 1);
  } else {
    for (size_t offset = 0; status == XML_STATUS_OK;) {
      const size_t length = std::min<size_t>(kChunkSize, size - offset);
      void* buffer = XML_GetBuffer(parser, kChunkSize);
      if (buffer == nullptr) {
        status = XML_STATUS_ERROR;
        break;
      }
      std::memcpy(buffer, data + offset, length);
      offset += length;
      const bool last = offset == size;
      status = XML_ParseBuffer(parser, static_cast<int>(length), last);
      if (last) break;
    }
  }
  if (status != XML_STATUS_OK) {
    *error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
             std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
             std::to_string(XML_GetCurrentColumnNumber(parser));
  }
  XML_ParserFree(parser);
  return status == XML_STATUS_OK;
}

// --- libxml2 ----------------------------------------------------------------------------

void libxmlNoStart(void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
                   int, const xmlChar**) {}
void libxmlNoEnd(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void libxmlNoText(void*, const xmlChar*, int) {}
void libxmlNoComment(void*, const xmlChar*) {}
void libxmlNoInstruction(void*, const xmlChar*, const xmlChar*) {}
void libxmlQuiet(void*, const char*, ...) {}
void libxmlQuietStructured(void*, xmlErrorPtr) {}

// The user data of libxml2's handlers is its parser context, whose _private carries Counts.
Counts* countsOf(void* context) {
  return static_cast<Counts*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}
void libxmlCountStart(void* context, const xmlChar*, const xmlChar*, const xmlChar*, int,
                      const xmlChar**, int, int, const xmlChar**) {
  ++countsOf(context)->elements;
}
void libxmlCountText(void* context, const xmlChar*, int length) {
  countsOf(context)->textBytes += static_cast<unsigned>(length);
}

// libxml2's own SAX2 handlers keep the DTD declarations, so that entities are declared and
// attribute defaults applied as in ostrel; everything that reports content does nothing.
xmlSAXHandler libxmlHandlers(bool counting) {
  xmlSAXHandler handlers;
  xmlSAXVersion(&handlers, 2);
  handlers.startElement = nullptr;
  handlers.endElement = nullptr;
  handlers.setDocumentLocator = nullptr;
  handlers.startElementNs = counting ? libxmlCountStart : libxmlNoStart;
  handlers.endElementNs = libxmlNoEnd;
  handlers.characters = counting ? libxmlCountText : libxmlNoText;
  handlers.ignorableWhitespace = handlers.characters;
  handlers.cdataBlock = handlers.characters;
  handlers.comment = libxmlNoComment;
  handlers.processingInstruction = libxmlNoInstruction;
  handlers.reference = nullptr;
  handlers.warning = libxmlQuiet;
  handlers.error = libxmlQuiet;
  handlers.fatalError = libxmlQuiet;
  handlers.serror = libxmlQuietStructured;
  return handlers;
}

bool parseLibxml2(const Document& document, bool push, Counts* counts, std::string* error) {
  const xmlSAXHandler handlers = libxmlHandlers(counts != nullptr);
  const char* data = document.bytes.data();
  const int size = static_cast<int>(document.bytes.size());
  // The first four bytes let the push parser detect the encoding.
  const int head = push ? std::min(size, 4) : 0;
  xmlParserCtxtPtr context = push ? xmlCreatePushParserCtxt(const_cast<xmlSAXHandler*>(&handlers),
                                                            nullptr, data, head, nullptr)
                                  : xmlCreateMemoryParserCtxt(data, size);
  if (context == nullptr) {
    *error = "cannot create a parser";
    return false;
  }
  if (!push) *context->sax = handlers;
  context->_private = counts;
  // Entities are expanded and reported as text, which is what ostrel does.
  context->replaceEntities = 1;
  if (push) {
    for (int offset = head;;) {
      const int length = std::min(kChunkSize, size - offset);
      offset += length;
      const bool last = offset == size;
      if (xmlParseChunk(context, data + offset - length, length, last) != 0 || last) break;
    }
  } else {
    xmlParseDocument(context);
  }
  const bool ok = context->wellFormed != 0;
  if (!ok) {
    const xmlError* last = xmlCtxtGetLastError(context);
    *error = last != nullptr && last->message != nullptr ? last->message : "not well-formed";
    while (!error->empty() && error->back() == '\n') error->pop_back();
  }
  if (context->myDoc != nullptr) xmlFreeDoc(context->myDoc);
  xmlFreeParserCtxt(context);
  return ok;
}

// --- measuring --------------------------------------------------------------------------

struct Mode {
  const char* name;
  bool (*parse)(const Document&, bool, Counts*, std::string*);
  bool chunked;
};

constexpr std::array<Mode, 4> kModes = {{
    {"ostrel whole", parseOstrel, false},
    {"ostrel 8K", parseOstrel, true},
    {"libxml2 whole", parseLibxml2, false},
    {"libxml2 push", parseLibxml2, true},
}};

double secondsFor(const Mode& mode, const Document& document, std::string* error) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = mode.parse(document, mode.chunked, nullptr, error);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return ok ? elapsed.count() : -1;
}

// Checks that every mode accepts the document and sees the same; prints what differs.
bool agree(const Document& document) {
  std::array<Counts, kModes.size()> counts{};
  bool ok = true;
  for (size_t i = 0; i < kModes.size(); ++i) {
    std::string error;
    if (!kModes[i].parse(document, kModes[i].chunked, &counts[i], &error)) {
      std::fprintf(stderr, "%s: %s fails: %s\n", document.label.c_str(), kModes[i].name,
                   error.c_str());
      ok = false;
    }
  }
  for (size_t i = 1; ok && i < kModes.size(); ++i) {
    if (!(counts[i] == counts[0])) {
      std::fprintf(stderr, "%s: %s sees %llu elements and %llu text bytes, %s %llu and %llu\n",
                   document.label.c_str(), kModes[0].name, counts[0].elements, counts[0].textBytes,
                   kModes[i].name, counts[i].elements, counts[i].textBytes);
      ok = false;
    }
  }
  return ok;
}

bool readFile(const std::filesystem::path& path, std::vector<char>* bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes->clear();
  char block[1 << 16];
  for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
    bytes->insert(bytes->end(), block, block + got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

[[noreturn]] void usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--runs N] [--ns FILE]... FILE-OR-DIRECTORY...\n", program);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::vector<std::pair<std::filesystem::path, bool>> files;  // path, namespace processing
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "--runs" || argument == "--ns") && i + 1 == argc) usage(argv[0]);
    if (argument == "--runs") {
      runs = std::atoi(argv[++i]);
      if (runs < 1) usage(argv[0]);
    } else if (argument == "--ns") {
      files.emplace_back(argv[++i], true);
    } else if (argument.starts_with("-")) {
      usage(argv[0]);
    } else if (std::filesystem::is_directory(argument)) {
      std::vector<std::filesystem::path> documents;
      for (const auto& entry : std::filesystem::directory_iterator(argument))
        if (entry.path().extension() == ".xml") documents.push_back(entry.path());
      std::sort(documents.begin(), documents.end());
      for (const auto& document : documents) files.emplace_back(document, false);
    } else {
      files.emplace_back(argument, false);
    }
  }
  if (files.empty()) usage(argv[0]);
  // Plain runs first, then the namespace-processing runs, in the order given.
  std::stable_partition(files.begin(), files.end(), [](const auto& file) { return !file.second; });

  xmlInitParser();
  std::printf("%s against libxml2 %s, best of %d runs, MB/s (10^6 bytes of input)\n",
              XML_OstrelVersion(), LIBXML_DOTTED_VERSION, runs);
  std::printf("%-12s %7s", "document", "MiB");
  for (const Mode& mode : kModes) std::printf(" %13s", mode.name);
  std::printf(" %13s %13s\n", "whole/best", "8K/best");

  bool allParsed = true;
  for (const auto& [path, namespaces] : files) {
    Document document;
    document.label = path.stem().string() + (namespaces ? " (ns)" : "");
    document.namespaces = namespaces;
    if (!readFile(path, &document.bytes)) {
      std::perror(path.c_str());
      return 1;
    }
    if (document.bytes.size() > static_cast<size_t>(INT32_MAX)) {
      std::fprintf(stderr, "%s: larger than 2 GiB\n", path.c_str());
      return 1;
    }
    if (!agree(document)) {
      allParsed = false;
      continue;
    }
    std::array<double, kModes.size()> best;
    best.fill(1e300);
    for (int run = 0; run < runs; ++run) {
      for (size_t i = 0; i < kModes.size(); ++i) {
        std::string error;
        const double seconds = secondsFor(kModes[i], document, &error);
        if (seconds < 0) {
          std::fprintf(stderr, "%s: %s fails: %s\n", document.label.c_str(), kModes[i].name,
                       error.c_str());
          return 1;
        }
        best[i] = std::min(best[i], seconds);
      }
    }
    const double megabytes = static_cast<double>(document.bytes.size()) / 1e6;
    std::array<double, kModes.size()> speed;
    for (size_t i = 0; i < kModes.size(); ++i) speed[i] = megabytes / best[i];
    const double libxmlBest = std::max(speed[2], speed[3]);
    std::printf("%-12s %7.1f", document.label.c_str(),
                static_cast<double>(document.bytes.size()) / (1 << 20));
    for (double value : speed) std::printf(" %13.1f", value);
    std::printf(" %12.2fx %12.2fx\n", speed[0] / libxmlBest, speed[1] / libxmlBest);
    std::fflush(stdout);
  }
  xmlCleanupParser();
  return allParsed ? 0 : 1;
}
