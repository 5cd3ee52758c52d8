#include "unixfilemap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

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
