#include "vector.h"

#include <cstdlib>

namespace ostrel {

VectorLevel chooseVectorLevel(VectorLevel supported, const char* requested) {
  if (requested == nullptr) return supported;
  const std::string_view name(requested);
  if (name == "baseline") return VectorLevel::Baseline;
  if (name == "avx2" && supported >= VectorLevel::Avx2) return VectorLevel::Avx2;
  return supported;
}

VectorLevel supportedVectorLevel() {
#if OSTREL_USE_AVX2
  __builtin_cpu_init();  // may run before the compiler's own start-up code
  if (__builtin_cpu_supports("avx2")) return VectorLevel::Avx2;
#endif
  return VectorLevel::Baseline;
}

const VectorLevel gVectorLevel =
    chooseVectorLevel(supportedVectorLevel(), std::getenv("OSTREL_TEST_VECTOR_LEVEL"));

}  // namespace ostrel
