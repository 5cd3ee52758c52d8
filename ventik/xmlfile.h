#ifndef VENTIK_XMLFILE_H
#define VENTIK_XMLFILE_H

#include <cstddef>

#include "ostrel.h"

/* Bits of the flags argument of XML_ProcessFile; other bits are ignored. */
/* Map the document whole instead of reading it in chunks; needs a name. */
constexpr unsigned PROCESS_MAP_FILE = 1;
/* Install a handler that reads external entities from files. */
constexpr unsigned PROCESS_EXTERNAL_ENTITIES = 2;

/* A report line shorter than this reaches standard output in one write when
 * the stream's buffer is at least this large (see the driver's setvbuf). */
constexpr size_t REPORT_LINE_SIZE = 8192;

/* Sets the parser's base to filename and feeds the document into the parser;
 * filename NULL reads standard input (then PROCESS_MAP_FILE must be clear).
 * Every failure is reported where it happens. 1 when the document was read
 * and parsed without error, else 0. Ends the process with status 1 when the
 * base cannot be stored. */
int XML_ProcessFile(XML_Parser parser, const XML_Char* filename, unsigned flags);

#endif
