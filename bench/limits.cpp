// Checks two limits that are too large for a unit test: a document nested a million levels
// deep, and a text node of 1 GiB fed in 8 KiB chunks, which must parse in memory that does
// not grow with the text. Prints what it measured; exits 1 when a check fails.

#include <ostrel.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int kChunkSize = 8192;

// Peak resident memory of this process so far, in MiB.
double peakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;  // ru_maxrss is in KiB
}

struct Depth {
  unsigned long current = 0;
  unsigned long deepest = 0;
  unsigned long ends = 0;
};

void depthStart(void* data, const XML_Char*, const XML_Char**) {
  auto* depth = static_cast<Depth*>(data);
  if (++depth->current > depth->deepest) depth->deepest = depth->current;
}
void depthEnd(void* data, const XML_Char*) {
  auto* depth = static_cast<Depth*>(data);
  --depth->current;
  ++depth->ends;
}

void reportFailure(XML_Parser parser, const char* what) {
  std::printf("%s: FAILED: %s at line %lu, column %lu\n", what,
              XML_ErrorString(XML_GetErrorCode(parser)), XML_GetCurrentLineNumber(parser),
              XML_GetCurrentColumnNumber(parser));
}

// Feeds text to the parser in chunks through XML_GetBuffer/XML_ParseBuffer.
bool feed(XML_Parser parser, std::string_view text, bool isFinal) {
  do {
    const size_t length = std::min<size_t>(kChunkSize, text.size());
    void* buffer = XML_GetBuffer(parser, kChunkSize);
    if (buffer == nullptr) return false;
    std::memcpy(buffer, text.data(), length);
    text.remove_prefix(length);
    if (XML_ParseBuffer(parser, static_cast<int>(length), isFinal && text.empty()) != XML_STATUS_OK)
      return false;
  } while (!text.empty());
  return true;
}

bool checkDeepNesting(bool chunked) {
  constexpr unsigned long kLevels = 1000000;
  std::string document;
  document.reserve(kLevels * 7);
  for (unsigned long i = 0; i < kLevels; ++i) document += "<d>";
  document += "x";
  for (unsigned long i = 0; i < kLevels; ++i) document += "</d>";

  const char* what =
      chunked ? "1000000 levels deep, 8 KiB chunks" : "1000000 levels deep, one call";
  XML_Parser parser = XML_ParserCreate(nullptr);
  Depth depth;
  XML_SetUserData(parser, &depth);
  XML_SetElementHandler(parser, depthStart, depthEnd);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = chunked ? feed(parser, document, true)
                          : XML_Parse(parser, document.data(), static_cast<int>(document.size()),
                                      1) == XML_STATUS_OK;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!ok) {
    reportFailure(parser, what);
  } else if (depth.deepest != kLevels || depth.ends != kLevels) {
    std::printf("%s: FAILED: deepest level %lu, %lu end tags\n", what, depth.deepest, depth.ends);
  } else {
    std::printf("%s: ok in %.2f s, peak memory %.0f MiB\n", what, elapsed.count(),
                peakResidentMiB());
  }
  XML_ParserFree(parser);
  return ok && depth.deepest == kLevels && depth.ends == kLevels;
}

void countText(void* data, const XML_Char*, int length) {
  *static_cast<unsigned long long*>(data) += static_cast<unsigned>(length);
}

// One text node of 1 GiB with line ends, references and multi-byte characters.
bool checkHugeText() {
  constexpr unsigned long long kTextBytes = 1ULL << 30;
  constexpr double kAllowedGrowthMiB = 64;
  const char* what = "1 GiB text node, 8 KiB chunks";
  // The two references and the CR LF each come out shorter than they go in.
  const std::string_view pattern =
      "lorem ipsum &amp; dolor \xD0\xB3\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4 &#x4E2D; sit amet\r\n\t";
  const unsigned long long expectedPerPattern = pattern.size() - 4 - 5 - 1;
  std::string block;
  while (block.size() + pattern.size() <= 1 << 20) block += pattern;
  const unsigned long long patternsPerBlock = block.size() / pattern.size();
  const unsigned long long blocks = kTextBytes / block.size() + 1;

  XML_Parser parser = XML_ParserCreate(nullptr);
  unsigned long long textBytes = 0;
  XML_SetUserData(parser, &textBytes);
  XML_SetCharacterDataHandler(parser, countText);
  const double before = peakResidentMiB();
  const auto start = std::chrono::steady_clock::now();
  bool ok = feed(parser, "<text>", false);
  for (unsigned long long i = 0; ok && i < blocks; ++i) ok = feed(parser, block, false);
  ok = ok && feed(parser, "</text>", true);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double growth = peakResidentMiB() - before;
  const unsigned long long expected = blocks * patternsPerBlock * expectedPerPattern;
  bool passed = false;
  if (!ok) {
    reportFailure(parser, what);
  } else if (textBytes != expected) {
    std::printf("%s: FAILED: %llu bytes of text reported, %llu expected\n", what, textBytes,
                expected);
  } else if (growth > kAllowedGrowthMiB) {
    std::printf("%s: FAILED: peak memory grew by %.0f MiB (at most %.0f allowed)\n", what, growth,
                kAllowedGrowthMiB);
  } else {
    std::printf("%s: ok in %.2f s (%.0f MB/s), peak memory grew by %.1f MiB\n", what,
                elapsed.count(), static_cast<double>(blocks * block.size()) / 1e6 / elapsed.count(),
                growth);
    passed = true;
  }
  XML_ParserFree(parser);
  return passed;
}

}  // namespace

int main() {
  // The text check comes first, so that the deep documents do not raise the peak it measures.
  bool ok = checkHugeText();
  ok = checkDeepNesting(false) && ok;
  ok = checkDeepNesting(true) && ok;
  return ok ? 0 : 1;
}
