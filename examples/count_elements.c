/* Counts the elements of a document, read in chunks straight into the parser's
 * own buffer: memory stays small however large the document is.
 *   usage: count_elements [FILE]     (standard input when no file is named) */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "ostrel.h"

enum { CHUNK_SIZE = 8192 };

static void countElement(void* userData, const XML_Char* name, const XML_Char** atts) {
  unsigned long* count = userData;
  (void)name;
  (void)atts;
  ++*count;
}

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "STDIN";
  int fd = argc > 1 ? open(argv[1], O_RDONLY) : 0;
  unsigned long count = 0;
  int ok = 1;
  XML_Parser parser;
  if (fd < 0) {
    perror(name);
    return 1;
  }
  parser = XML_ParserCreate(NULL);
  if (!parser) {
    fputs("count_elements: out of memory\n", stderr);
    return 1;
  }
  XML_SetUserData(parser, &count);
  XML_SetElementHandler(parser, countElement, NULL);
  for (;;) {
    /* The buffer belongs to the parser and is valid until the next parse call. */
    void* buffer = XML_GetBuffer(parser, CHUNK_SIZE);
    ssize_t length;
    if (!buffer) {
      fputs("count_elements: out of memory\n", stderr);
      ok = 0;
      break;
    }
    length = read(fd, buffer, CHUNK_SIZE);
    if (length < 0) {
      perror(name);
      ok = 0;
      break;
    }
    /* The last call, with no bytes, tells the parser that the input is complete. */
    if (XML_ParseBuffer(parser, (int)length, length == 0) == XML_STATUS_ERROR) {
      printf("%s:%lu:%lu: %s\n", name, XML_GetCurrentLineNumber(parser),
             XML_GetCurrentColumnNumber(parser), XML_ErrorString(XML_GetErrorCode(parser)));
      ok = 0;
      break;
    }
    if (length == 0) break;
  }
  if (ok) printf("%lu elements\n", count);
  XML_ParserFree(parser);
  if (fd != 0) close(fd);
  return ok ? 0 : 1;
}
