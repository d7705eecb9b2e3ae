// SPDX-License-Identifier: BSD-3-Clause
// Reference copy (see reference/arbitrary_reference.h): the code below is kept
// exactly as it was scheduled before the tuning.
//
// The per-sample recursion of the arbitrary-order form: one input sample
// through the whole filter, one output, the delay line advanced by one step.
//   y = b0*x + d[0];  d[k] := b(k+1)*x - a(k+1)*y + d[k+1], k ascending,
// each d[k+1] read before it is overwritten (d[N] is the fixed 0).
#include <immintrin.h>

#include <cmath>

#include "frame/path.h"
#include "kernels/arbitrary_kernels.h"
#include "reference/arbitrary_reference.h"
#include "state/record.h"

NUV_PATH_BEGIN

namespace ref {

#if !NUV_PATH_AVX_FAMILY

// The SSE paths: two slots at a time, stored aligned (the delay line starts
// on a 16-byte boundary and pairs start at even slots), the last slot alone
// when N is odd. y = (b0*x) + d[0]; d[k] := ((b*x) - (a*y)) + d[k+1].
void ArbitraryStep(double x, double* out, NuvsIIRState_64f* state) {
  const int n = state->delayLen;
  const double* b = StateRegion(state, state->taps);  // B_0 .. B_N
  const double* a = b + n;                            // a[k] = A_k, k = 1 .. N
  double* d = StateRegion(state, state->delayLine);
  const double y = (b[0] * x) + d[0];
  const __m128d vx = _mm_set1_pd(x), vy = _mm_set1_pd(y);
  int k = 0;
  for (; k + 2 <= n; k += 2) {
    const __m128d bx = _mm_mul_pd(_mm_loadu_pd(b + k + 1), vx);
    const __m128d ay = _mm_mul_pd(_mm_loadu_pd(a + k + 1), vy);
    _mm_store_pd(d + k, _mm_add_pd(_mm_sub_pd(bx, ay), _mm_loadu_pd(d + k + 1)));
  }
  if (k < n) d[k] = ((b[k + 1] * x) - (a[k + 1] * y)) + d[k + 1];
  *out = y;
}

#else

namespace {

// One group of slots. The AVX2 path fuses: d := fma(b, x, -fma(a, y, -d')),
// i.e. b*x - (a*y - d') with each of the two steps rounded once.
#if NUV_PATH_FUSED
inline __m256d Slots4(__m256d b, __m256d x, __m256d a, __m256d y, __m256d dn) {
  return _mm256_fmsub_pd(b, x, _mm256_fmsub_pd(a, y, dn));
}
inline __m128d Slots2(__m128d b, __m128d x, __m128d a, __m128d y, __m128d dn) {
  return _mm_fmsub_pd(b, x, _mm_fmsub_pd(a, y, dn));
}
inline double FirstOutput(double b0, double x, double d0) { return std::fma(b0, x, d0); }
#else
inline __m256d Slots4(__m256d b, __m256d x, __m256d a, __m256d y, __m256d dn) {
  return _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(b, x), _mm256_mul_pd(a, y)), dn);
}
inline __m128d Slots2(__m128d b, __m128d x, __m128d a, __m128d y, __m128d dn) {
  return _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b, x), _mm_mul_pd(a, y)), dn);
}
inline double FirstOutput(double b0, double x, double d0) { return (b0 * x) + d0; }
#endif

}  // namespace

// The AVX paths: four slots at a time, then one group of two, then the last
// slot alone when N is odd (never fused); any alignment.
void ArbitraryStep(double x, double* out, NuvsIIRState_64f* state) {
  const int n = state->delayLen;
  const double* b = StateRegion(state, state->taps);
  const double* a = b + n;
  double* d = StateRegion(state, state->delayLine);
  const double y = FirstOutput(b[0], x, d[0]);
  const __m256d vx = _mm256_set1_pd(x), vy = _mm256_set1_pd(y);
  int k = 0;
  for (; k + 4 <= n; k += 4)
    _mm256_storeu_pd(d + k, Slots4(_mm256_loadu_pd(b + k + 1), vx, _mm256_loadu_pd(a + k + 1), vy,
                                   _mm256_loadu_pd(d + k + 1)));
  if (k + 2 <= n) {
    _mm_storeu_pd(d + k, Slots2(_mm_loadu_pd(b + k + 1), _mm256_castpd256_pd128(vx), _mm_loadu_pd(a + k + 1),
                                _mm256_castpd256_pd128(vy), _mm_loadu_pd(d + k + 1)));
    k += 2;
  }
  if (k < n) d[k] = ((b[k + 1] * x) - (a[k + 1] * y)) + d[k + 1];
  *out = y;
}

#endif

}  // namespace ref

NUV_PATH_END
