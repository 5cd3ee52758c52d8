// Memory that runs out inside the shared library as it is installed, which may carry a C++
// runtime of its own: that runtime's failed operator new throws inside the library, which
// must catch it and report XML_ERROR_NO_MEMORY rather than end the program. (The
// allocation-failure program fails every allocation in turn, but on the library's code
// linked into it, with its own operator new.) Each case runs in a child process whose
// address space is limited, so that a buffer of gigabytes cannot be had.
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harness.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// Address space beyond what the child uses when it sets its limit, for what it still
// needs itself: far less than the buffers asked for.
constexpr rlim_t kRoomToRun = rlim_t{256} << 20;

// How the child ends.
constexpr int kReported = 0;
constexpr int kNoLimit = 10;
constexpr int kNoParser = 11;
constexpr int kNotReported = 12;

bool limitAddressSpace() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return false;
  unsigned long pages = 0;
  const bool read = std::fscanf(statm, "%lu", &pages) == 1;
  std::fclose(statm);
  if (!read) return false;
  const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + kRoomToRun;
  const rlimit bound{limit, limit};
  return setrlimit(RLIMIT_AS, &bound) == 0;
}

// In the child: asks the parser for a buffer of INT_MAX bytes after `prefix`, and exits
// with kReported when the call fails with XML_ERROR_NO_MEMORY and the parser can still be
// freed.
[[noreturn]] void askForTooLargeBuffer(const char* prefix) {
  if (!limitAddressSpace()) std::_Exit(kNoLimit);
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) std::_Exit(kNoParser);
  if (XML_Parse(parser, prefix, static_cast<int>(std::strlen(prefix)), 0) != XML_STATUS_OK)
    std::_Exit(kNotReported);
  const void* buffer = XML_GetBuffer(parser, INT_MAX);
  const bool reported = buffer == nullptr && XML_GetErrorCode(parser) == XML_ERROR_NO_MEMORY;
  XML_ParserFree(parser);
  std::_Exit(reported ? kReported : kNotReported);
}

TEST(OutOfMemory, AFailedAllocationInTheLibraryIsReportedAsNoMemory) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer ends the program instead";
  // Before the first bytes the buffer is a staging area; after them, the parser's own.
  for (const char* prefix : {"", "<doc>"}) {
    EXPECT_EXIT(askForTooLargeBuffer(prefix), testing::ExitedWithCode(kReported), "")
        << "after '" << prefix << "'";
  }
}

}  // namespace
