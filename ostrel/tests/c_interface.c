/* The header is usable from C: this program is built as C99 with pedantic
 * warnings as errors, and checks a parse through the C interface. */
#include <stdio.h>
#include <string.h>

#include "ostrel.h"

static int elements;

static void countStart(void* userData, const XML_Char* name, const XML_Char** atts) {
  (void)userData;
  (void)name;
  (void)atts;
  ++elements;
}

int main(void) {
  static const char doc[] = "<a x='1'><b/><c>text</c></a>";
  XML_Parser parser = XML_ParserCreate(NULL);
  enum XML_Status status;
  if (!parser) return 1;
  XML_SetElementHandler(parser, countStart, NULL);
  status = XML_Parse(parser, doc, (int)strlen(doc), 1);
  XML_ParserFree(parser);
  if (status != XML_STATUS_OK || elements != 3) {
    fprintf(stderr, "status %d, %d elements\n", (int)status, elements);
    return 1;
  }
  return 0;
}
