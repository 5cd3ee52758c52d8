/* ventik: checks XML documents for well-formedness and writes, on request, one
 * derived file per document: normalized, namespace-qualified, meta or copy
 * output. */

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codepage.h"
#include "ostrel.h"
#include "xmlfile.h"

namespace {

/* Separates namespace URI and local name in the names of a namespace-aware
 * parser. */
constexpr XML_Char NAMESPACE_SEPARATOR = '\001';

constexpr size_t OUTPUT_BUFFER_SIZE = 16384;

/* ---- Normalized output: the handler argument is the output stream. ---- */

void characterData(void* userData, const XML_Char* s, int len) {
  FILE* fp = static_cast<FILE*>(userData);
  for (; len > 0; --len, ++s) {
    switch (*s) {
      case '&':
        fputs("&amp;", fp);
        break;
      case '<':
        fputs("&lt;", fp);
        break;
      case '>':
        fputs("&gt;", fp);
        break;
      case '"':
        fputs("&quot;", fp);
        break;
      case '\t':
      case '\n':
      case '\r':
        fprintf(fp, "&#%d;", *s);
        break;
      default:
        putc(*s, fp);
        break;
    }
  }
}

/* Writes ="s", escaped, with s cut at its first NAMESPACE_SEPARATOR: for an
 * expanded name that is its namespace URI. */
void attributeValue(FILE* fp, const XML_Char* s) {
  static const XML_Char separator[] = {NAMESPACE_SEPARATOR, '\0'};
  fputs("=\"", fp);
  characterData(fp, s, static_cast<int>(strcspn(s, separator)));
  putc('"', fp);
}

/* Sorts the (name, value) pairs of atts in place when there are two or more. */
void sortAttributes(const XML_Char** atts, int (*compare)(const void*, const void*)) {
  size_t nEntries = 0;
  while (atts[nEntries]) ++nEntries;
  size_t nAtts = nEntries / 2;
  if (nAtts > 1) qsort(atts, nAtts, sizeof(XML_Char*) * 2, compare);
}

/* Orders attribute pairs by name. */
int attcmp(const void* att1, const void* att2) {
  const XML_Char* name1 = *static_cast<const XML_Char* const*>(att1);
  const XML_Char* name2 = *static_cast<const XML_Char* const*>(att2);
  return strcmp(name1, name2);
}

void startElement(void* userData, const XML_Char* name, const XML_Char** atts) {
  FILE* fp = static_cast<FILE*>(userData);
  putc('<', fp);
  fputs(name, fp);
  sortAttributes(atts, attcmp);
  for (const XML_Char** p = atts; *p; p += 2) {
    putc(' ', fp);
    fputs(p[0], fp);
    attributeValue(fp, p[1]);
  }
  putc('>', fp);
}

void endElement(void* userData, const XML_Char* name) {
  FILE* fp = static_cast<FILE*>(userData);
  fputs("</", fp);
  fputs(name, fp);
  putc('>', fp);
}

void processingInstruction(void* userData, const XML_Char* target, const XML_Char* data) {
  FILE* fp = static_cast<FILE*>(userData);
  fputs("<?", fp);
  fputs(target, fp);
  putc(' ', fp);
  fputs(data, fp);
  fputs("?>", fp);
}

/* ---- Namespace-qualified normalized output. ---- */

/* Orders attribute pairs: names in no namespace first, then by expanded name. */
int nsattcmp(const void* p1, const void* p2) {
  const XML_Char* att1 = *static_cast<const XML_Char* const*>(p1);
  const XML_Char* att2 = *static_cast<const XML_Char* const*>(p2);
  int sep1 = strchr(att1, NAMESPACE_SEPARATOR) != nullptr;
  int sep2 = strchr(att2, NAMESPACE_SEPARATOR) != nullptr;
  if (sep1 != sep2) return sep1 - sep2;
  return strcmp(att1, att2);
}

/* Every qualified name gets a prefix n1, n2, ... of its own, declared on this
 * very tag; the element, when qualified, always takes n1. */
void startElementNS(void* userData, const XML_Char* name, const XML_Char** atts) {
  FILE* fp = static_cast<FILE*>(userData);
  putc('<', fp);
  const XML_Char* sep = strrchr(name, NAMESPACE_SEPARATOR);
  int nsi;
  if (sep) {
    fputs("n1:", fp);
    fputs(sep + 1, fp);
    fputs(" xmlns:n1", fp);
    attributeValue(fp, name);
    nsi = 2;
  } else {
    fputs(name, fp);
    nsi = 1;
  }
  sortAttributes(atts, nsattcmp);
  for (const XML_Char** p = atts; *p; p += 2) {
    const XML_Char* attSep = strrchr(p[0], NAMESPACE_SEPARATOR);
    putc(' ', fp);
    if (attSep) {
      fprintf(fp, "n%d:", nsi);
      fputs(attSep + 1, fp);
    } else {
      fputs(p[0], fp);
    }
    attributeValue(fp, p[1]);
    if (attSep) {
      fprintf(fp, " xmlns:n%d", nsi);
      ++nsi;
      attributeValue(fp, p[0]);
    }
  }
  putc('>', fp);
}

void endElementNS(void* userData, const XML_Char* name) {
  FILE* fp = static_cast<FILE*>(userData);
  fputs("</", fp);
  const XML_Char* sep = strrchr(name, NAMESPACE_SEPARATOR);
  if (sep) {
    fputs("n1:", fp);
    fputs(sep + 1, fp);
  } else {
    fputs(name, fp);
  }
  putc('>', fp);
}

/* ---- Meta output: the handler argument is the parser, whose user data is
 * the output stream. ---- */

FILE* outputStream(XML_Parser parser) { return static_cast<FILE*>(XML_GetUserData(parser)); }

/* A zero-terminated value, escaped. */
void metaEscaped(FILE* fp, const XML_Char* s) { characterData(fp, s, static_cast<int>(strlen(s))); }

void metaLocation(XML_Parser parser) {
  FILE* fp = outputStream(parser);
  const XML_Char* uri = XML_GetBase(parser);
  if (uri) fprintf(fp, " uri=\"%s\"", uri);
  XML_Index byte = XML_GetCurrentByteIndex(parser);
  int nbytes = XML_GetCurrentByteCount(parser);
  XML_Size line = XML_GetCurrentLineNumber(parser);
  XML_Size col = XML_GetCurrentColumnNumber(parser);
  fprintf(fp, " byte=\"%ld\" nbytes=\"%d\" \t\t\t line=\"%lu\" col=\"%lu\"", byte, nbytes, line,
          col);
}

void metaStartDocument(void* userData) {
  fputs("<document>\n", outputStream(static_cast<XML_Parser>(userData)));
}

void metaEndDocument(void* userData) {
  fputs("</document>\n", outputStream(static_cast<XML_Parser>(userData)));
}

void metaStartElement(void* userData, const XML_Char* name, const XML_Char** atts) {
  XML_Parser parser = static_cast<XML_Parser>(userData);
  FILE* fp = outputStream(parser);
  const XML_Char** specifiedAttsEnd = atts + XML_GetSpecifiedAttributeCount(parser);
  int idAttIndex = XML_GetIdAttributeIndex(parser);
  const XML_Char** idAttPtr = idAttIndex < 0 ? nullptr : atts + idAttIndex;
  fprintf(fp, "<starttag name=\"%s\"", name);
  metaLocation(parser);
  if (!atts[0]) {
    fputs("/>\n", fp);
    return;
  }
  fputs(">\n", fp);
  for (const XML_Char** p = atts; *p; p += 2) {
    fprintf(fp, "<attribute name=\"%s\" value=\"", p[0]);
    metaEscaped(fp, p[1]);
    /* A defaulted ID attribute is marked defaulted only. */
    if (p >= specifiedAttsEnd)
      fputs("\" defaulted=\"yes\"/>\n", fp);
    else if (p == idAttPtr)
      fputs("\" id=\"yes\"/>\n", fp);
    else
      fputs("\"/>\n", fp);
  }
  fputs("</starttag>\n", fp);
}

void metaEndElement(void* userData, const XML_Char* name) {
  XML_Parser parser = static_cast<XML_Parser>(userData);
  FILE* fp = outputStream(parser);
  fprintf(fp, "<endtag name=\"%s\"", name);
  metaLocation(parser);
  fputs("/>\n", fp);
}

void metaProcessingInstruction(void* userData, const XML_Char* target, const XML_Char* data) {
  XML_Parser parser = static_cast<XML_Parser>(userData);
  FILE* fp = outputStream(parser);
  fprintf(fp, "<pi target=\"%s\" data=\"", target);
  metaEscaped(fp, data);
  putc('"', fp);
  metaLocation(parser);
  fputs("/>\n", fp);
}

void metaComment(void* userData, const XML_Char* data) {
  XML_Parser parser = static_cast<XML_Parser>(userData);
  FILE* fp = outputStream(parser);
  fputs("<comment data=\"", fp);
  metaEscaped(fp, data);
  putc('"', fp);
  metaLocation(parser);
  fputs("/>\n", fp);
}

void metaStartCdataSection(void* userData) {
  XML_Parser parser = static_cast<XML_Parser>(userData);
  FILE* fp = outputStream(parser);
  fputs("<startcdata", fp);
  metaLocation(parser);
  fputs("/>\n", fp);
}

void metaEndCdataSection(void* userData) {
  XML_Parser parser = static_cast<XML_Parser>(userData);
  FILE* fp = outputStream(parser);
  fputs("<endcdata", fp);
  metaLocation(parser);
  fputs("/>\n", fp);
}

void metaCharacterData(void* userData, const XML_Char* s, int len) {
  XML_Parser parser = static_cast<XML_Parser>(userData);
  FILE* fp = outputStream(parser);
  fputs("<chars str=\"", fp);
  characterData(fp, s, len);
  putc('"', fp);
  metaLocation(parser);
  fputs("/>\n", fp);
}

void metaStartDoctypeDecl(void* userData, const XML_Char* doctypeName, const XML_Char*,
                          const XML_Char*, int) {
  XML_Parser parser = static_cast<XML_Parser>(userData);
  FILE* fp = outputStream(parser);
  fprintf(fp, "<startdoctype name=\"%s\"", doctypeName);
  metaLocation(parser);
  fputs("/>\n", fp);
}

void metaEndDoctypeDecl(void* userData) {
  XML_Parser parser = static_cast<XML_Parser>(userData);
  FILE* fp = outputStream(parser);
  fputs("<enddoctype", fp);
  metaLocation(parser);
  fputs("/>\n", fp);
}

void metaNotationDecl(void* userData, const XML_Char* notationName, const XML_Char*,
                      const XML_Char* systemId, const XML_Char* publicId) {
  XML_Parser parser = static_cast<XML_Parser>(userData);
  FILE* fp = outputStream(parser);
  fprintf(fp, "<notation name=\"%s\"", notationName);
  if (publicId) fprintf(fp, " public=\"%s\"", publicId);
  if (systemId) {
    fputs(" system=\"", fp);
    metaEscaped(fp, systemId);
    putc('"', fp);
  }
  metaLocation(parser);
  fputs("/>\n", fp);
}

/* Internal entities carry their value as content; external ones (parsed or
 * unparsed) their identifiers and notation as attributes. */
void metaEntityDecl(void* userData, const XML_Char* entityName, int, const XML_Char* value,
                    int value_length, const XML_Char*, const XML_Char* systemId,
                    const XML_Char* publicId, const XML_Char* notationName) {
  XML_Parser parser = static_cast<XML_Parser>(userData);
  FILE* fp = outputStream(parser);
  fprintf(fp, "<entity name=\"%s\"", entityName);
  if (value) {
    metaLocation(parser);
    putc('>', fp);
    characterData(fp, value, value_length);
    fputs("</entity>\n", fp);
    return;
  }
  if (publicId) fprintf(fp, " public=\"%s\"", publicId);
  fputs(" system=\"", fp);
  metaEscaped(fp, systemId);
  putc('"', fp);
  if (notationName) fprintf(fp, " notation=\"%s\"", notationName);
  metaLocation(parser);
  fputs("/>\n", fp);
}

void metaStartNamespaceDecl(void* userData, const XML_Char* prefix, const XML_Char* uri) {
  FILE* fp = outputStream(static_cast<XML_Parser>(userData));
  fputs("<startns", fp);
  if (prefix) fprintf(fp, " prefix=\"%s\"", prefix);
  if (uri) {
    fputs(" ns=\"", fp);
    metaEscaped(fp, uri);
    fputs("\"/>\n", fp);
  } else {
    fputs("/>\n", fp);
  }
}

void metaEndNamespaceDecl(void* userData, const XML_Char* prefix) {
  FILE* fp = outputStream(static_cast<XML_Parser>(userData));
  if (prefix)
    fprintf(fp, "<endns prefix=\"%s\"/>\n", prefix);
  else
    fputs("<endns/>\n", fp);
}

/* ---- Copy output: the default handler writes what the parser hands it; the
 * other handlers hand it their event's markup. ---- */

void markup(void* userData, const XML_Char* s, int len) {
  if (len > 0)
    fwrite(s, 1, static_cast<size_t>(len), outputStream(static_cast<XML_Parser>(userData)));
}

void defaultStartElement(void* userData, const XML_Char*, const XML_Char**) {
  XML_DefaultCurrent(static_cast<XML_Parser>(userData));
}

void defaultEndElement(void* userData, const XML_Char*) {
  XML_DefaultCurrent(static_cast<XML_Parser>(userData));
}

void defaultCharacterData(void* userData, const XML_Char*, int) {
  XML_DefaultCurrent(static_cast<XML_Parser>(userData));
}

void defaultProcessingInstruction(void* userData, const XML_Char*, const XML_Char*) {
  XML_DefaultCurrent(static_cast<XML_Parser>(userData));
}

/* ---- No-op handlers (-t). ---- */

void nopStartElement(void*, const XML_Char*, const XML_Char**) {}

void nopEndElement(void*, const XML_Char*) {}

void nopCharacterData(void*, const XML_Char*, int) {}

void nopProcessingInstruction(void*, const XML_Char*, const XML_Char*) {}

/* ---- Code-page encodings (-w). ---- */

int unknownEncodingConvert(void* data, const char* p) {
  return codepageConvert(*static_cast<int*>(data), p);
}

/* Accepts "windows-" in any case followed by a decimal code page number from 0
 * to 65535, when the code-page service knows that code page. */
int unknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  static const XML_Char prefixU[] = "WINDOWS-";
  static const XML_Char prefixL[] = "windows-";
  static const XML_Char digits[] = "0123456789";
  size_t i;
  for (i = 0; prefixU[i]; ++i) {
    if (name[i] != prefixU[i] && name[i] != prefixL[i]) return 0;
  }
  int cp = 0;
  for (; name[i]; ++i) {
    const XML_Char* digit = strchr(digits, name[i]);
    if (!digit) return 0;
    cp = cp * 10 + static_cast<int>(digit - digits);
    if (cp >= 0x10000) return 0;
  }
  if (!codepageMap(cp, info->map)) return 0;
  info->convert = unknownEncodingConvert;
  info->release = free;
  info->data = malloc(sizeof(int));
  if (!info->data) return 0;
  *static_cast<int*>(info->data) = cp;
  return 1;
}

/* ---- The driver. ---- */

[[noreturn]] void usage(const XML_Char* prog, int rc) {
  fprintf(stderr,
          "usage: %s [-n] [-p] [-r] [-s] [-w] [-x] [-d output-dir] [-e encoding] file ...\n", prog);
  exit(rc);
}

void showVersion(const XML_Char* prog) {
  const XML_Feature* features = XML_GetFeatureList();
  const XML_Char* lastSlash = strrchr(prog, '/');
  if (lastSlash) prog = lastSlash + 1;
  fprintf(stdout, "%s using %s\n", prog, XML_OstrelVersion());
  if (!features || features[0].feature == XML_FEATURE_END) return;
  for (const XML_Feature* feature = features; feature->feature != XML_FEATURE_END; ++feature) {
    fprintf(stdout, feature == features ? "%s" : ", %s", feature->name);
    if (feature->value) fprintf(stdout, "=%ld", feature->value);
  }
  putc('\n', stdout);
}

int notStandalone(void*) { return 0; }

/* Flushes fp and tells whether any write to it has failed; errno then says
 * why (EIO when the failed write left no reason behind). */
bool writeFailed(FILE* fp) {
  errno = 0;
  bool failed = fflush(fp) != 0 || ferror(fp);
  if (failed && errno == 0) errno = EIO;
  return failed;
}

/* The exit status of a run that would end with status: a report line lost on
 * standard output turns it into a failure of the run. */
int checkStandardOutput(int status) {
  /* A report line that could not be written has been reported already. */
  if (ferror(stdout)) return 1;
  if (writeFailed(stdout)) {
    perror("STDOUT");
    return 1;
  }
  return status;
}

/* Ends the run with status, releasing what the current document holds. */
[[noreturn]] void endRun(XML_Parser parser, XML_Char* outName, int status) {
  free(outName);
  if (parser) XML_ParserFree(parser);
  exit(status);
}

/* parser: the current document's, or NULL when it could not be created. */
[[noreturn]] void outOfMemory(XML_Parser parser) {
  fputs("ventik: out of memory\n", stderr);
  endRun(parser, nullptr, 1);
}

/* outputDir, "/" and the document's base name ("STDIN" for standard input);
 * NULL when memory runs out. */
XML_Char* makeOutName(const XML_Char* outputDir, const XML_Char* name) {
  const XML_Char* baseName = "STDIN";
  if (name) {
    const XML_Char* lastSlash = strrchr(name, '/');
    baseName = lastSlash ? lastSlash + 1 : name;
  }
  XML_Char* outName = static_cast<XML_Char*>(malloc(strlen(outputDir) + strlen(baseName) + 2));
  if (!outName) return nullptr;
  strcpy(outName, outputDir);
  strcat(outName, "/");
  strcat(outName, baseName);
  return outName;
}

/* Whether outName is the regular file that the document (NULL: standard
 * input) is read from, which opening the output would truncate. */
bool isDocumentItself(const XML_Char* outName, const XML_Char* name) {
  struct stat outStat;
  struct stat documentStat;
  if (stat(outName, &outStat) != 0 || !S_ISREG(outStat.st_mode)) return false;
  if ((name ? stat(name, &documentStat) : fstat(0, &documentStat)) != 0) return false;
  return outStat.st_dev == documentStat.st_dev && outStat.st_ino == documentStat.st_ino;
}

void installNormalizedOutput(XML_Parser parser, int useNamespaces) {
  if (useNamespaces)
    XML_SetElementHandler(parser, startElementNS, endElementNS);
  else
    XML_SetElementHandler(parser, startElement, endElement);
  XML_SetCharacterDataHandler(parser, characterData);
  XML_SetProcessingInstructionHandler(parser, processingInstruction);
}

void installMetaOutput(XML_Parser parser) {
  XML_UseParserAsHandlerArg(parser);
  XML_SetElementHandler(parser, metaStartElement, metaEndElement);
  XML_SetProcessingInstructionHandler(parser, metaProcessingInstruction);
  XML_SetCommentHandler(parser, metaComment);
  XML_SetCdataSectionHandler(parser, metaStartCdataSection, metaEndCdataSection);
  XML_SetCharacterDataHandler(parser, metaCharacterData);
  XML_SetDoctypeDeclHandler(parser, metaStartDoctypeDecl, metaEndDoctypeDecl);
  XML_SetEntityDeclHandler(parser, metaEntityDecl);
  XML_SetNotationDeclHandler(parser, metaNotationDecl);
  XML_SetNamespaceDeclHandler(parser, metaStartNamespaceDecl, metaEndNamespaceDecl);
}

void installCopyOutput(XML_Parser parser) {
  XML_UseParserAsHandlerArg(parser);
  XML_SetDefaultHandler(parser, markup);
  XML_SetElementHandler(parser, defaultStartElement, defaultEndElement);
  XML_SetCharacterDataHandler(parser, defaultCharacterData);
  XML_SetProcessingInstructionHandler(parser, defaultProcessingInstruction);
}

void installNopHandlers(XML_Parser parser) {
  XML_SetElementHandler(parser, nopStartElement, nopEndElement);
  XML_SetCharacterDataHandler(parser, nopCharacterData);
  XML_SetProcessingInstructionHandler(parser, nopProcessingInstruction);
}

}  // namespace

int main(int argc, XML_Char** argv) {
  /* Report lines are flushed one at a time; with room for a whole line in the
   * buffer, each goes out in one write. */
  setvbuf(stdout, nullptr, _IOFBF, REPORT_LINE_SIZE);

  const XML_Char* outputDir = nullptr;
  const XML_Char* encoding = nullptr;
  unsigned processFlags = PROCESS_MAP_FILE;
  int windowsCodePages = 0;
  int outputType = 0;
  int useNamespaces = 0;
  int requireStandalone = 0;
  enum XML_ParamEntityParsing paramEntityParsing = XML_PARAM_ENTITY_PARSING_NEVER;
  int useStdin = 0;

  /* i indexes the argument, j the letter within it (0: start of an argument). */
  int i = 1;
  int j = 0;
  while (i < argc) {
    if (j == 0) {
      if (argv[i][0] != '-') break;
      if (strcmp(argv[i], "--") == 0) {
        ++i;
        break;
      }
      j = 1;
    }
    switch (argv[i][j]) {
      case 'c':
        outputType = 'c';
        useNamespaces = 0;
        ++j;
        break;
      case 'm':
      case 't':
        outputType = argv[i][j];
        ++j;
        break;
      case 'n':
        useNamespaces = 1;
        ++j;
        break;
      case 'p':
        paramEntityParsing = XML_PARAM_ENTITY_PARSING_ALWAYS;
        processFlags |= PROCESS_EXTERNAL_ENTITIES;
        ++j;
        break;
      case 'r':
        processFlags &= ~PROCESS_MAP_FILE;
        ++j;
        break;
      case 's':
        requireStandalone = 1;
        ++j;
        break;
      case 'w':
        windowsCodePages = 1;
        ++j;
        break;
      case 'x':
        processFlags |= PROCESS_EXTERNAL_ENTITIES;
        ++j;
        break;
      case 'd':
      case 'e': {
        /* The value is the rest of this argument or, when none, the next one,
         * taken as it is even when it begins with '-'. */
        XML_Char letter = argv[i][j];
        const XML_Char* value = argv[i] + j + 1;
        if (value[0] == '\0') {
          if (++i == argc) usage(argv[0], 2);
          value = argv[i];
        }
        if (letter == 'd')
          outputDir = value;
        else
          encoding = value;
        ++i;
        j = 0;
        break;
      }
      case 'h':
        usage(argv[0], 0);
      case 'v':
        showVersion(argv[0]);
        return checkStandardOutput(0);
      case '\0':
        if (j == 1) usage(argv[0], 2);
        ++i;
        j = 0;
        break;
      default:
        usage(argv[0], 2);
    }
  }
  if (i == argc) {
    useStdin = 1;
    processFlags &= ~PROCESS_MAP_FILE;
  }

  int anyDocumentFailed = 0;
  do {
    const XML_Char* name = useStdin ? nullptr : argv[i];
    FILE* fp = nullptr;
    XML_Char* outName = nullptr;

    XML_Parser parser = useNamespaces ? XML_ParserCreateNS(encoding, NAMESPACE_SEPARATOR)
                                      : XML_ParserCreate(encoding);
    if (!parser) outOfMemory(parser);
    if (requireStandalone) XML_SetNotStandaloneHandler(parser, notStandalone);
    XML_SetParamEntityParsing(parser, paramEntityParsing);

    if (outputType == 't') {
      outputDir = nullptr;
      installNopHandlers(parser);
    } else if (outputDir) {
      outName = makeOutName(outputDir, name);
      if (!outName) outOfMemory(parser);
      if (isDocumentItself(outName, name)) {
        fprintf(stderr, "%s: output file would overwrite the document %s\n", outName,
                name ? name : "STDIN");
        endRun(parser, outName, 1);
      }
      fp = fopen(outName, "wb");
      if (!fp) {
        perror(outName);
        endRun(parser, outName, 1);
      }
      setvbuf(fp, nullptr, _IOFBF, OUTPUT_BUFFER_SIZE);
      XML_SetUserData(parser, fp);
      if (outputType == 'm') {
        installMetaOutput(parser);
        metaStartDocument(parser);
      } else if (outputType == 'c') {
        installCopyOutput(parser);
      } else {
        installNormalizedOutput(parser, useNamespaces);
      }
    }
    if (windowsCodePages) XML_SetUnknownEncodingHandler(parser, unknownEncoding, nullptr);

    int result = XML_ProcessFile(parser, name, processFlags);

    if (fp) {
      if (outputType == 'm') metaEndDocument(parser);
      /* An output file that could not be written whole is no result. */
      bool incomplete = writeFailed(fp);
      if (fclose(fp) != 0) incomplete = true;
      if (incomplete) {
        perror(outName);
        remove(outName);
        endRun(parser, outName, 1);
      }
      if (!result) {
        remove(outName);
        endRun(parser, outName, checkStandardOutput(2));
      }
      free(outName);
    }
    XML_ParserFree(parser);
    if (!result) anyDocumentFailed = 1;
  } while (!useStdin && ++i < argc);

  return checkStandardOutput(anyDocumentFailed ? 2 : 0);
}
