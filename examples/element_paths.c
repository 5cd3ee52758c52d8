/* Prints the path of every element, one a line: /catalog, /catalog/book, ...
 * With -n, names in a namespace are printed as {URI}local.
 *   usage: element_paths [-n] FILE */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ostrel.h"

/* The separator the parser puts between a namespace URI and a local name. */
#define NAMESPACE_SEPARATOR '\x01'

/* The current path, grown as needed; ends[] holds its length before each open
 * element, so that an end tag cuts the path back. */
struct Path {
  char* text;
  size_t length;
  size_t capacity;
  size_t* ends;
  size_t depth;
  size_t maxDepth;
  int failed;
};

static int reserve(void** block, size_t* capacity, size_t needed, size_t itemSize) {
  size_t grown = *capacity ? *capacity : 64;
  void* moved;
  if (needed <= *capacity) return 1;
  while (grown < needed) grown *= 2;
  moved = realloc(*block, grown * itemSize);
  if (!moved) return 0;
  *block = moved;
  *capacity = grown;
  return 1;
}

static void append(struct Path* path, const char* s, size_t n) {
  if (!reserve((void**)&path->text, &path->capacity, path->length + n + 1, 1)) {
    path->failed = 1;
    return;
  }
  memcpy(path->text + path->length, s, n);
  path->length += n;
  path->text[path->length] = '\0';
}

static void startElement(void* userData, const XML_Char* name, const XML_Char** atts) {
  struct Path* path = userData;
  const char* separator = strchr(name, NAMESPACE_SEPARATOR);
  (void)atts;
  if (path->failed) return;
  if (!reserve((void**)&path->ends, &path->maxDepth, path->depth + 1, sizeof(size_t))) {
    path->failed = 1;
    return;
  }
  path->ends[path->depth++] = path->length;
  append(path, "/", 1);
  if (separator) {
    append(path, "{", 1);
    append(path, name, (size_t)(separator - name));
    append(path, "}", 1);
    name = separator + 1;
  }
  append(path, name, strlen(name));
  if (!path->failed) puts(path->text);
}

static void endElement(void* userData, const XML_Char* name) {
  struct Path* path = userData;
  (void)name;
  if (path->failed) return;
  path->length = path->ends[--path->depth];
}

int main(int argc, char** argv) {
  int useNamespaces = argc > 1 && strcmp(argv[1], "-n") == 0;
  const char* name = argc > 1 + useNamespaces ? argv[1 + useNamespaces] : NULL;
  struct Path path = {NULL, 0, 0, NULL, 0, 0, 0};
  char chunk[8192];
  size_t length;
  int ok = 1;
  FILE* file;
  XML_Parser parser;
  if (!name) {
    fputs("usage: element_paths [-n] FILE\n", stderr);
    return 2;
  }
  file = fopen(name, "rb");
  if (!file) {
    perror(name);
    return 1;
  }
  parser = useNamespaces ? XML_ParserCreateNS(NULL, NAMESPACE_SEPARATOR) : XML_ParserCreate(NULL);
  if (!parser) {
    fputs("element_paths: out of memory\n", stderr);
    fclose(file);
    return 1;
  }
  XML_SetUserData(parser, &path);
  XML_SetElementHandler(parser, startElement, endElement);
  /* XML_Parse takes the input in pieces of any size; the last call says so. */
  do {
    length = fread(chunk, 1, sizeof chunk, file);
    if (XML_Parse(parser, chunk, (int)length, length < sizeof chunk) == XML_STATUS_ERROR) {
      fprintf(stderr, "%s:%lu:%lu: %s\n", name, XML_GetCurrentLineNumber(parser),
              XML_GetCurrentColumnNumber(parser), XML_ErrorString(XML_GetErrorCode(parser)));
      ok = 0;
      break;
    }
  } while (length == sizeof chunk);
  if (ferror(file)) {
    perror(name);
    ok = 0;
  }
  if (path.failed) {
    fputs("element_paths: out of memory\n", stderr);
    ok = 0;
  }
  XML_ParserFree(parser);
  fclose(file);
  free(path.text);
  free(path.ends);
  return ok ? 0 : 1;
}
