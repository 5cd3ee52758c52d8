#include "vector.h"

#include <algorithm>
#include <cstdlib>

#if OSTREL_USE_AVX2 && __has_include(<sys/platform/x86.h>)
// The C library's header is written in C, which spells bool _Bool.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#define OSTREL_ASK_C_LIBRARY 1
#else
#define OSTREL_ASK_C_LIBRARY 0
#endif

namespace ostrel {

VectorLevel chooseVectorLevel(VectorLevel supported, const char* requested) {
  if (requested == nullptr) return supported;
  const std::string_view name(requested);
  VectorLevel level = supported;
  if (name == "baseline") level = VectorLevel::Baseline;
  if (name == "avx2") level = VectorLevel::Avx2;
  if (name == "avx512") level = VectorLevel::Avx512;
  return std::min(level, supported);
}

VectorLevel supportedVectorLevel() {
#if OSTREL_ASK_C_LIBRARY
  /* The C library examined the CPU when the program started. Examining it
   * again takes cpuid instructions, each a trap to the hypervisor in a virtual
   * machine: there, about half a millisecond at every start of a program.
   * A feature is active when the CPU has it and the system saves its
   * registers: for AVX-512, the mask registers and all of the 512-bit ones. */
  if (!CPU_FEATURE_ACTIVE(AVX2)) return VectorLevel::Baseline;
  if (CPU_FEATURE_ACTIVE(POPCNT) && CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
      CPU_FEATURE_ACTIVE(AVX512_VBMI2)) {
    return VectorLevel::Avx512;
  }
  return VectorLevel::Avx2;
#elif OSTREL_USE_AVX2
  __builtin_cpu_init();  // may run before the compiler's own start-up code
  if (!__builtin_cpu_supports("avx2")) return VectorLevel::Baseline;
  // Like the C library, the compiler's test asks the system too.
  if (__builtin_cpu_supports("popcnt") && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2")) {
    return VectorLevel::Avx512;
  }
  return VectorLevel::Avx2;
#else
  return VectorLevel::Baseline;
#endif
}

const VectorLevel gVectorLevel =
    chooseVectorLevel(supportedVectorLevel(), std::getenv("OSTREL_TEST_VECTOR_LEVEL"));

}  // namespace ostrel
