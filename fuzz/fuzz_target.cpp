// libFuzzer entry point: the first byte chooses the parse options, the rest is the document.
#include <cstdio>
#include <cstdlib>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string report =
      compareWholeAndChunked(data + 1, size - 1, parseOptionsFromByte(data[0]));
  if (!report.empty()) {
    std::fprintf(stderr, "whole and chunked parses disagree (options byte 0x%02x): %s\n", data[0],
                 report.c_str());
    std::abort();
  }
  return 0;
}
