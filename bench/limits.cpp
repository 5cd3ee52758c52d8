// Checks limits that are too large for a unit test: a document nested a million levels deep,
// a text node of 1 GiB fed in 8 KiB chunks, which must parse in memory that does not grow with
// the text, and open elements whose names take more than 4 GiB together. Prints what it
// measured; exits 1 when a check fails.

#include <ostrel.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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

// Distinct element names, from the outermost: "d", the level in ten digits, then 'n's.
class LongNames {
 public:
  explicit LongNames(size_t length) : name_(length, 'n') {}
  std::string_view at(unsigned long level) {
    char head[kHeadLength + 1];
    std::snprintf(head, sizeof head, "d%010lu", level);
    std::memcpy(name_.data(), head, kHeadLength);
    return name_;
  }

 private:
  static constexpr size_t kHeadLength = 11;
  std::string name_;
};

struct LongNameEnds {
  LongNames names;
  unsigned long level;  // of the element that ends next
  unsigned long wrongNames = 0;
};

void longNameEnd(void* data, const XML_Char* name) {
  auto* ends = static_cast<LongNameEnds*>(data);
  if (ends->names.at(ends->level--) != name) ++ends->wrongNames;
}

// Elements nested so that the names of the open ones take more than 4 GiB: each end tag must
// match its start tag and report its name, or the document must fail for lack of memory.
// Each tag goes to the parser in one call, which reads it without a rescan.
bool checkLongOpenNames() {
  constexpr size_t kNameLength = size_t{1} << 20;
  constexpr unsigned long kLevels = ((uint64_t{1} << 32) / kNameLength) + 4;
  const char* what = "open element names of 4 GiB and more";
  XML_Parser parser = XML_ParserCreate(nullptr);
  LongNames names(kNameLength);
  LongNameEnds ends{LongNames(kNameLength), kLevels};
  XML_SetUserData(parser, &ends);
  XML_SetElementHandler(parser, nullptr, longNameEnd);
  const auto parseTag = [&](std::string_view open, std::string_view name) {
    std::string tag(open);
    tag.append(name).push_back('>');
    return XML_Parse(parser, tag.data(), static_cast<int>(tag.size()), 0) == XML_STATUS_OK;
  };
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  for (unsigned long level = 1; ok && level <= kLevels; ++level)
    ok = parseTag("<", names.at(level));
  for (unsigned long level = kLevels; ok && level >= 1; --level)
    ok = parseTag("</", names.at(level));
  ok = ok && XML_Parse(parser, "", 0, 1) == XML_STATUS_OK;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  bool passed = false;
  if (!ok && XML_GetErrorCode(parser) == XML_ERROR_NO_MEMORY) {
    std::printf("%s: refused for lack of memory after %.2f s\n", what, elapsed.count());
    passed = true;
  } else if (!ok) {
    reportFailure(parser, what);
  } else if (ends.level != 0 || ends.wrongNames != 0) {
    std::printf("%s: FAILED: %lu end tags missing, %lu reported with a wrong name\n", what,
                ends.level, ends.wrongNames);
  } else {
    std::printf("%s: ok in %.2f s, peak memory %.0f MiB\n", what, elapsed.count(),
                peakResidentMiB());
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
  ok = checkLongOpenNames() && ok;
  return ok ? 0 : 1;
}
