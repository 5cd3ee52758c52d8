// External entities are read in the encoding that their own text declaration
// or byte order mark names, whatever the encoding of the document that
// refers to them. Each entity is fed in one call and a byte per call.
#include <map>
#include <string>
#include <string_view>

#include "harness.h"

namespace {

using namespace std::string_literals;
using ostrel_test::ParserPtr;

struct EntityRun {
  std::map<std::string, std::string> entities;  // system identifier -> bytes
  bool bytePerCall = false;
  std::string log;
};

EntityRun& runOf(XML_Parser parser) { return *static_cast<EntityRun*>(XML_GetUserData(parser)); }

void onStart(void* arg, const XML_Char* name, const XML_Char** atts) {
  std::string& log = runOf(static_cast<XML_Parser>(arg)).log;
  log += "<"s + name;
  for (; *atts; atts += 2) log += " "s + atts[0] + "='" + atts[1] + "'";
  log += ">";
}

void onText(void* arg, const XML_Char* s, int len) {
  runOf(static_cast<XML_Parser>(arg)).log.append(s, static_cast<size_t>(len));
}

// Declarations with the position the handler sees: {name#byteIndex+byteCount}.
void onEntityDecl(void* arg, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                  const XML_Char*, const XML_Char*, const XML_Char*) {
  const auto parser = static_cast<XML_Parser>(arg);
  runOf(parser).log += "{"s + name + "#" + std::to_string(XML_GetCurrentByteIndex(parser)) + "+" +
                       std::to_string(XML_GetCurrentByteCount(parser)) + "}";
}

XML_Status feed(XML_Parser parser, std::string_view text, bool bytePerCall) {
  if (!bytePerCall) return XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (XML_Parse(parser, text.data() + i, 1, 0) != XML_STATUS_OK) return XML_STATUS_ERROR;
  }
  return XML_Parse(parser, nullptr, 0, 1);
}

int onExternalEntity(XML_Parser parser, const XML_Char* context, const XML_Char*,
                     const XML_Char* systemId, const XML_Char*) {
  EntityRun& run = runOf(parser);
  const auto it = run.entities.find(systemId);
  if (it == run.entities.end()) return 0;
  XML_Parser entityParser = XML_ExternalEntityParserCreate(parser, context, nullptr);
  if (!entityParser) return 0;
  const bool ok = feed(entityParser, it->second, run.bytePerCall) == XML_STATUS_OK;
  if (!ok) {
    run.log += "["s + systemId + ": " + ostrel_test::errorName(XML_GetErrorCode(entityParser)) +
               " at " + std::to_string(XML_GetCurrentLineNumber(entityParser)) + ":" +
               std::to_string(XML_GetCurrentColumnNumber(entityParser)) + " byte " +
               std::to_string(XML_GetCurrentByteIndex(entityParser)) + "]";
  }
  XML_ParserFree(entityParser);
  return ok ? 1 : 0;
}

// The log of doc's elements and text, with its external entities read; the
// same whether the entities are fed in one call or a byte per call.
std::string parseWithEntities(std::string_view doc,
                              const std::map<std::string, std::string>& entities,
                              bool logDeclarations = false) {
  std::string logs[2];
  for (const bool bytePerCall : {false, true}) {
    EntityRun run{entities, bytePerCall, ""};
    const ParserPtr parser(XML_ParserCreate(nullptr));
    XML_Parser p = parser.get();
    XML_SetUserData(p, &run);
    XML_UseParserAsHandlerArg(p);
    XML_SetElementHandler(p, onStart, nullptr);
    XML_SetCharacterDataHandler(p, onText);
    if (logDeclarations) XML_SetEntityDeclHandler(p, onEntityDecl);
    XML_SetExternalEntityRefHandler(p, onExternalEntity);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_ALWAYS);
    if (feed(p, doc, bytePerCall) != XML_STATUS_OK) {
      run.log += "[document: "s + ostrel_test::errorName(XML_GetErrorCode(p)) + "]";
    }
    logs[bytePerCall] = run.log;
  }
  EXPECT_EQ(logs[1], logs[0]) << "entities fed a byte per call";
  return logs[0];
}

std::string textDecl(std::string_view encoding) {
  return "<?xml version='1.0' encoding='"s + std::string(encoding) + "'?>";
}

TEST(EntityEncodings, ParsedEntityReadsItsOwnDeclaredEncoding) {
  const std::string doc = "<!DOCTYPE r [<!ENTITY e SYSTEM 't.ent'>]><r>&e;</r>";
  EXPECT_EQ(parseWithEntities(doc, {{"t.ent", textDecl("ISO-8859-1") + "\xE9<x a='\xE8'/>"}}),
            "<r>\u00E9<x a='\u00E8'>");
  EXPECT_EQ(parseWithEntities(doc, {{"t.ent", textDecl("ISO-8859-1") + "\n\xE9<x>\x01</x>"}}),
            "<r>\n\u00E9<x>[t.ent: XML_ERROR_INVALID_CHAR at 2:5 byte 48][document: "
            "XML_ERROR_EXTERNAL_ENTITY_HANDLING]");
}

// An EBCDIC entity's text declaration is read in the code page it names:
// <?xml encoding="IBM1026"?><x>ğ</x> in IBM1026, whose quotation mark is
// 0xFC, a letter in the base page.
TEST(EntityEncodings, EbcdicEntityReadsItsDeclarationInTheCodePageItNames) {
  const std::string doc = "<!DOCTYPE r [<!ENTITY e SYSTEM 't.ent'>]><r>&e;</r>";
  const std::string entity =
      "\x4C\x6F\xA7\x94\x93\x40\x85\x95\x83\x96\x84\x89\x95\x87\x7E\xFC\xC9\xC2\xD4\xF1"
      "\xF0\xF2\xF6\xFC\x6F\x6E\x4C\xA7\x6E\xD0\x4C\x61\xA7\x6E";
  EXPECT_EQ(parseWithEntities(doc, {{"t.ent", entity}}), "<r><x>ğ");
}

// The document in UTF-16LE with a byte order mark, for ASCII text.
std::string utf16le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (const char c : ascii) out += std::string{c, '\0'};
  return out;
}

TEST(EntityEncodings, EveryExternalEntityReadsItsOwnEncoding) {
  const struct {
    const char* encoding;
    std::string word;  // in the encoding
    const char* utf8;
  } cases[] = {
      {"ISO-8859-1", "caf\xE9", "café"},
      {"windows-1252", "\x80uro \x93q\x94", "€uro “q”"},
      {"Shift_JIS", "\x93\xFA\x96\x7B\xB6", "日本ｶ"},
      {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
  };
  const std::string doc =
      "<!DOCTYPE r SYSTEM 'd.dtd' [<!ENTITY e SYSTEM 'e.ent'><!ENTITY % p SYSTEM 'p.ent'>%p;]>"
      "<r a='&w;'>&e;&w;</r>";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    const std::map<std::string, std::string> entities = {
        {"e.ent", textDecl(c.encoding) + "<x b='" + c.word + "'>" + c.word + "</x>"},
        {"p.ent", textDecl(c.encoding) + "<!ENTITY w '" + c.word + "'>"},
        {"d.dtd", textDecl(c.encoding) + "<!ATTLIST x c CDATA '" + c.word + "'>"},
    };
    const std::string u = c.utf8;
    const std::string expected = "<r a='" + u + "'><x b='" + u + "' c='" + u + "'>" + u + u;
    EXPECT_EQ(parseWithEntities(doc, entities), expected) << "UTF-8 document";
    EXPECT_EQ(parseWithEntities(utf16le(doc), entities), expected) << "UTF-16 document";
  }
}

// A sequence that gives a letter and a combining mark, at the very end of
// an entity, where nothing follows that would make the converter hand over
// the mark it held back.
TEST(EntityEncodings, EntityEndingInASequenceOfTwoCharactersKeepsBoth) {
  const struct {
    const char* encoding;
    std::string pair;
    const char* utf8;
  } cases[] = {
      {"Big5-HKSCS", "\x88\x62", "\u00CA\u0304"},
      {"EUC-JISX0213", "\xA4\xF7", "\u304B\u309A"},
      {"Shift_JISX0213", "\x82\xF5", "\u304B\u309A"},
  };
  const std::string doc = "<!DOCTYPE r [<!ENTITY e SYSTEM 'e.ent'>]><r>&e;|&e;</r>";
  for (const auto& c : cases) {
    const std::string entity = textDecl(c.encoding) + "x" + c.pair;
    EXPECT_EQ(parseWithEntities(doc, {{"e.ent", entity}}), "<r>x"s + c.utf8 + "|x" + c.utf8)
        << c.encoding;
  }
}

// {name#byteIndex+byteCount} of each declaration, in the document's own bytes: a
// declaration from an external parameter entity is placed at its reference.
TEST(EntityEncodings, DeclarationsInAMultiByteDocumentHaveItsBytePositions) {
  // The XML declaration takes 42 bytes, 日 two.
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>"
      "<!DOCTYPE r [<!ENTITY % p SYSTEM 'p.ent'>%p;<!ENTITY b '\x93\xFA'>]>"
      "<r>&a;&b;</r>";
  const std::map<std::string, std::string> entities = {
      {"p.ent", "<?xml encoding='Shift_JIS'?><!ENTITY a '\x93\xFA'>"}};
  EXPECT_EQ(parseWithEntities(doc, entities, true), "{p#55+28}{a#83+0}{b#86+16}<r>日日");
}

}  // namespace
