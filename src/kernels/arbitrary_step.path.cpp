// SPDX-License-Identifier: BSD-3-Clause
// The per-sample recursion of the arbitrary-order form: one input sample
// through the whole filter, one output, the delay line advanced by one step.
//   y = b0*x + d[0];  d[k] := b(k+1)*x - a(k+1)*y + d[k+1], k ascending,
// each d[k+1] read before it is overwritten (d[N] is the fixed 0).
#include <immintrin.h>

#include "frame/path.h"
#include "kernels/arbitrary_kernels.h"
#include "kernels/arbitrary_lanes.h"
#include "kernels/scalar.h"
#include "kernels/simd_ops.h"
#include "state/record.h"

NUV_PATH_BEGIN

using simd::DiffOfProductsAdd;
using simd::MulAdd;

// The slots go in groups: four at a time on the AVX paths (at most one pair
// is left after them), pairs on the others, stored aligned (the delay line
// starts on a 16-byte boundary and the pairs start at even slots), then the
// last slot alone when N is odd. On the AVX2 path the groups and the output
// fuse: d[k] := b*x - (a*y - d[k+1]) and y = b0*x + d[0], each fused step
// rounded once; the last slot never fuses.
void ArbitraryStep(double x, double* out, NuvsIIRState_64f* state) {
  const int n = state->delayLen;
  const double* b = StateRegion(state, state->taps);  // B_0 .. B_N
  const double* a = b + n;                            // a[k] = A_k, k = 1 .. N
  double* d = StateRegion(state, state->delayLine);
  const double y = MulAdd(b[0], x, d[0]);
  const auto pair = [&](int k, __m128d vx, __m128d vy) {
    _mm_store_pd(d + k, DiffOfProductsAdd(_mm_loadu_pd(b + k + 1), vx, _mm_loadu_pd(a + k + 1), vy,
                                          _mm_loadu_pd(d + k + 1)));
  };
  int k = 0;
#if NUV_PATH_AVX_FAMILY
  const __m256d vx = _mm256_set1_pd(x), vy = _mm256_set1_pd(y);
  for (; k + 4 <= n; k += 4)
    _mm256_storeu_pd(d + k, DiffOfProductsAdd(_mm256_loadu_pd(b + k + 1), vx, _mm256_loadu_pd(a + k + 1), vy,
                                              _mm256_loadu_pd(d + k + 1)));
  if (k + 2 <= n) {
    pair(k, _mm256_castpd256_pd128(vx), _mm256_castpd256_pd128(vy));
    k += 2;
  }
#else
  const __m128d vx = _mm_set1_pd(x), vy = _mm_set1_pd(y);
  for (; k + 2 <= n; k += 2) pair(k, vx, vy);
#endif
  if (k < n) d[k] = ((b[k + 1] * x) - (a[k + 1] * y)) + d[k + 1];
  StoreSample(out, y);
}

#if NUV_PATH_AVX_FAMILY

namespace {

// (v1, v2, v3, w0): the four slots after those of v, w holding the next four.
inline __m256d NextSlots(__m256d v, __m256d w) {
  return _mm256_shuffle_pd(v, _mm256_permute2f128_pd(v, w, 0x21), 0x5);
}

// The per-sample kernel over n samples with the delay line in registers:
// slot k in lane k%4 of vector k/4, each vector refilled from itself and the
// next one shifted by one slot. Every slot keeps its own expression (the
// vector one; the last slot of an odd order its separate one); slot N and
// the lanes after it keep what they held. The delay line is written back
// once, after the run.
template <int N>
void StepRun(const double* src, double* out, int n, NuvsIIRState_64f* state) {
  constexpr int kVec = (N + 3) / 4;  // vectors holding slots 0 .. N-1
  constexpr int kRest = N % 4;       // slots in the last of them, 0 = four
  const double* b = StateRegion(state, state->taps);
  const double* a = b + N;
  double* d = StateRegion(state, state->delayLine);
  __m256d vb[kVec], va[kVec], dv[kVec + 1];
#pragma GCC unroll 16
  for (int v = 0; v < kVec; ++v) {
    if (kRest == 0 || v + 1 < kVec) {
      vb[v] = _mm256_loadu_pd(b + 4 * v + 1);
      va[v] = _mm256_loadu_pd(a + 4 * v + 1);
      dv[v] = _mm256_loadu_pd(d + 4 * v);
    } else {
      vb[v] = _mm256_maskload_pd(b + 4 * v + 1, FirstLanes(kRest));
      va[v] = _mm256_maskload_pd(a + 4 * v + 1, FirstLanes(kRest));
      dv[v] = _mm256_maskload_pd(d + 4 * v, FirstLanes(kRest + 1));  // with slot N
    }
  }
  dv[kVec] = kRest == 0 ? _mm256_maskload_pd(d + N, FirstLanes(1)) : _mm256_setzero_pd();
  const __m256d fixed = dv[kVec - 1];
  const double dN = d[N];
  for (int i = 0; i < n; ++i) {
    const double x = LoadSample(src + i);
    const double y = MulAdd(b[0], x, _mm256_cvtsd_f64(dv[0]));
    const __m256d vx = _mm256_set1_pd(x), vy = _mm256_set1_pd(y);
    __m256d nv[kVec];
#pragma GCC unroll 16
    for (int v = 0; v < kVec; ++v) nv[v] = DiffOfProductsAdd(vb[v], vx, va[v], vy, NextSlots(dv[v], dv[v + 1]));
    if constexpr (N % 2 == 1) {
      const double last = ((b[N] * x) - (a[N] * y)) + dN;
      nv[kVec - 1] = _mm256_blend_pd(nv[kVec - 1], _mm256_set1_pd(last), 1 << ((N - 1) % 4));
    }
    if constexpr (kRest != 0) nv[kVec - 1] = _mm256_blend_pd(nv[kVec - 1], fixed, (0xF << kRest) & 0xF);
#pragma GCC unroll 16
    for (int v = 0; v < kVec; ++v) dv[v] = nv[v];
    StoreSample(out + i, y);
  }
#pragma GCC unroll 16
  for (int v = 0; v < kVec; ++v) {
    if (kRest == 0 || v + 1 < kVec)
      _mm256_storeu_pd(d + 4 * v, dv[v]);
    else
      _mm256_maskstore_pd(d + 4 * v, FirstLanes(kRest), dv[v]);
  }
}

using RunFn = void (*)(const double*, double*, int, NuvsIIRState_64f*);

}  // namespace

#endif

// On the AVX paths orders kStepRunMin .. kStepRunMax keep the delay line in
// registers; the others run the per-sample kernel sample after sample.
void ArbitraryStepRun(const double* src, double* out, int n, NuvsIIRState_64f* state) {
#if NUV_PATH_AVX_FAMILY
  static constexpr RunFn kRuns[] = {StepRun<5>,  StepRun<6>,  StepRun<7>,  StepRun<8>,  StepRun<9>,  StepRun<10>,
                                    StepRun<11>, StepRun<12>, StepRun<13>, StepRun<14>, StepRun<15>, StepRun<16>,
                                    StepRun<17>, StepRun<18>, StepRun<19>, StepRun<20>, StepRun<21>, StepRun<22>,
                                    StepRun<23>, StepRun<24>, StepRun<25>, StepRun<26>, StepRun<27>, StepRun<28>,
                                    StepRun<29>, StepRun<30>, StepRun<31>, StepRun<32>};
  static_assert(sizeof(kRuns) / sizeof(kRuns[0]) == kStepRunMax - kStepRunMin + 1, "one run per order");
  const int order = state->delayLen;
  if (order >= kStepRunMin && order <= kStepRunMax) {
    kRuns[order - kStepRunMin](src, out, n, state);
    return;
  }
#endif
  for (int i = 0; i < n; ++i) ArbitraryStep(LoadSample(src + i), out + i, state);
}

NUV_PATH_END
