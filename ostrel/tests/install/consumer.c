/* A program built against an installed ostrel: parses a small document and
 * prints what it found, with the library's version. */
#include <ostrel.h>
#include <stdio.h>
#include <string.h>

static void countElement(void* userData, const XML_Char* name, const XML_Char** atts) {
  (void)name;
  (void)atts;
  ++*(int*)userData;
}

int main(void) {
  static const char document[] = "<list><item/><item/></list>";
  int elements = 0;
  XML_Parser parser = XML_ParserCreate(NULL);
  enum XML_Status status;
  if (!parser) return 1;
  XML_SetUserData(parser, &elements);
  XML_SetElementHandler(parser, countElement, NULL);
  status = XML_Parse(parser, document, (int)strlen(document), 1);
  XML_ParserFree(parser);
  if (status != XML_STATUS_OK) return 1;
  printf("%s, header %d: %d elements\n", XML_OstrelVersion(), OSTREL_VERSION_NUMBER, elements);
  return 0;
}
