#include "unixfilemap.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace {

/* A file smaller than this is read into a buffer instead of being mapped: for
 * a few pages, setting up and removing a mapping costs more than the copy (a
 * quarter of the time for files of 8 KiB; even at 128 KiB). The buffer also
 * stays below the size from which malloc maps memory of its own. */
constexpr size_t READ_WHOLE_LIMIT = size_t{64} << 10;

/* What one page-table entry of the level above the smallest maps on x86-64
 * (and on 64-bit ARM with 4 KiB pages): a mapping smaller than this cannot
 * use it. */
constexpr size_t HUGE_PAGE_SIZE = size_t{2} << 20;

/* Documents are mostly named a directory at a time (all the .xml files of
 * one), and for a small file, looking up every directory of a long path is a
 * good part of what opening and reading it costs the kernel. Once two names in
 * a row lie in one directory, that directory is held open, and the names that
 * follow in it are opened relative to it: the kernel then looks up one name
 * for each. A name in another directory lets it go. When the directory cannot
 * be held open, its names are opened as they are, so every error is the one
 * that open gives. */
class DirectoryHandle {
 public:
  DirectoryHandle() = default;
  ~DirectoryHandle() { release(); }
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;

  int open(const char* name, int flags) {
    const char* lastSlash = strrchr(name, '/');
    /* A name without a directory is looked up alone already; one that ends
     * in '/' names a directory itself. */
    if (!lastSlash || lastSlash[1] == '\0') return ::open(name, flags);
    std::string_view directory(name, static_cast<size_t>(lastSlash - name) + 1);
    if (directory != std::string_view(directory_, directoryLength_)) {
      release();
      /* A directory part too long to be opened is not held either. */
      directoryLength_ = directory.size() < sizeof directory_ ? directory.size() : 0;
      memcpy(directory_, directory.data(), directoryLength_);
      directory_[directoryLength_] = '\0';
      return ::open(name, flags);
    }
    if (fd_ == NOT_OPENED) {
      fd_ = ::open(directory_, DIRECTORY_FLAGS);
      if (fd_ < 0) fd_ = UNUSABLE;
    }
    if (fd_ == UNUSABLE) return ::open(name, flags);
    return openat(fd_, lastSlash + 1, flags);
  }

 private:
  static constexpr int NOT_OPENED = -1;
  static constexpr int UNUSABLE = -2;
#ifdef O_PATH
  /* Only a place to look names up from: no read permission needed. */
  static constexpr int DIRECTORY_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  static constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = NOT_OPENED;
  }

  /* The directory part of the last name opened, its final '/' included, and
   * its length: 0 when there is none. Kept without allocating, which could fail. */
  char directory_[PATH_MAX];
  size_t directoryLength_ = 0;
  /* Its descriptor once a second name in it came, or one of the two values above. */
  int fd_ = NOT_OPENED;
};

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

/* A mapping whose bytes are being processed. Reading a page of it that the
 * file no longer has (another process truncated the file) or that cannot be
 * read from the device raises SIGBUS, which would end the process and the
 * reports of every later file. While a guard exists, SIGBUS in its mapping
 * maps zero pages over the rest of the mapping instead, so the processing
 * goes on to its end, and marks the mapping's bytes as lost. Guards nest, as
 * an external entity is mapped while its document's mapping is processed;
 * they serve one thread, the only one that ventik has. */
class BusErrorGuard {
 public:
  BusErrorGuard(const void* start, size_t length)
      : start_(static_cast<const char*>(start)), length_(length), outer_(innermost.load()) {
    if (!outer_) {
      pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
      struct sigaction action = {};
      action.sa_sigaction = onBusError;
      action.sa_flags = SA_SIGINFO;
      sigemptyset(&action.sa_mask);
      sigaction(SIGBUS, &action, &previousAction);
    }
    innermost.store(this);
  }
  ~BusErrorGuard() {
    innermost.store(outer_);
    if (!outer_) sigaction(SIGBUS, &previousAction, nullptr);
  }
  BusErrorGuard(const BusErrorGuard&) = delete;
  BusErrorGuard& operator=(const BusErrorGuard&) = delete;

  bool lost() const { return lost_ != 0; }

 private:
  /* Safe in a signal handler: reads the guards and calls only sigaction and
   * mmap (a bare system call). */
  static void onBusError(int, siginfo_t* info, void*) {
    const char* address = static_cast<const char*>(info->si_addr);
    for (BusErrorGuard* guard = innermost.load(); guard; guard = guard->outer_) {
      if (address < guard->start_ || address >= guard->start_ + guard->length_) continue;
      char* page = const_cast<char*>(address) - reinterpret_cast<uintptr_t>(address) % pageSize;
      size_t rest = static_cast<size_t>(guard->start_ + guard->length_ - page);
      if (mmap(page, rest, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS, -1, 0) == MAP_FAILED)
        break;
      guard->lost_ = 1;
      return;
    }
    /* Not a lost page of a mapping: the access is made again on return and
     * meets the action that was in place before the guards. */
    sigaction(SIGBUS, &previousAction, nullptr);
  }

  static inline std::atomic<BusErrorGuard*> innermost{nullptr};
  static inline struct sigaction previousAction;
  static inline size_t pageSize;

  const char* start_;
  size_t length_;
  BusErrorGuard* outer_;
  volatile sig_atomic_t lost_ = 0;
};

/* Reports a mapping whose bytes were lost: the file now ends before it does,
 * or else its pages could not be read. */
void reportLostBytes(const char* name, int fd, size_t mappedSize) {
  struct stat sb;
  if (fstat(fd, &sb) == 0 && static_cast<size_t>(sb.st_size) < mappedSize) {
    fprintf(stderr, "%s: file shrank while being read\n", name);
  } else {
    errno = EIO;
    perror(name);
  }
}

}  // namespace

int openFile(const char* name, int flags) {
  /* Files are opened one at a time, by the one thread ventik has. */
  static DirectoryHandle lastDirectory;
  return lastDirectory.open(name, flags);
}

int filemap(const char* name, FILEMAP_PROCESSOR processor, void* arg) {
  /* An empty file is never mapped; the processor still gets a valid pointer. */
  static const char c = 0;

  /* O_NONBLOCK keeps a FIFO from holding the open until a writer appears:
   * it is refused below as not a regular file either way. */
  int fd = openFile(name, O_RDONLY | O_NONBLOCK);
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
    processor(&c, 0, arg);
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
    processor(buffer.get(), static_cast<size_t>(got), arg);
    close(fd);
    return 1;
  }
  void* p = mmap(nullptr, nbytes, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) {
    perror(name);
    close(fd);
    return 0;
  }
#ifdef MADV_HUGEPAGE
  /* When the file's pages are read from the device through this mapping, the
   * kernel caches them in folios of the huge page size, which this mapping
   * and every later one map with one page-table entry each instead of 512:
   * mapping and unmapping a large file then costs the kernel a fraction of
   * what it costs page by page, in this run and the next ones. Pages already
   * cached keep the folios they have. The kernel places a mapping this large
   * at a huge page boundary by itself. Advice only: without it nothing changes. */
  if (nbytes >= HUGE_PAGE_SIZE) madvise(p, nbytes, MADV_HUGEPAGE);
#endif
  bool lost;
  {
    BusErrorGuard guard(p, nbytes);
    processor(p, nbytes, arg);
    lost = guard.lost();
  }
  if (lost) reportLostBytes(name, fd, nbytes);
  munmap(p, nbytes);
  close(fd);
  return lost ? 0 : 1;
}
