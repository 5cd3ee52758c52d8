// The compiler's vector intrinsics, for code compiled for AVX-512. GCC 12
// warns of the uninitialized vector that its own header passes as "undefined"
// to some intrinsics (a broadcast, an alignment) whose result does not depend
// on it; the warning is silenced for the header alone.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
