// SPDX-License-Identifier: BSD-3-Clause
// The arithmetic that the reference copies are written in, one definition
// for all of them. A reference pins the bits a path gives today, so these
// operations are the references' own: they do not follow the library's
// kernels/simd_ops.h, and they change only together with a deliberate
// change of a path's results. Static inline: each per-path object keeps its
// own copy, compiled with its own path's flags.
//
// On the fused path (NUV_PATH_FUSED):
//   MulAdd(a, b, c) = a*b + c and MulSub(a, b, c) = c - a*b, rounded once;
//   Slots(b, x, a, y, d) = b*x - (a*y - d), two fused steps of one rounding.
// On every other path each operation is rounded: c + a*b, c - a*b and
// ((b*x) - (a*y)) + d.
#ifndef NUV_TESTS_REFERENCE_REFERENCE_OPS_H
#define NUV_TESTS_REFERENCE_REFERENCE_OPS_H

#include <immintrin.h>

#include <cmath>

#include "frame/path.h"

namespace nuv {
namespace reference_ops {

#if NUV_PATH_FUSED
static inline double MulAdd(double a, double b, double acc) { return std::fma(a, b, acc); }
static inline double MulSub(double a, double b, double acc) { return std::fma(-a, b, acc); }
static inline __m256d MulAdd(__m256d a, __m256d b, __m256d acc) { return _mm256_fmadd_pd(a, b, acc); }
static inline __m128d Slots(__m128d b, __m128d x, __m128d a, __m128d y, __m128d dn) {
  return _mm_fmsub_pd(b, x, _mm_fmsub_pd(a, y, dn));
}
static inline __m256d Slots(__m256d b, __m256d x, __m256d a, __m256d y, __m256d dn) {
  return _mm256_fmsub_pd(b, x, _mm256_fmsub_pd(a, y, dn));
}
#else
static inline double MulAdd(double a, double b, double acc) { return acc + a * b; }
static inline double MulSub(double a, double b, double acc) { return acc - a * b; }
static inline __m128d Slots(__m128d b, __m128d x, __m128d a, __m128d y, __m128d dn) {
  return _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b, x), _mm_mul_pd(a, y)), dn);
}
#if NUV_PATH_AVX_FAMILY
static inline __m256d MulAdd(__m256d a, __m256d b, __m256d acc) { return _mm256_add_pd(_mm256_mul_pd(a, b), acc); }
static inline __m256d Slots(__m256d b, __m256d x, __m256d a, __m256d y, __m256d dn) {
  return _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(b, x), _mm256_mul_pd(a, y)), dn);
}
#endif
#endif

static inline __m128d Mul(__m128d a, __m128d b) { return _mm_mul_pd(a, b); }
static inline __m128d Add(__m128d a, __m128d b) { return _mm_add_pd(a, b); }
#if NUV_PATH_AVX_FAMILY
static inline __m256d Mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
static inline __m256d Add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
#endif

}  // namespace reference_ops
}  // namespace nuv

#endif
