// SPDX-License-Identifier: BSD-3-Clause
// Reference copy (see reference/arbitrary_reference.h) of the per-sample
// kernel, one step after the other.
//
// The per-sample recursion of the arbitrary-order form: one input sample
// through the whole filter, one output, the delay line advanced by one step.
//   y = b0*x + d[0];  d[k] := b(k+1)*x - a(k+1)*y + d[k+1], k ascending,
// each d[k+1] read before it is overwritten (d[N] is the fixed 0).
#include <immintrin.h>

#include "frame/path.h"
#include "reference/arbitrary_reference.h"
#include "reference/reference_ops.h"
#include "state/record.h"

NUV_PATH_BEGIN

namespace ref {

using reference_ops::MulAdd;
using reference_ops::Slots;

#if !NUV_PATH_AVX_FAMILY

// The SSE paths: two slots at a time, stored aligned (the delay line starts
// on a 16-byte boundary and pairs start at even slots), the last slot alone
// when N is odd. y = (b0*x) + d[0]; d[k] := ((b*x) - (a*y)) + d[k+1].
void ArbitraryStep(double x, double* out, NuvsIIRState_64f* state) {
  const int n = state->delayLen;
  const double* b = StateRegion(state, state->taps);  // B_0 .. B_N
  const double* a = b + n;                            // a[k] = A_k, k = 1 .. N
  double* d = StateRegion(state, state->delayLine);
  const double y = MulAdd(b[0], x, d[0]);
  const __m128d vx = _mm_set1_pd(x), vy = _mm_set1_pd(y);
  int k = 0;
  for (; k + 2 <= n; k += 2)
    _mm_store_pd(d + k, Slots(_mm_loadu_pd(b + k + 1), vx, _mm_loadu_pd(a + k + 1), vy, _mm_loadu_pd(d + k + 1)));
  if (k < n) d[k] = ((b[k + 1] * x) - (a[k + 1] * y)) + d[k + 1];
  *out = y;
}

#else

// The AVX paths: four slots at a time, then one group of two, then the last
// slot alone when N is odd (never fused); any alignment. The groups and the
// output fuse on the AVX2 path.
void ArbitraryStep(double x, double* out, NuvsIIRState_64f* state) {
  const int n = state->delayLen;
  const double* b = StateRegion(state, state->taps);
  const double* a = b + n;
  double* d = StateRegion(state, state->delayLine);
  const double y = MulAdd(b[0], x, d[0]);
  const __m256d vx = _mm256_set1_pd(x), vy = _mm256_set1_pd(y);
  int k = 0;
  for (; k + 4 <= n; k += 4)
    _mm256_storeu_pd(d + k,
                     Slots(_mm256_loadu_pd(b + k + 1), vx, _mm256_loadu_pd(a + k + 1), vy, _mm256_loadu_pd(d + k + 1)));
  if (k + 2 <= n) {
    _mm_storeu_pd(d + k, Slots(_mm_loadu_pd(b + k + 1), _mm256_castpd256_pd128(vx), _mm_loadu_pd(a + k + 1),
                               _mm256_castpd256_pd128(vy), _mm_loadu_pd(d + k + 1)));
    k += 2;
  }
  if (k < n) d[k] = ((b[k + 1] * x) - (a[k + 1] * y)) + d[k + 1];
  *out = y;
}

#endif

}  // namespace ref

NUV_PATH_END
