/*
 * Reads a conformance-suite catalog into a list of tests with resolved file paths. readCatalog
 * parses the main file, and the element handlers gather tests in one CatalogReader reached through
 * the parser's user data. Each sub-catalog is pulled in by externalEntity, whose child parser is
 * given no handlers or user data of its own and relies on those of its parent. Nested TESTCASES
 * elements keep a stack of base directories against which test paths resolve. Any recorded problem
 * makes the whole read fail, and the caller's list is then left unchanged.
 */
#include "catalog.h"

#include <ostrel.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "files.h"

namespace fs = std::filesystem;

namespace {

// The catalog puts Bjoern Hoehrmann's tests under this base, but their files
// are in the corrected directory.
constexpr std::string_view misnamedBase = "eduni/namespaces/misc/";
constexpr std::string_view correctedBase = "eduni/misc/";

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserHandle = std::unique_ptr<XML_ParserStruct, ParserFree>;

// State shared by the handlers of the main parser and its entity parsers, so open bases and the
// group carry over into sub-catalogs.
struct CatalogReader {
  std::string suiteDir;            // directory of the catalog, ending in '/'
  std::vector<std::string> bases;  // base in force in each open TESTCASES
  std::string group;
  std::vector<CatalogTest> tests;
  std::string error;  // the first problem met; later ones follow from it

  void fail(std::string why) {
    // A failed sub-catalog also makes the parse around it fail; keeping the first message
    // preserves the real cause.
    if (error.empty()) {
      error = std::move(why);
    }
  }
  const std::string& currentBase() const { return bases.empty() ? suiteDir : bases.back(); }
};

// Resolves a relative reference (the catalog uses no other kind) against a
// base path: a file, or a directory when it ends in '/'.
std::string resolve(std::string_view base, std::string_view reference) {
  if (!reference.empty() && reference.front() == '/') {
    return fs::path(reference).lexically_normal().string();
  }
  // Drops the file name after the last slash: base /s/cat.xml with reference x/1.xml gives
  // /s/x/1.xml. Without a slash, rfind gives npos, the addition wraps to 0 and the reference
  // stands alone.
  std::string joined(base.substr(0, base.rfind('/') + 1));
  joined += reference;
  return fs::path(joined).lexically_normal().string();
}

// atts holds name and value pointers in turn, ended by a null. The view points into the parser's
// memory, so callers copy what must outlive the handler. A missing attribute and an empty one look
// the same.
std::string_view attribute(const XML_Char** atts, std::string_view name) {
  for (; atts[0] != nullptr; atts += 2) {
    if (name == atts[0]) {
      return atts[1];
    }
  }
  return {};
}

void startTestCases(CatalogReader& reader, const XML_Char** atts) {
  std::string_view xmlBase = attribute(atts, "xml:base");
  if (xmlBase == misnamedBase) {
    xmlBase = correctedBase;
  }
  std::string base =
      xmlBase.empty() ? reader.currentBase() : resolve(reader.currentBase(), xmlBase);
  // Only an outermost TESTCASES sets the group, and nested ones keep it. With suiteDir /s/ and
  // base /s/ibm/, the relative path ibm/ loses its slash and gives ibm; a base equal to suiteDir
  // gives a dot, stored as an empty group.
  if (reader.bases.empty()) {
    std::string group = fs::path(base).lexically_relative(reader.suiteDir).string();
    while (!group.empty() && group.back() == '/') {
      group.pop_back();
    }
    reader.group = group == "." ? "" : group;
  }
  // Pushed even when the base is merely inherited, because endElement pops one entry for each
  // TESTCASES.
  reader.bases.push_back(std::move(base));
}

void addTest(CatalogReader& reader, const XML_Char** atts) {
  CatalogTest test;
  test.id = attribute(atts, "ID");
  test.type = attribute(atts, "TYPE");
  test.version = attribute(atts, "VERSION");
  test.edition = attribute(atts, "EDITION");
  test.recommendation = attribute(atts, "RECOMMENDATION");
  std::string_view uri = attribute(atts, "URI");
  std::string_view output = attribute(atts, "OUTPUT");
  if (test.id.empty() || test.type.empty() || uri.empty()) {
    // The faulty element may have no ID, so the message names the last test accepted before it.
    reader.fail("a TEST element after " +
                (reader.tests.empty() ? std::string("the start") : reader.tests.back().id) +
                " lacks its ID, TYPE or URI");
    return;
  }
  test.inputPath = resolve(reader.currentBase(), uri);
  if (!output.empty()) {
    test.outputPath = resolve(reader.currentBase(), output);
  }
  test.group = reader.group.empty() ? "(no base)" : reader.group;
  reader.tests.push_back(std::move(test));
}

// Handlers run inside the parser's C frames, which no exception may cross:
// noexcept turns a failed allocation into an immediate stop of the runner.
void startElement(void* userData, const XML_Char* name, const XML_Char** atts) noexcept {
  auto& reader = *static_cast<CatalogReader*>(userData);
  if (std::strcmp(name, "TESTCASES") == 0) {
    startTestCases(reader, atts);
  } else if (std::strcmp(name, "TEST") == 0) {
    addTest(reader, atts);
  }
}

void endElement(void* userData, const XML_Char* name) noexcept {
  auto& reader = *static_cast<CatalogReader*>(userData);
  if (std::strcmp(name, "TESTCASES") == 0 && !reader.bases.empty()) {
    reader.bases.pop_back();
  }
}

bool parseWhole(XML_Parser parser, const std::string& text, const std::string& path,
                CatalogReader& reader) {
  // XML_Parse takes its length as an int, so a larger size must be refused before the cast.
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    reader.fail(path + ": too large for a catalog");
    return false;
  }
  if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK) {
    return true;
  }
  reader.fail(path + ":" + std::to_string(XML_GetCurrentLineNumber(parser)) + ":" +
              std::to_string(XML_GetCurrentColumnNumber(parser)) + ": " +
              XML_ErrorString(XML_GetErrorCode(parser)));
  return false;
}

// The sub-catalogs are external parsed entities of the catalog.
int externalEntity(XML_Parser parser, const XML_Char* context, const XML_Char* base,
                   const XML_Char* systemId, const XML_Char* /*publicId*/) noexcept {
  auto& reader = *static_cast<CatalogReader*>(XML_GetUserData(parser));
  // Each parser's base is the path of its own file, so a reference inside a sub-catalog resolves
  // against that sub-catalog's directory.
  const std::string path = resolve(base != nullptr ? base : reader.suiteDir, systemId);
  std::string text;
  if (!readFile(path, text)) {
    reader.fail(path + ": cannot be read");
    return 0;
  }
  ParserHandle entityParser(XML_ExternalEntityParserCreate(parser, context, nullptr));
  if (!entityParser || XML_SetBase(entityParser.get(), path.c_str()) != XML_STATUS_OK) {
    reader.fail(path + ": out of memory");
    return 0;
  }
  // Returning 0 tells the parent parser that the entity failed, which stops its parse as well.
  return parseWhole(entityParser.get(), text, path, reader) ? 1 : 0;
}

}  // namespace

bool readCatalog(const std::string& catalogPath, std::vector<CatalogTest>& tests,
                 std::string& error) {
  const std::string path = fs::absolute(catalogPath).lexically_normal().string();
  // Declared before the parser, and so destroyed after it, since the parser keeps a pointer to it.
  CatalogReader reader;
  reader.suiteDir = path.substr(0, path.rfind('/') + 1);

  std::string text;
  if (!readFile(path, text)) {
    error = path + ": cannot be read";
    return false;
  }
  ParserHandle parser(XML_ParserCreate(nullptr));
  if (!parser || XML_SetBase(parser.get(), path.c_str()) != XML_STATUS_OK) {
    error = "out of memory";
    return false;
  }
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), startElement, endElement);
  XML_SetExternalEntityRefHandler(parser.get(), externalEntity);
  // The result can be ignored: parseWhole records its failures in reader.error, which also catches
  // a bad TEST element in a catalog that parses without error.
  parseWhole(parser.get(), text, path, reader);
  if (!reader.error.empty()) {
    error = std::move(reader.error);
    return false;
  }
  tests = std::move(reader.tests);
  return true;
}
