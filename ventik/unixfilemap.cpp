#include "unixfilemap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

namespace {

/* A file smaller than this is read into a buffer instead of being mapped: for
 * a few pages, setting up and removing a mapping costs more than the copy (a
 * quarter of the time for files of 8 KiB; even at 128 KiB). The buffer also
 * stays below the size from which malloc maps memory of its own. */
constexpr size_t READ_WHOLE_LIMIT = size_t{64} << 10;

/* Reads up to nbytes of fd into buffer; the count read, which is smaller only
 * when the file has shrunk since it was examined, or -1 with errno set. */
ssize_t readWhole(int fd, char* buffer, size_t nbytes) {
  size_t got = 0;
  while (got < nbytes) {
    ssize_t nread = read(fd, buffer + got, nbytes - got);
    if (nread < 0) return -1;
    if (nread == 0) break;
    got += static_cast<size_t>(nread);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

int filemap(const char* name, FILEMAP_PROCESSOR processor, void* arg) {
  /* An empty file is never mapped; the processor still gets a valid pointer. */
  static const char c = 0;

  /* O_NONBLOCK keeps a FIFO from holding the open until a writer appears:
   * it is refused below as not a regular file either way. */
  int fd = open(name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    perror(name);
    return 0;
  }
  struct stat sb;
  if (fstat(fd, &sb) < 0) {
    perror(name);
    close(fd);
    return 0;
  }
  if ((sb.st_mode & S_IFMT) != S_IFREG) {
    close(fd);
    fprintf(stderr, "%s: not a regular file\n", name);
    return 0;
  }
  size_t nbytes = static_cast<size_t>(sb.st_size);
  if (nbytes == 0) {
    processor(&c, 0, name, arg);
    close(fd);
    return 1;
  }
  if (nbytes < READ_WHOLE_LIMIT) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[nbytes]);
    ssize_t got = -1;
    if (!buffer)
      errno = ENOMEM;
    else
      got = readWhole(fd, buffer.get(), nbytes);
    if (got < 0) {
      perror(name);
      close(fd);
      return 0;
    }
    processor(buffer.get(), static_cast<size_t>(got), name, arg);
    close(fd);
    return 1;
  }
  void* p = mmap(nullptr, nbytes, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) {
    perror(name);
    close(fd);
    return 0;
  }
  processor(p, nbytes, name, arg);
  munmap(p, nbytes);
  close(fd);
  return 1;
}
