/* Fault injection for the program tests. This file is linked into a variant of
 * ventik with -Wl,--wrap=FUNCTION for each function below, so the calls made
 * by ventik's own code arrive here. VENTIK_FAULT=FUNCTION:N makes the N-th
 * such call of FUNCTION (counting from 1) fail as it does when memory runs
 * out; every other call goes through to the real function. XML_Parse, which
 * ventik calls on the bytes of a mapped file, does not fail: before the call
 * the file named by the parser's base shrinks to about half the length given,
 * as when another process truncates it. */

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ostrel.h"

namespace {

/* Counts a call of function and tells whether VENTIK_FAULT asks it to fail. */
bool injectFault(const char* function, int& calls) {
  ++calls;
  const char* fault = getenv("VENTIK_FAULT");
  if (!fault) return false;
  size_t length = strlen(function);
  return strncmp(fault, function, length) == 0 && fault[length] == ':' &&
         atoi(fault + length + 1) == calls;
}

}  // namespace

extern "C" {

void* __real_malloc(size_t size);
XML_Parser __real_XML_ParserCreate(const XML_Char* encoding);
XML_Parser __real_XML_ParserCreateNS(const XML_Char* encoding, XML_Char namespaceSeparator);
XML_Parser __real_XML_ExternalEntityParserCreate(XML_Parser parser, const XML_Char* context,
                                                 const XML_Char* encoding);
enum XML_Status __real_XML_Parse(XML_Parser parser, const char* s, int len, int isFinal);
void* __real_XML_GetBuffer(XML_Parser parser, int len);
enum XML_Status __real_XML_SetBase(XML_Parser parser, const XML_Char* base);

void* __wrap_malloc(size_t size) {
  static int calls;
  return injectFault("malloc", calls) ? nullptr : __real_malloc(size);
}

XML_Parser __wrap_XML_ParserCreate(const XML_Char* encoding) {
  static int calls;
  return injectFault("XML_ParserCreate", calls) ? nullptr : __real_XML_ParserCreate(encoding);
}

XML_Parser __wrap_XML_ParserCreateNS(const XML_Char* encoding, XML_Char namespaceSeparator) {
  static int calls;
  return injectFault("XML_ParserCreateNS", calls)
             ? nullptr
             : __real_XML_ParserCreateNS(encoding, namespaceSeparator);
}

XML_Parser __wrap_XML_ExternalEntityParserCreate(XML_Parser parser, const XML_Char* context,
                                                 const XML_Char* encoding) {
  static int calls;
  return injectFault("XML_ExternalEntityParserCreate", calls)
             ? nullptr
             : __real_XML_ExternalEntityParserCreate(parser, context, encoding);
}

enum XML_Status __wrap_XML_Parse(XML_Parser parser, const char* s, int len, int isFinal) {
  static int calls;
  /* Cut at a page boundary, the file loses whole pages, which fault when read,
   * rather than ending in a page that reads as zeros past its end. */
  long page = sysconf(_SC_PAGESIZE);
  if (injectFault("XML_Parse", calls) && truncate(XML_GetBase(parser), len / 2 / page * page) != 0)
    perror("truncate");
  return __real_XML_Parse(parser, s, len, isFinal);
}

void* __wrap_XML_GetBuffer(XML_Parser parser, int len) {
  static int calls;
  return injectFault("XML_GetBuffer", calls) ? nullptr : __real_XML_GetBuffer(parser, len);
}

enum XML_Status __wrap_XML_SetBase(XML_Parser parser, const XML_Char* base) {
  static int calls;
  return injectFault("XML_SetBase", calls) ? XML_STATUS_ERROR : __real_XML_SetBase(parser, base);
}

}  // extern "C"
