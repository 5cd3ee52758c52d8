// The compared parsers. Each parses every document of an input with handlers that do
// nothing, or that count elements and text in a counting run.

#include "parsers.h"

#include <fcntl.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <ostrel.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pugixml.hpp>
#include <string_view>

extern char** environ;

namespace bench {

size_t Input::bytes() const {
  size_t total = 0;
  for (const std::string& document : documents) total += document.size();
  return total;
}

namespace {

constexpr int kChunkSize = 8192;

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

bool parseOstrelDocument(const std::string& document, bool namespaces, bool chunked, Counts* counts,
                         std::string* error) {
  XML_Parser parser = namespaces ? XML_ParserCreateNS(nullptr, '\x01') : XML_ParserCreate(nullptr);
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
  const char* data = document.data();
  const size_t size = document.size();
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

bool parseLibxml2Document(const std::string& document, bool push, Counts* counts,
                          std::string* error) {
  const xmlSAXHandler handlers = libxmlHandlers(counts != nullptr);
  const char* data = document.data();
  const int size = static_cast<int>(document.size());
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

// --- pugixml ----------------------------------------------------------------------------

struct ElementCounter : pugi::xml_tree_walker {
  unsigned long long elements = 0;
  bool for_each(pugi::xml_node& node) override {
    if (node.type() == pugi::node_element) ++elements;
    return true;
  }
};

// The encoding that an ASCII-compatible document names in its first line, lower-cased;
// empty when it names none (or is in UTF-16, whose bytes this search does not read).
std::string declaredEncoding(const std::string& document) {
  const std::string_view head = std::string_view(document).substr(0, document.find('\n'));
  const size_t name = head.find("encoding=");
  if (name == std::string_view::npos || name + 10 >= head.size()) return "";
  const size_t start = name + 10;
  const size_t end = head.find(head[start - 1], start);
  std::string encoding(head.substr(start, end == std::string_view::npos ? 0 : end - start));
  for (char& c : encoding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return encoding;
}

// Builds the DOM with pugixml's default options, from a copy of the buffer (pugixml parses
// in place, and the input stays as it is for the next run). pugixml decodes only UTF-8,
// UTF-16, UTF-32 and Latin-1, and reads a document in another encoding as if it were UTF-8:
// such a document counts as refused, as its figure would not be comparable.
bool parsePugixmlDocument(const std::string& document, Counts* counts, std::string* error) {
  const std::string encoding = declaredEncoding(document);
  if (!encoding.empty() && encoding != "utf-8" && encoding != "utf-16" &&
      encoding != "iso-8859-1") {
    *error = "does not decode " + encoding;
    return false;
  }
  pugi::xml_document tree;
  const pugi::xml_parse_result result = tree.load_buffer(document.data(), document.size());
  if (!result) {
    *error = std::string(result.description()) + " at byte " + std::to_string(result.offset);
    return false;
  }
  if (counts != nullptr) {
    ElementCounter counter;
    tree.traverse(counter);
    counts->elements += counter.elements;
  }
  return true;
}

// --- ventik -----------------------------------------------------------------------------

// Runs `ventik -t [-n] [-r] FILE...` on the input's files. ventik reports an ill-formed
// document on standard output and keeps its exit status 0, so the run counts as a success
// only when the process exits with 0 and writes nothing at all.
bool runVentik(const std::filesystem::path& program, bool streamed, const Input& input,
               std::string* error) {
  std::vector<std::string> arguments = {program.string(), "-t"};
  if (input.namespaces) arguments.emplace_back("-n");
  if (streamed) arguments.emplace_back("-r");
  for (const auto& path : input.paths) arguments.push_back(path.string());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::FILE* output = std::tmpfile();
  if (output == nullptr) {
    *error = std::string("tmpfile: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fileno(output), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fileno(output), STDERR_FILENO);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  bool ok = false;
  if (spawned != 0) {
    *error = program.string() + ": " + std::strerror(spawned);
  } else if (waitpid(child, &status, 0) != child) {
    *error = std::string("waitpid: ") + std::strerror(errno);
  } else {
    std::string said(256, '\0');
    std::rewind(output);
    said.resize(std::fread(said.data(), 1, said.size(), output));
    said = said.substr(0, said.find('\n'));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      *error = "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
               (said.empty() ? "" : ": " + said);
    } else if (!said.empty()) {
      *error = said;
    } else {
      ok = true;
    }
  }
  std::fclose(output);
  return ok;
}

// Wraps a parser of one document into a parser of every document of an input.
template <typename ParseDocument>
std::function<bool(const Input&, Counts*, std::string*)> eachDocument(ParseDocument parse) {
  return [parse](const Input& input, Counts* counts, std::string* error) {
    for (const std::string& document : input.documents)
      if (!parse(input, document, counts, error)) return false;
    return true;
  };
}

}  // namespace

std::vector<Parser> allParsers(const std::filesystem::path& ventik) {
  std::vector<Parser> parsers;
  if (!ventik.empty()) {
    for (const bool streamed : {false, true}) {
      parsers.push_back({streamed ? "ventik -t -r" : "ventik -t",
                         [ventik, streamed](const Input& input, Counts*, std::string* error) {
                           return runVentik(ventik, streamed, input, error);
                         },
                         Sees::VerdictOnly, false});
    }
  }
  for (const bool chunked : {false, true}) {
    parsers.push_back({chunked ? "ostrel 8K" : "ostrel whole",
                       eachDocument([chunked](const Input& input, const std::string& document,
                                              Counts* counts, std::string* error) {
                         return parseOstrelDocument(document, input.namespaces, chunked, counts,
                                                    error);
                       }),
                       Sees::ElementsAndText, false});
  }
  parsers.push_back({"pugixml",
                     eachDocument([](const Input&, const std::string& document, Counts* counts,
                                     std::string* error) {
                       return parsePugixmlDocument(document, counts, error);
                     }),
                     Sees::Elements, true});
  for (const bool push : {false, true}) {
    parsers.push_back({push ? "libxml2 push" : "libxml2 whole",
                       eachDocument([push](const Input&, const std::string& document,
                                           Counts* counts, std::string* error) {
                         return parseLibxml2Document(document, push, counts, error);
                       }),
                       Sees::ElementsAndText, true});
  }
  return parsers;
}

std::string versions() {
  return std::string(XML_OstrelVersion()) + ", libxml2 " LIBXML_DOTTED_VERSION ", pugixml " +
         std::to_string(PUGIXML_VERSION / 1000) + "." + std::to_string(PUGIXML_VERSION % 1000 / 10);
}

void initializeParsers() { xmlInitParser(); }
void releaseParsers() { xmlCleanupParser(); }

}  // namespace bench
