/*
 * Chooses the vector form at run time for the text bitmap and the three checked scans, and falls
 * through to baseline code when no wide form is compiled in or usable.
 */
#include "scan.h"

namespace ostrel {

// Reads all 512 bytes from p with no end to check, so the caller makes sure they are there, as
// TextStops::find does.
unsigned findTextStopWords(const char* p, uint64_t* words) {
#if OSTREL_USE_AVX2
  if (useAvx2()) return findTextStopWordsAvx2(p, words);
#endif
  constexpr size_t kWordBytes = 64;
  unsigned withStops = 0;
  for (size_t k = 0; k < kTextStopWords; ++k, p += kWordBytes) {
    uint64_t word = 0;
#if OSTREL_USE_SSE2
    for (size_t at = 0; at < kWordBytes; at += 16) {
      // Widened before the shift: at reaches 48, too far for a 32-bit value.
      word |= uint64_t{static_cast<uint32_t>(hitsIn16(p + at, TextBytes{}))} << at;
    }
#else
    for (size_t at = 0; at < kWordBytes; ++at) {
      const auto b = static_cast<unsigned char>(p[at]);
      word |= uint64_t{b >= 0x80 || TextBytes::special(b)} << at;
    }
#endif
    words[k] = word;
    // A stop at byte 70 sets bit 6 of words[1], and so bit 1 here.
    withStops |= unsigned{word != 0} << k;
  }
  return withStops;
}

const char* skipCheckedText(const char* p, const char* end) {
#if OSTREL_USE_AVX2
  if (useAvx512()) return skipCheckedTextAvx512(p, end);
  if (useAvx2()) return skipCheckedTextAvx2(p, end);
#endif
  return findCheckedBaseline(p, end, TextBytes{});
}

const char* skipCheckedAttributeValue(const char* p, const char* end) {
#if OSTREL_USE_AVX2
  if (useAvx512()) return skipCheckedAttributeValueAvx512(p, end);
  if (useAvx2()) return skipCheckedAttributeValueAvx2(p, end);
#endif
  return findCheckedBaseline(p, end, AttributeBytes{});
}

// stop has to be ASCII: the baseline form decodes bytes >= 0x80 without comparing them to it.
const char* skipCheckedChars(const char* p, const char* end, char stop) {
#if OSTREL_USE_AVX2
  if (useAvx512()) return skipCheckedCharsAvx512(p, end, stop);
  if (useAvx2()) return skipCheckedCharsAvx2(p, end, stop);
#endif
  return findCheckedBaseline(p, end, CharsBytes{stop});
}

}  // namespace ostrel
