// SPDX-License-Identifier: BSD-3-Clause
// The arithmetic of the arbitrary-order driver around its block methods:
// the delay-line rebuild after a block (RebuildInputHalf, RebuildOutputHalf)
// and, on the AVX paths, the small-order block's whole sequence
// (SmallOrderSteps). Include only from the driver: the definitions have
// internal linkage in the path namespace, so that the driver inlines them
// as its own.
#ifndef NUV_KERNELS_ARBITRARY_REBUILD_H
#define NUV_KERNELS_ARBITRARY_REBUILD_H

#include <immintrin.h>

#include "frame/path.h"
#include "frame/scalar.h"
#include "kernels/arbitrary_kernels.h"
#include "kernels/arbitrary_lanes.h"
#include "kernels/simd_ops.h"
#include "kernels/small_order_run.h"
#include "state/record.h"

NUV_PATH_BEGIN

namespace {

using simd::DiffOfProductsAdd;
using simd::MulAdd;
using simd::NegMulAdd;

// The delay-line rebuild is in the sequential order: one term at a time,
// the oldest sample first, each product joined to the sum by MulAdd or
// NegMulAdd (fused on the AVX2 path). Each slot's sum is a chain of its own,
// so kSlotLanes neighbouring slots run side by side in the lanes of a
// vector, lane l taking slot i+l's terms: the samples of one term of those
// slots are neighbours too, z[n+i-k .. n+i-k+lanes-1]. The last terms of a
// group, which only its first lanes have, are masked: the other lanes keep
// their sums and read nothing, so every read stays inside z[n-N .. n-1] and
// every slot sees the same operations on the same values as alone.
#if NUV_PATH_AVX_FAMILY
using SlotVec = __m256d;
constexpr int kSlotLanes = 4;
inline SlotVec SplatSlots(double v) { return _mm256_set1_pd(v); }
inline SlotVec LoadSlots(const double* p) { return _mm256_loadu_pd(p); }
// Lanes 0 .. c-1 from p, the others zero; c <= 4.
inline SlotVec LoadFirst(const double* p, int c) { return _mm256_maskload_pd(p, FirstLanes(c)); }
inline void StoreFirst(double* p, int c, SlotVec v) { _mm256_maskstore_pd(p, FirstLanes(c), v); }
// Lanes 0 .. c-1 of nv, the others of v; c < 4.
inline SlotVec KeepFirst(SlotVec nv, SlotVec v, int c) {
  return _mm256_blendv_pd(v, nv, _mm256_castsi256_pd(FirstLanes(c)));
}
#else
using SlotVec = __m128d;
constexpr int kSlotLanes = 2;
inline SlotVec SplatSlots(double v) { return _mm_set1_pd(v); }
inline SlotVec LoadSlots(const double* p) { return _mm_loadu_pd(p); }
// Samples may lie at any address: the lone one through the any-address load.
inline SlotVec LoadFirst(const double* p, int c) { return c > 1 ? _mm_loadu_pd(p) : _mm_set_sd(LoadSample(p)); }
inline void StoreFirst(double* p, int c, SlotVec v) {
  if (c > 1)
    _mm_storeu_pd(p, v);
  else
    _mm_store_sd(p, v);
}
inline SlotVec KeepFirst(SlotVec nv, SlotVec v, int) { return _mm_move_sd(v, nv); }  // c = 1
#endif

// For every slot i < N: slot i := Term(c[k], z[n+i-k], slot i) for
// k = N .. i+1, from the slot's value on entry (fromSlots) or from 0; Term
// is MulAdd or NegMulAdd.
// Below this order the slots go one after the other: their sums are short,
// and the masked loads and stores of the lanes cost more than they save in
// short calls. The 32-bit build, where the lanes measured slower at every
// order, takes two slots at a time in scalars from this order on.
constexpr int kLaneRebuildMin = 9;

template <class Term>
void RebuildSlots(double* d, const double* c, const double* z, int n, int order, bool fromSlots, Term term) {
  if (order < kLaneRebuildMin) {
    for (int i = 0; i < order; ++i) {
      double v = fromSlots ? d[i] : 0.0;
      for (int k = order; k > i; --k) v = term(c[k], LoadSample(z + n + i - k), v);
      d[i] = v;
    }
    return;
  }
  if (!kSixteenVectorRegisters) {
    // Two chains in flight instead of one. Slot i has the terms
    // k = N .. i+1, one more than slot i+1: its last.
    int i = 0;
    for (; i + 1 < order; i += 2) {
      double v0 = fromSlots ? d[i] : 0.0, v1 = fromSlots ? d[i + 1] : 0.0;
      for (int k = order; k > i + 1; --k) {
        v0 = term(c[k], LoadSample(z + n + i - k), v0);
        v1 = term(c[k], LoadSample(z + n + i + 1 - k), v1);
      }
      d[i] = term(c[i + 1], LoadSample(z + n - 1), v0);
      d[i + 1] = v1;
    }
    if (i < order) d[i] = term(c[order], LoadSample(z + n - 1), fromSlots ? d[i] : 0.0);
    return;
  }
  for (int i = 0; i < order; i += kSlotLanes) {
    const int live = order - i < kSlotLanes ? order - i : kSlotLanes;
    SlotVec v = fromSlots ? LoadFirst(d + i, live) : SplatSlots(0.0);
    int k = order;
    for (; k >= i + kSlotLanes; --k) v = term(SplatSlots(c[k]), LoadSlots(z + n + i - k), v);
    for (; k > i; --k) v = KeepFirst(term(SplatSlots(c[k]), LoadFirst(z + n + i - k, k - i), v), v, k - i);
    StoreFirst(d + i, live, v);
  }
}

// Input half: slot i := sum_{k=N..i+1} B_k x[n+i-k]. Reads x[n-N .. n-1].
void RebuildInputHalf(NuvsIIRState_64f* state, const double* x, int n) {
  const double* b = StateRegion(state, state->taps);
  RebuildSlots(StateRegion(state, state->delayLine), b, x, n, state->delayLen, false,
               [](auto c, auto z, auto v) { return MulAdd(c, z, v); });
}

// Output half: slot i -= sum_{k=N..i+1} A_k y[n+i-k]. Reads y[n-N .. n-1].
void RebuildOutputHalf(NuvsIIRState_64f* state, const double* y, int n) {
  const int order = state->delayLen;
  const double* a = StateRegion(state, state->taps) + order;  // a[k] = A_k
  RebuildSlots(StateRegion(state, state->delayLine), a, y, n, order, true,
               [](auto c, auto z, auto v) { return NegMulAdd(c, z, v); });
}

#if NUV_PATH_AVX_FAMILY
// The per-sample kernel's outputs for the first N samples of a block, with
// the delay line in registers: slot k takes the kernel's vector formula
// (DiffOfProductsAdd), the last slot of an odd order its separate one,
// never fused (LastSlot). The delay values are not stored: the input half of
// the rebuild that follows replaces every slot.
//
// Every value is carried in both lanes of a two-lane vector, made by
// broadcasts: a scalar moved into a vector with its upper lane cleared takes
// a register-to-register vmovq, which valgrind cannot decode.
inline __m128d LastSlot(__m128d b, __m128d x, __m128d a, __m128d y, __m128d dn) {
  return simd::Add(simd::Sub(simd::Mul(b, x), simd::Mul(a, y)), dn);
}

// The driver's steps for one small order, unrolled: the first N outputs,
// the rebuild's two halves (the same terms in the same order as
// RebuildInputHalf and RebuildOutputHalf) around the direct kernel's run.
// The values pass from one step to the next in registers: the first N
// outputs into the run, its N newest outputs into the output half.
template <int N>
void SmallOrderSteps(const double* src, double* out, int n, NuvsIIRState_64f* state) {
  const double* b = StateRegion(state, state->taps);
  const double* a = b + N;
  double* dl = StateRegion(state, state->delayLine);
  __m128d d[N + 1];
#pragma GCC unroll 16
  for (int k = 0; k <= N; ++k) d[k] = _mm_set1_pd(dl[k]);
  double y[N];
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    const __m128d x = _mm_set1_pd(LoadSample(src + i));
    const __m128d yv = MulAdd(_mm_set1_pd(b[0]), x, d[0]);
#pragma GCC unroll 16
    for (int k = 0; k < N; ++k) {
      const __m128d bk = _mm_set1_pd(b[k + 1]), ak = _mm_set1_pd(a[k + 1]);
      d[k] = N % 2 && k == N - 1 ? LastSlot(bk, x, ak, yv, d[k + 1]) : DiffOfProductsAdd(bk, x, ak, yv, d[k + 1]);
    }
    y[i] = _mm_cvtsd_f64(yv);
    StoreSample(out + i, y[i]);
  }
  // Input half: slot i := sum_{k=N..i+1} B_k x[n+i-k].
  double slot[N];
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    double v = 0.0;
#pragma GCC unroll 16
    for (int k = N; k > i; --k) v = MulAdd(b[k], LoadSample(src + n + i - k), v);
    slot[i] = v;
  }
  double last[N];  // y[n-1], y[n-2], ...
  small_order::Run<N>(src, out + N, n - N, StateRegion(state, state->recurTable), b, y, last);
  // Output half: slot i -= sum_{k=N..i+1} A_k y[n+i-k].
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    double v = slot[i];
#pragma GCC unroll 16
    for (int k = N; k > i; --k) v = NegMulAdd(a[k], last[k - 1 - i], v);
    dl[i] = v;
  }
}
#endif

}  // namespace

NUV_PATH_END

#endif
