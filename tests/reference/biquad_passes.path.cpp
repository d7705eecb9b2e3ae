// SPDX-License-Identifier: BSD-3-Clause
// The two passes of the biquad block method in their plain schedule, which
// BiQuadBlockSection is built from. No fused operation and no path-dependent
// instruction choice changes a result here: the same code gives the same
// bits on every path.
#include <immintrin.h>

#include <cstdint>

#include "frame/path.h"
#include "frame/scalar.h"
#include "reference/block_kernels.h"

NUV_PATH_BEGIN

namespace {

inline bool Aligned16(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15u) == 0; }

// Two outputs k, k+1 in the grouping ((b2*x[k]) + (b1*x[k+1])) + (b0*x[k+2]).
inline __m128d NumeratorPair(const double* x, __m128d c0, __m128d c1, __m128d c2) {
  const __m128d a = _mm_loadu_pd(x), b = _mm_loadu_pd(x + 1), c = _mm_loadu_pd(x + 2);
  return _mm_add_pd(_mm_add_pd(_mm_mul_pd(c2, a), _mm_mul_pd(c1, b)), _mm_mul_pd(c0, c));
}

}  // namespace

void BiQuadNumeratorPass(const double* x, double* work, int count, const double* numer) {
  const __m128d c0 = _mm_load_pd(numer), c1 = _mm_load_pd(numer + 2), c2 = _mm_load_pd(numer + 4);
  int k = 0;
  if (Aligned16(x)) {
    // Eight at a time from aligned loads, in the grouping
    // (b2*x[k]) + ((b1*x[k+1]) + (b0*x[k+2])).
    for (; count - k >= 8; k += 8) {
      const double* p = x + k;
      const __m128d x0 = _mm_load_pd(p), x2 = _mm_load_pd(p + 2), x4 = _mm_load_pd(p + 4);
      const __m128d x6 = _mm_load_pd(p + 6), x8 = _mm_load_pd(p + 8);
      const __m128d x1 = _mm_shuffle_pd(x0, x2, 1), x3 = _mm_shuffle_pd(x2, x4, 1);
      const __m128d x5 = _mm_shuffle_pd(x4, x6, 1), x7 = _mm_shuffle_pd(x6, x8, 1);
      _mm_store_pd(work + k, _mm_add_pd(_mm_mul_pd(c2, x0), _mm_add_pd(_mm_mul_pd(c1, x1), _mm_mul_pd(c0, x2))));
      _mm_store_pd(work + k + 2, _mm_add_pd(_mm_mul_pd(c2, x2), _mm_add_pd(_mm_mul_pd(c1, x3), _mm_mul_pd(c0, x4))));
      _mm_store_pd(work + k + 4, _mm_add_pd(_mm_mul_pd(c2, x4), _mm_add_pd(_mm_mul_pd(c1, x5), _mm_mul_pd(c0, x6))));
      _mm_store_pd(work + k + 6, _mm_add_pd(_mm_mul_pd(c2, x6), _mm_add_pd(_mm_mul_pd(c1, x7), _mm_mul_pd(c0, x8))));
    }
    if (count - k >= 4) {
      _mm_store_pd(work + k, NumeratorPair(x + k, c0, c1, c2));
      _mm_store_pd(work + k + 2, NumeratorPair(x + k + 2, c0, c1, c2));
      k += 4;
    }
  } else {
    for (; count - k >= 4; k += 4) {
      _mm_store_pd(work + k, NumeratorPair(x + k, c0, c1, c2));
      _mm_store_pd(work + k + 2, NumeratorPair(x + k + 2, c0, c1, c2));
    }
  }
  if (count - k >= 2) {
    _mm_store_pd(work + k, NumeratorPair(x + k, c0, c1, c2));
    k += 2;
  }
  if (count - k >= 1) {
    work[k] =
        ((numer[4] * LoadSample(x + k)) + (numer[2] * LoadSample(x + k + 1))) + (numer[0] * LoadSample(x + k + 2));
  }
}

void BiQuadRecursivePass(const double* work, double* y, int count, const double* recur) {
  // Rows of the look-ahead matrix as lane pairs: row 0 weighs q (the newest
  // output), row 1 weighs p, row 2 the group's first feed-forward value.
  const __m128d r0a = _mm_load_pd(recur), r0b = _mm_load_pd(recur + 2);
  const __m128d r1a = _mm_load_pd(recur + 4), r1b = _mm_load_pd(recur + 6);
  const __m128d r2a = _mm_load_pd(recur + 8), r2b = _mm_load_pd(recur + 10);
  const bool aligned = Aligned16(y);
  double p = LoadSample(y), q = LoadSample(y + 1);
  __m128d pv = _mm_set1_pd(p), qv = _mm_set1_pd(q);
  int k = 0;
  for (; count - k >= 4; k += 4) {
    const __m128d s01 = _mm_load_pd(work + k), s23 = _mm_load_pd(work + k + 2);
    const __m128d s0 = _mm_unpacklo_pd(s01, s01), s1 = _mm_unpackhi_pd(s01, s01);
    const __m128d s2 = _mm_unpacklo_pd(s23, s23);
    // (R20*s0, R21*s0) with R20 = 1; the first lane keeps s0 itself.
    const __m128d t0 = _mm_mul_pd(r2a, s0);
    const __m128d t2 = _mm_mul_pd(r2a, s2);
    const __m128d ffA = _mm_move_sd(_mm_add_pd(s01, t0), t0);  // s0, s1 + R21*s0
    const __m128d ffB = _mm_add_pd(_mm_add_pd(_mm_mul_pd(r0a, s1), _mm_mul_pd(r2b, s0)),
                                   _mm_move_sd(_mm_add_pd(s23, t2), t2));  // + (s2, s3 + R21*s2)
    // The products with p and q come last on the dependency chain.
    const __m128d yA = _mm_add_pd(_mm_add_pd(_mm_mul_pd(r0a, qv), _mm_mul_pd(r1a, pv)), ffA);
    const __m128d yB = _mm_add_pd(_mm_add_pd(_mm_mul_pd(r1b, pv), _mm_mul_pd(r0b, qv)), ffB);
    if (aligned) {
      _mm_store_pd(y + k + 2, yA);
      _mm_store_pd(y + k + 4, yB);
    } else {
      StoreSample(y + k + 2, _mm_cvtsd_f64(yA));
      StoreSample(y + k + 3, _mm_cvtsd_f64(_mm_unpackhi_pd(yA, yA)));
      StoreSample(y + k + 4, _mm_cvtsd_f64(yB));
      StoreSample(y + k + 5, _mm_cvtsd_f64(_mm_unpackhi_pd(yB, yB)));
    }
    pv = _mm_unpacklo_pd(yB, yB);
    qv = _mm_unpackhi_pd(yB, yB);
  }
  p = _mm_cvtsd_f64(pv);
  q = _mm_cvtsd_f64(qv);
  const double U = recur[0], G = recur[4];
  for (; k < count; ++k) {
    const double v = (work[k] + (G * p)) + (U * q);
    StoreSample(y + k + 2, v);
    p = q;
    q = v;
  }
}

NUV_PATH_END
