#include "xmlfile.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "unixfilemap.h"

namespace {

/* The size asked of XML_GetBuffer and of each read in streamed reading. */
constexpr int READ_CHUNK_SIZE = 8192;

/* XML_Parse takes an int length, so a mapped document is fed in pieces of at
 * most this many bytes. */
constexpr size_t MAX_PARSE_CHUNK = size_t{1} << 30;

/* What processFile receives through filemap, and what it concludes. */
struct PROCESS_ARGS {
  XML_Parser parser;
  bool parsed;
};

/* One line: on standard output for a code with a message, else on standard
 * error. Standard output is fully buffered in blocks larger than a report line
 * and flushed after each one, so that a line reaches it in one write and the
 * lines of processes that share it (xargs -P) interleave but never mix. The first line that cannot
 * be written is reported at once, while errno still says why; the driver's last check of standard
 * output then finds the stream's error flag. */
void reportError(XML_Parser parser, const XML_Char* filename) {
  enum XML_Error code = XML_GetErrorCode(parser);
  const XML_Char* message = XML_ErrorString(code);
  if (message) {
    XML_Size line = XML_GetCurrentLineNumber(parser);
    XML_Size column = XML_GetCurrentColumnNumber(parser);
    bool failedBefore = ferror(stdout);
    fprintf(stdout, "%s:%lu:%lu: %s\n", filename, line, column, message);
    if (fflush(stdout) != 0 && !failedBefore) perror("STDOUT");
  } else {
    fprintf(stderr, "%s: (unknown message %d)\n", filename, static_cast<int>(code));
  }
}

void processFile(const void* data, size_t size, void* args) {
  PROCESS_ARGS* processArgs = static_cast<PROCESS_ARGS*>(args);
  const char* next = static_cast<const char*>(data);
  bool isFinal;
  do {
    size_t length = std::min(size, MAX_PARSE_CHUNK);
    isFinal = length == size;
    if (XML_Parse(processArgs->parser, next, static_cast<int>(length), isFinal) == XML_STATUS_ERROR)
      return;
    next += length;
    size -= length;
  } while (!isFinal);
  processArgs->parsed = true;
}

/* Maps or reads the named file whole and parses it. The parse error is
 * reported once filemap has returned, as the bytes of a mapping may turn out
 * to have been lost while they were parsed. */
int parseMapped(const XML_Char* filename, XML_Parser parser) {
  PROCESS_ARGS args = {parser, false};
  if (!filemap(filename, processFile, &args)) return 0;
  if (!args.parsed) reportError(parser, filename);
  return args.parsed ? 1 : 0;
}

/* Reads fd in chunks straight into the parser's buffer; the end of the input
 * is one final call with no bytes. filename is NULL for standard input. */
int parseDescriptor(int fd, const XML_Char* filename, XML_Parser parser) {
  for (;;) {
    void* buf = XML_GetBuffer(parser, READ_CHUNK_SIZE);
    if (!buf) {
      fprintf(stderr, "%s: out of memory\n", filename ? filename : "ventik");
      return 0;
    }
    ssize_t nread = read(fd, buf, READ_CHUNK_SIZE);
    if (nread < 0) {
      perror(filename ? filename : "STDIN");
      return 0;
    }
    if (XML_ParseBuffer(parser, static_cast<int>(nread), nread == 0) == XML_STATUS_ERROR) {
      reportError(parser, filename ? filename : "STDIN");
      return 0;
    }
    if (nread == 0) return 1;
  }
}

/* Reads the named file, or standard input when filename is NULL. An external
 * entity is opened without waiting, as a FIFO with no writer would hold a
 * plain open for ever, and then read normally: from such a FIFO it is empty. */
int processStream(const XML_Char* filename, XML_Parser parser, bool isEntity) {
  if (!filename) return parseDescriptor(0, filename, parser);
  int fd = openFile(filename, O_RDONLY | (isEntity ? O_NONBLOCK : 0));
  if (fd < 0) {
    perror(filename);
    return 0;
  }
  int fileFlags = isEntity ? fcntl(fd, F_GETFL) : 0;
  if (fileFlags < 0 || (isEntity && fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK) < 0)) {
    perror(filename);
    close(fd);
    return 0;
  }
  int result = parseDescriptor(fd, filename, parser);
  close(fd);
  return result;
}

/* Length of the scheme that starts a URI reference ("file" of "file:///a"),
 * 0 when it has none: a letter, then letters, digits, '+', '-' or '.', then
 * ':'. */
size_t schemeLength(const XML_Char* s) {
  if (!isalpha(static_cast<unsigned char>(s[0]))) return 0;
  size_t i = 1;
  while (isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' || s[i] == '-' || s[i] == '.')
    ++i;
  return s[i] == ':' ? i : 0;
}

/* The path part of a system identifier: itself when it has no scheme, the
 * path of a file: URI on this host (file:/p, file:///p, file://localhost/p);
 * NULL for any other scheme or host. */
const XML_Char* localPath(const XML_Char* systemId) {
  size_t scheme = schemeLength(systemId);
  if (scheme == 0) return systemId;
  if (scheme != 4 || strncasecmp(systemId, "file", 4) != 0) return nullptr;
  const XML_Char* path = systemId + 5;
  if (path[0] != '/' || path[1] != '/') return path;
  const XML_Char* host = path + 2;
  const XML_Char* hostEnd = strchr(host, '/');
  if (!hostEnd) return nullptr;
  size_t hostLength = static_cast<size_t>(hostEnd - host);
  if (hostLength != 0 && (hostLength != 9 || strncasecmp(host, "localhost", 9) != 0))
    return nullptr;
  return hostEnd;
}

int hexValue(XML_Char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Copies path to out with its percent-escapes decoded; a '%' that starts no
 * escape, or one for the byte 0, stays as written. */
void decodePercentEscapes(const XML_Char* path, XML_Char* out) {
  while (*path) {
    int high = path[0] == '%' ? hexValue(path[1]) : -1;
    int low = high >= 0 ? hexValue(path[2]) : -1;
    if (low >= 0 && (high | low) != 0) {
      *out++ = static_cast<XML_Char>(high * 16 + low);
      path += 3;
    } else {
      *out++ = *path++;
    }
  }
  *out = 0;
}

/* The file that systemId, a URI reference, names relative to the entity at
 * base: the base up to its last '/', then the identifier's path with its
 * percent-escapes decoded. The result is systemId itself or a buffer left in
 * *toFree; NULL, reported, when the identifier names no local file or the
 * buffer cannot be allocated. */
const XML_Char* resolveSystemId(const XML_Char* base, const XML_Char* systemId, XML_Char** toFree) {
  *toFree = nullptr;
  const XML_Char* path = localPath(systemId);
  if (!path) {
    fprintf(stderr, "%s: only local files are read\n", systemId);
    return nullptr;
  }
  bool relative = base && path[0] != '/';
  if (!relative && path == systemId && !strchr(path, '%')) return systemId;
  size_t baseLength = relative ? strlen(base) : 0;
  XML_Char* resolved = static_cast<XML_Char*>(malloc(baseLength + strlen(path) + 2));
  if (!resolved) {
    fprintf(stderr, "%s: out of memory\n", systemId);
    return nullptr;
  }
  *toFree = resolved;
  XML_Char* insertion = resolved;
  if (relative) {
    strcpy(resolved, base);
    XML_Char* lastSlash = strrchr(resolved, '/');
    if (lastSlash) insertion = lastSlash + 1;
  }
  decodePercentEscapes(path, insertion);
  return resolved;
}

/* The parser for one external entity, with the entity's resolved name as its
 * base (left in *filename, its buffer in *toFree); NULL, reported, when memory
 * runs out. */
XML_Parser createEntityParser(XML_Parser parser, const XML_Char* context, const XML_Char* base,
                              const XML_Char* systemId, const XML_Char** filename,
                              XML_Char** toFree) {
  *filename = resolveSystemId(base, systemId, toFree);
  if (!*filename) return nullptr;
  XML_Parser entParser = XML_ExternalEntityParserCreate(parser, context, nullptr);
  if (!entParser) {
    fprintf(stderr, "%s: out of memory\n", *filename);
    free(*toFree);
    return nullptr;
  }
  /* Without the base, references inside the entity resolve against the
   * current directory, which is still worth trying. */
  XML_SetBase(entParser, *filename);
  return entParser;
}

int externalEntityRefFilemap(XML_Parser parser, const XML_Char* context, const XML_Char* base,
                             const XML_Char* systemId, const XML_Char*) {
  const XML_Char* filename;
  XML_Char* s;
  XML_Parser entParser = createEntityParser(parser, context, base, systemId, &filename, &s);
  if (!entParser) return 0;
  int result = parseMapped(filename, entParser);
  free(s);
  XML_ParserFree(entParser);
  return result;
}

int externalEntityRefStream(XML_Parser parser, const XML_Char* context, const XML_Char* base,
                            const XML_Char* systemId, const XML_Char*) {
  const XML_Char* filename;
  XML_Char* s;
  XML_Parser entParser = createEntityParser(parser, context, base, systemId, &filename, &s);
  if (!entParser) return 0;
  int ret = processStream(filename, entParser, true);
  free(s);
  XML_ParserFree(entParser);
  return ret;
}

}  // namespace

int XML_ProcessFile(XML_Parser parser, const XML_Char* filename, unsigned flags) {
  if (XML_SetBase(parser, filename) == XML_STATUS_ERROR) {
    fprintf(stderr, "%s: out of memory", filename ? filename : "ventik");
    exit(1);
  }
  if (flags & PROCESS_EXTERNAL_ENTITIES)
    XML_SetExternalEntityRefHandler(
        parser, (flags & PROCESS_MAP_FILE) ? externalEntityRefFilemap : externalEntityRefStream);
  if (flags & PROCESS_MAP_FILE) return parseMapped(filename, parser);
  return processStream(filename, parser, false);
}
