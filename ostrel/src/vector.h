// Which vector instructions the scanners and transcoders use. The library is
// built for the baseline of its target (SSE2 on x86-64, or no vector code at
// all in a portable build); wider code is compiled per function for AVX2 and
// for AVX-512, and chosen once, when the library is loaded, if the CPU has it.
#pragma once

#include <cstdint>
#include <string_view>

#if defined(__SSE2__) && !defined(OSTREL_PORTABLE)
#define OSTREL_USE_SSE2 1
#else
#define OSTREL_USE_SSE2 0
#endif

#if OSTREL_USE_SSE2 && defined(__x86_64__) && defined(__GNUC__)
#define OSTREL_USE_AVX2 1
// Compiles one function for AVX2; call it only when useAvx2().
#define OSTREL_AVX2 __attribute__((target("avx2")))
// Compiles one function for the AVX-512 subsets that the scans and the
// transcoder use: 64-byte vectors of bytes with mask registers, and the
// byte compress; call it only when useAvx512().
#define OSTREL_AVX512 __attribute__((target("avx2,popcnt,avx512f,avx512bw,avx512vbmi2")))
#else
#define OSTREL_USE_AVX2 0
#endif

namespace ostrel {

enum class VectorLevel : uint8_t {
  Baseline,  // SSE2, or scalar code in a portable build
  Avx2,
  Avx512,  // AVX-512 F, BW and VBMI2, and AVX2 where no AVX-512 form pays
};

// The level for a CPU whose best is `supported`, given the value of the
// OSTREL_TEST_VECTOR_LEVEL environment variable ("baseline", "avx2" or
// "avx512"; null when unset). The variable exists so that tests can run every
// level on one machine: it can lower the level, never raise it above what the
// CPU runs.
VectorLevel chooseVectorLevel(VectorLevel supported, const char* requested);

// The best level of this CPU.
VectorLevel supportedVectorLevel();

// Chosen once at load time; Baseline until then.
extern const VectorLevel gVectorLevel;

inline bool useAvx2() { return OSTREL_USE_AVX2 && gVectorLevel >= VectorLevel::Avx2; }
inline bool useAvx512() { return OSTREL_USE_AVX2 && gVectorLevel == VectorLevel::Avx512; }

}  // namespace ostrel
