// SPDX-License-Identifier: BSD-3-Clause
// The per-sample recursion of the arbitrary-order form: one input sample
// through the whole filter, one output, the delay line advanced by one step.
//   y = b0*x + d[0];  d[k] := b(k+1)*x - a(k+1)*y + d[k+1], k ascending,
// each d[k+1] read before it is overwritten (d[N] is the fixed 0).
#include <immintrin.h>

#include "frame/path.h"
#include "frame/scalar.h"
#include "kernels/arbitrary_kernels.h"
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
    _mm_store_pd(d + k,
                 DiffOfProductsAdd(_mm_loadu_pd(b + k + 1), vx, _mm_loadu_pd(a + k + 1), vy, _mm_loadu_pd(d + k + 1)));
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

// (v1, v2, v3, v0): every lane takes the next one's value, lane 3 lane 0's.
inline __m256d NextLanes(__m256d v) {
#if NUV_PATH_FUSED
  return _mm256_permute4x64_pd(v, 0x39);
#else
  return _mm256_shuffle_pd(v, _mm256_permute2f128_pd(v, v, 0x01), 0x5);
#endif
}
// Lane 0 of v in every lane.
inline __m256d FirstLaneOf(__m256d v) {
#if NUV_PATH_FUSED
  return _mm256_broadcastsd_pd(_mm256_castpd256_pd128(v));
#else
  return _mm256_permute_pd(_mm256_permute2f128_pd(v, v, 0x00), 0x0);
#endif
}

// The per-sample kernel over n samples with the delay line in registers.
// Slot k lies in lane k / kVec of vector k % kVec, so that vector v takes its
// new slots from vector v+1 lane for lane, and only the last vector takes
// them from vector 0 shifted by one lane: the lane shift, which costs about
// as much as a fused step, is on one hop in kVec of the line of slots
// instead of on every one. Slot 0, which the next output needs, is also
// carried in every lane of a vector of its own (its expression computed once
// more, on slot 1 broadcast), so the output comes out in every lane and the
// products with it need no broadcast: from one output to the next there are
// only the three fused steps of the recursion (y, then a*y - d[1], then
// b*x - that). Every slot keeps its own expression (the vector one; the
// last slot of an odd order its separate one); slot N keeps its value, and
// the lanes after it have zero taps and feed no slot. The delay line is
// read once before the run and written back once after it.
template <int N>
void StepRun(const double* src, double* out, int n, NuvsIIRState_64f* state) {
  constexpr int kVec = (N + 4) / 4;  // vectors holding slots 0 .. N
  constexpr int kFixedVec = N % kVec, kFixedLane = N / kVec;
  constexpr int kLastVec = (N - 1) % kVec, kLastLane = (N - 1) / kVec;
  static_assert(kVec >= 2, "slot 1 is in a vector of its own");
  const double* b = StateRegion(state, state->taps);
  const double* a = b + N;
  double* d = StateRegion(state, state->delayLine);
  // Vector v from slots v, v + kVec, v + 2 kVec, v + 3 kVec, made in
  // registers (scalar stores read back as a vector would wait for the
  // stores to drain) by broadcasts and blends: a vector made of scalars and
  // zeros takes a register-to-register vmovq, which valgrind cannot decode.
  const auto gather = [](const double* p, int end, int v) {
    // The empty statement hides the zero from the compiler, which would
    // otherwise fold the first blend into that vmovq at some optimisation
    // levels (-O2 with the sanitizers, say).
    __m256d r = _mm256_setzero_pd();
    __asm__("" : "+x"(r));
    if (v < end) r = _mm256_blend_pd(r, _mm256_set1_pd(p[v]), 0x1);
    if (v + kVec < end) r = _mm256_blend_pd(r, _mm256_set1_pd(p[v + kVec]), 0x2);
    if (v + 2 * kVec < end) r = _mm256_blend_pd(r, _mm256_set1_pd(p[v + 2 * kVec]), 0x4);
    if (v + 3 * kVec < end) r = _mm256_blend_pd(r, _mm256_set1_pd(p[v + 3 * kVec]), 0x8);
    return r;
  };
  __m256d vb[kVec], va[kVec], dv[kVec];
#pragma GCC unroll 16
  for (int v = 0; v < kVec; ++v) {
    vb[v] = gather(b + 1, N, v);
    va[v] = gather(a + 1, N, v);
    dv[v] = gather(d, N + 1, v);
  }
  const __m256d fixed = dv[kFixedVec];
  const __m256d b0 = _mm256_set1_pd(b[0]), b1 = _mm256_set1_pd(b[1]), a1 = _mm256_set1_pd(a[1]);
  __m256d d0 = _mm256_set1_pd(d[0]);
  const double dN = d[N];
  for (int i = 0; i < n; ++i) {
    const double x = LoadSample(src + i);
    const __m256d vx = _mm256_set1_pd(x);
    const __m256d vy = MulAdd(b0, vx, d0);
    // Slot 0 first in program order: the processor issues the oldest ready
    // operation first, and slot 0 is on the chain to the next output, the
    // other slots are not. The empty statement makes the compiler emit them
    // after it (it changes no value).
    d0 = DiffOfProductsAdd(b1, vx, a1, vy, FirstLaneOf(dv[1]));
    __m256d vyRest = vy;
    __asm__("" : "+x"(vyRest) : "x"(d0));
    __m256d nv[kVec];
#pragma GCC unroll 16
    for (int v = 0; v < kVec; ++v)
      nv[v] = DiffOfProductsAdd(vb[v], vx, va[v], vyRest, v + 1 < kVec ? dv[v + 1] : NextLanes(dv[0]));
    const double y = _mm256_cvtsd_f64(vy);
    if constexpr (N % 2 == 1) {
      const double last = ((b[N] * x) - (a[N] * y)) + dN;
      nv[kLastVec] = _mm256_blend_pd(nv[kLastVec], _mm256_set1_pd(last), 1 << kLastLane);
    }
    nv[kFixedVec] = _mm256_blend_pd(nv[kFixedVec], fixed, 1 << kFixedLane);
#pragma GCC unroll 16
    for (int v = 0; v < kVec; ++v) dv[v] = nv[v];
    StoreSample(out + i, y);
  }
  alignas(32) double ld[4 * kVec];  // ld[4v + l] = slot v + l*kVec
#pragma GCC unroll 16
  for (int v = 0; v < kVec; ++v) _mm256_store_pd(ld + 4 * v, dv[v]);
  for (int k = 0; k < N; ++k) d[k] = ld[4 * (k % kVec) + k / kVec];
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
  // The 32-bit build passes x on the stack. Loaded as one 8-byte value it is
  // stored that way, and the callee's load of it is forwarded from the
  // store; as two 4-byte halves (how GCC copies LoadSample's bytes there) it
  // cannot be, and waits for them to reach the cache, behind the previous
  // sample's whole recursion.
  for (int i = 0; i < n; ++i) {
    if constexpr (kSixteenVectorRegisters)
      ArbitraryStep(LoadSample(src + i), out + i, state);
    else {
      // The empty statement keeps x in a vector register, which GCC would
      // otherwise bypass by pushing the halves straight from the source.
      __m128d vx = _mm_set_sd(LoadSample(src + i));
      __asm__("" : "+x"(vx));
      ArbitraryStep(_mm_cvtsd_f64(vx), out + i, state);
    }
  }
}

NUV_PATH_END
