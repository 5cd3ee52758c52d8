#ifndef VENTIK_UNIXFILEMAP_H
#define VENTIK_UNIXFILEMAP_H

#include <cstddef>

/* Receives the bytes of a file, its size, the name given to filemap and
 * filemap's untyped argument. The bytes live until the processor returns. */
typedef void (*FILEMAP_PROCESSOR)(const void* data, size_t size, const char* filename, void* arg);

/* Maps the regular file name read-only, or reads it whole into a buffer when
 * it is small, and hands its bytes to processor in one call.
 * 1 when the processor was called, whatever it concluded; 0 (reported on
 * standard error) when the file cannot be opened, examined, read or mapped, or
 * is not a regular file. */
int filemap(const char* name, FILEMAP_PROCESSOR processor, void* arg);

#endif
