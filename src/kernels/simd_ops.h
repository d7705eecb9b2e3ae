// SPDX-License-Identifier: BSD-3-Clause
// The arithmetic of the kernels, one set of operations for scalars, two-lane
// and four-lane vectors, so that a kernel's arithmetic is written once and
// its schedules choose only the type and how data moves. Static inline: each
// per-path object keeps its own copy, compiled with its own path's flags.
//
// MulAdd(a, b, c) is a*b + c: one rounding on the fused path (an explicit
// FMA instruction), two (the product, then the sum) on every other path.
// NegMulAdd(a, b, c) is c - a*b, rounded likewise (scalars and vectors).
// DiffOfProductsAdd(b, x, a, y, d) is b*x - a*y + d: on the fused path
// b*x - (a*y - d), two fused multiply-subtracts of one rounding each; on
// every other path ((b*x) - (a*y)) + d, each operation rounded. The fused
// form is written as multiply-subtract instructions: a compiler may turn the
// negation of a fused result into a negated fused multiply-add, which gives
// an exact zero the other sign.
// Select(mask, e, o) takes the lanes of e where the mask is all ones and of
// o where it is all zeros, bit for bit.
#ifndef NUV_KERNELS_SIMD_OPS_H
#define NUV_KERNELS_SIMD_OPS_H

#include <immintrin.h>

#include "frame/path.h"
#include "frame/scalar.h"

namespace nuv {
namespace simd {

static inline double Mul(double a, double b) { return a * b; }
static inline double Add(double a, double b) { return a + b; }
static inline double MulAdd(double a, double b, double c) {
#if NUV_PATH_FUSED
  return FusedMulAdd(a, b, c);
#else
  return (a * b) + c;
#endif
}
static inline double NegMulAdd(double a, double b, double c) {
#if NUV_PATH_FUSED
  return FusedMulAdd(-a, b, c);
#else
  return c - (a * b);
#endif
}

static inline __m128d Mul(__m128d a, __m128d b) { return _mm_mul_pd(a, b); }
static inline __m128d Add(__m128d a, __m128d b) { return _mm_add_pd(a, b); }
static inline __m128d Sub(__m128d a, __m128d b) { return _mm_sub_pd(a, b); }
static inline __m128d MulAdd(__m128d a, __m128d b, __m128d c) {
#if NUV_PATH_FUSED
  return _mm_fmadd_pd(a, b, c);
#else
  return _mm_add_pd(_mm_mul_pd(a, b), c);
#endif
}
static inline __m128d NegMulAdd(__m128d a, __m128d b, __m128d c) {
#if NUV_PATH_FUSED
  return _mm_fnmadd_pd(a, b, c);
#else
  return _mm_sub_pd(c, _mm_mul_pd(a, b));
#endif
}
static inline __m128d DiffOfProductsAdd(__m128d b, __m128d x, __m128d a, __m128d y, __m128d d) {
#if NUV_PATH_FUSED
  return _mm_fmsub_pd(b, x, _mm_fmsub_pd(a, y, d));
#else
  return _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b, x), _mm_mul_pd(a, y)), d);
#endif
}
static inline __m128d Select(__m128d mask, __m128d e, __m128d o) {
#if defined(__SSE4_1__)
  return _mm_blendv_pd(o, e, mask);
#else
  return _mm_or_pd(_mm_and_pd(mask, e), _mm_andnot_pd(mask, o));
#endif
}

#if NUV_PATH_AVX_FAMILY
static inline __m256d Mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
static inline __m256d Add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
static inline __m256d Sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
static inline __m256d MulAdd(__m256d a, __m256d b, __m256d c) {
#if NUV_PATH_FUSED
  return _mm256_fmadd_pd(a, b, c);
#else
  return _mm256_add_pd(_mm256_mul_pd(a, b), c);
#endif
}
static inline __m256d NegMulAdd(__m256d a, __m256d b, __m256d c) {
#if NUV_PATH_FUSED
  return _mm256_fnmadd_pd(a, b, c);
#else
  return _mm256_sub_pd(c, _mm256_mul_pd(a, b));
#endif
}
static inline __m256d DiffOfProductsAdd(__m256d b, __m256d x, __m256d a, __m256d y, __m256d d) {
#if NUV_PATH_FUSED
  return _mm256_fmsub_pd(b, x, _mm256_fmsub_pd(a, y, d));
#else
  return _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(b, x), _mm256_mul_pd(a, y)), d);
#endif
}
// One blend on the fused path; three logical operations on the AVX path,
// where they were measured faster in the biquad cascade's lane schedules.
static inline __m256d Select(__m256d mask, __m256d e, __m256d o) {
#if NUV_PATH_FUSED
  return _mm256_blendv_pd(o, e, mask);
#else
  return _mm256_or_pd(_mm256_and_pd(mask, e), _mm256_andnot_pd(mask, o));
#endif
}
#endif

}  // namespace simd
}  // namespace nuv

#endif
