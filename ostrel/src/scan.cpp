#include "scan.h"

namespace ostrel {

const char* skipCheckedText(const char* p, const char* end) {
#if OSTREL_USE_AVX2
  if (useAvx2()) return skipCheckedTextAvx2(p, end);
#endif
  return findCheckedBaseline(p, end, TextBytes{});
}

const char* skipCheckedAttributeValue(const char* p, const char* end) {
#if OSTREL_USE_AVX2
  if (useAvx2()) return skipCheckedAttributeValueAvx2(p, end);
#endif
  return findCheckedBaseline(p, end, AttributeBytes{});
}

const char* skipCheckedChars(const char* p, const char* end, char stop) {
#if OSTREL_USE_AVX2
  if (useAvx2()) return skipCheckedCharsAvx2(p, end, stop);
#endif
  return findCheckedBaseline(p, end, CharsBytes{stop});
}

}  // namespace ostrel
