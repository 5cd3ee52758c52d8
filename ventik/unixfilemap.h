#ifndef VENTIK_UNIXFILEMAP_H
#define VENTIK_UNIXFILEMAP_H

#include <cstddef>

/* Receives the bytes of a mapped file, its size, the name given to filemap and
 * filemap's untyped argument. */
typedef void (*FILEMAP_PROCESSOR)(const void* data, size_t size, const char* filename, void* arg);

/* Maps the regular file name read-only and hands its bytes to processor.
 * 1 when the processor was called, whatever it concluded; 0 (reported on
 * standard error) when the file cannot be opened, examined or mapped, or is
 * not a regular file. */
int filemap(const char* name, FILEMAP_PROCESSOR processor, void* arg);

#endif
