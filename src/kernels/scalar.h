// Scalar helpers for per-path kernel sources (static inline: each object
// keeps its own copy, compiled with its own path's flags).
#ifndef NUV_KERNELS_SCALAR_H
#define NUV_KERNELS_SCALAR_H

#include <immintrin.h>

#include <cmath>
#include <cstring>

#if defined(__FMA__)
#define NUV_KERNELS_HAVE_FMA true
#else
#define NUV_KERNELS_HAVE_FMA false
#endif

namespace nuv {

// Samples of the caller's vectors may lie at any byte address.
static inline double LoadSample(const double* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
static inline void StoreSample(double* p, double v) { std::memcpy(p, &v, sizeof v); }

// a*b + c rounded once. Only the fused path calls it; there it is one
// instruction.
static inline double FusedMulAdd(double a, double b, double c) {
#if defined(__FMA__)
  return _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(a), _mm_set_sd(b), _mm_set_sd(c)));
#else
  return std::fma(a, b, c);
#endif
}

}  // namespace nuv

#endif
