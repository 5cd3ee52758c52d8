#ifndef VENTIK_UNIXFILEMAP_H
#define VENTIK_UNIXFILEMAP_H

#include <cstddef>

/* Receives the bytes of a file, its size and filemap's untyped argument. The
 * bytes live until the processor returns. */
typedef void (*FILEMAP_PROCESSOR)(const void* data, size_t size, void* arg);

/* Maps the regular file name read-only, or reads it whole into a buffer when
 * it is small, and hands its bytes to processor in one call.
 * 1 when the processor was called on the file's bytes, whatever it concluded;
 * 0 (reported on standard error) when the file cannot be opened, examined,
 * read or mapped, or is not a regular file, or when bytes of the mapping were
 * lost while the processor read them (the file shrank, or its pages could not
 * be read): the processor then read zeros in their place, and what it
 * concluded is to be dropped. */
int filemap(const char* name, FILEMAP_PROCESSOR processor, void* arg);

/* Opens the file name with flags (O_RDONLY and others), as open does: the
 * descriptor, or -1 with errno set. */
int openFile(const char* name, int flags);

#endif
