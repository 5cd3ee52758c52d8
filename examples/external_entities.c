/* Prints the text of a document with its external entities and external DTD
 * subset loaded from files. A system identifier is a path relative to the file
 * that declared it, so every entity parser gets its own file's name as base.
 *   usage: external_entities FILE */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ostrel.h"

static int parseFile(XML_Parser parser, const char* name);

static void printText(void* userData, const XML_Char* s, int len) {
  (void)userData;
  fwrite(s, 1, (size_t)len, stdout);
}

/* systemId relative to the directory of base, in a block the caller frees;
 * NULL when memory runs out. */
static char* resolve(const XML_Char* base, const XML_Char* systemId) {
  const char* slash = base ? strrchr(base, '/') : NULL;
  size_t directoryLength = (systemId[0] != '/' && slash) ? (size_t)(slash - base + 1) : 0;
  char* path = malloc(directoryLength + strlen(systemId) + 1);
  if (!path) return NULL;
  if (directoryLength > 0) memcpy(path, base, directoryLength);
  strcpy(path + directoryLength, systemId);
  return path;
}

/* Called inside XML_Parse when the parser meets an external entity; context
 * is NULL for the external DTD subset. Returning 0 fails the document. */
static int loadEntity(XML_Parser parser, const XML_Char* context, const XML_Char* base,
                      const XML_Char* systemId, const XML_Char* publicId) {
  char* path = resolve(base, systemId);
  XML_Parser entityParser;
  int ok;
  (void)publicId;
  if (!path) return 0;
  /* The entity parser shares the document's handlers and declarations. */
  entityParser = XML_ExternalEntityParserCreate(parser, context, NULL);
  ok = entityParser && parseFile(entityParser, path);
  if (entityParser) XML_ParserFree(entityParser);
  free(path);
  return ok;
}

/* Parses the file name with parser, the name becoming its base; 1 on success. */
static int parseFile(XML_Parser parser, const char* name) {
  char chunk[8192];
  size_t length;
  int ok = 1;
  FILE* file = fopen(name, "rb");
  if (!file) {
    perror(name);
    return 0;
  }
  if (XML_SetBase(parser, name) == XML_STATUS_ERROR) {
    fputs("external_entities: out of memory\n", stderr);
    ok = 0;
  }
  while (ok) {
    length = fread(chunk, 1, sizeof chunk, file);
    if (XML_Parse(parser, chunk, (int)length, length < sizeof chunk) == XML_STATUS_ERROR) {
      /* A failed entity fails its document too: report only the innermost. */
      if (XML_GetErrorCode(parser) != XML_ERROR_EXTERNAL_ENTITY_HANDLING)
        fprintf(stderr, "%s:%lu:%lu: %s\n", name, XML_GetCurrentLineNumber(parser),
                XML_GetCurrentColumnNumber(parser), XML_ErrorString(XML_GetErrorCode(parser)));
      ok = 0;
    }
    if (length < sizeof chunk) break;
  }
  if (ferror(file)) {
    perror(name);
    ok = 0;
  }
  fclose(file);
  return ok;
}

int main(int argc, char** argv) {
  XML_Parser parser;
  int ok;
  if (argc != 2) {
    fputs("usage: external_entities FILE\n", stderr);
    return 2;
  }
  parser = XML_ParserCreate(NULL);
  if (!parser) {
    fputs("external_entities: out of memory\n", stderr);
    return 1;
  }
  XML_SetCharacterDataHandler(parser, printText);
  XML_SetExternalEntityRefHandler(parser, loadEntity);
  /* Read the external DTD subset and external parameter entities too. */
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_ALWAYS);
  ok = parseFile(parser, argv[1]);
  XML_ParserFree(parser);
  return ok ? 0 : 1;
}
