// SPDX-License-Identifier: BSD-3-Clause
// The filtering driver for the arbitrary-order form. Per block of at most
// 1024 samples it takes
//   - on the AVX paths for orders 2 to 8: the small-order direct kernel when
//     the block is longer than the order (in place through the work buffer);
//   - otherwise: the two-pass block method when the block holds more than 4N
//     samples;
//   - else: the per-sample kernel.
// A filter whose initialisation found the block methods too inaccurate for
// it takes the per-sample kernel for every sample.
// After a block method the delay line is rebuilt from the block's last N
// samples and outputs.

#include <immintrin.h>

#include "filter/drivers.h"
#include "frame/path.h"
#include "frame/scalar.h"
#include "kernels/arbitrary_kernels.h"
#include "kernels/simd_ops.h"
#include "kernels/small_order_run.h"
#include "state/record.h"
#include "state/small_order_table.h"
#include "vector/vector.h"

NUV_PATH_BEGIN

namespace {

using simd::DiffOfProductsAdd;
using simd::MulAdd;
using simd::NegMulAdd;

// The delay-line rebuild is in the sequential order: one term at a time,
// the oldest sample first, each product joined to the sum by MulAdd or
// NegMulAdd (fused on the AVX2 path).

// Input half: slot i := sum_{k=N..i+1} B_k x[n+i-k]. Reads x[n-N .. n-1].
void RebuildInputHalf(NuvsIIRState_64f* state, const double* x, int n) {
  const int order = state->delayLen;
  const double* b = StateRegion(state, state->taps);
  double* d = StateRegion(state, state->delayLine);
  for (int i = 0; i < order; ++i) {
    double v = 0.0;
    for (int k = order; k > i; --k) v = MulAdd(b[k], LoadSample(x + n + i - k), v);
    d[i] = v;
  }
}

// Output half: slot i -= sum_{k=N..i+1} A_k y[n+i-k]. Reads y[n-N .. n-1].
void RebuildOutputHalf(NuvsIIRState_64f* state, const double* y, int n) {
  const int order = state->delayLen;
  const double* a = StateRegion(state, state->taps) + order;  // a[k] = A_k
  double* d = StateRegion(state, state->delayLine);
  for (int i = 0; i < order; ++i) {
    double v = d[i];
    for (int k = order; k > i; --k) v = NegMulAdd(a[k], LoadSample(y + n + i - k), v);
    d[i] = v;
  }
}

void PerSample(const double* src, double* out, int n, NuvsIIRState_64f* state) {
  ArbitraryStepRun(src, out, n, state);
}

// The two-pass block method; n > 4N. Each step reads the source before any
// step writes the same positions, so src may equal dst.
void TwoPass(const double* src, double* dst, int n, NuvsIIRState_64f* state) {
  const int order = state->delayLen;
  double* work = StateRegion(state, state->work);
  ArbitraryNumeratorPass(src, work, n - order, StateRegion(state, state->numerTable), order);
  PerSample(src, dst, order, state);
  RebuildInputHalf(state, src, n);
  ArbitraryRecursivePass(work, dst, n - order, StateRegion(state, state->recurTable), order);
  RebuildOutputHalf(state, dst, n);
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

// Orders 2 to 8 on the AVX paths. The direct kernel must not write over
// source samples it has still to read, so filtering in place goes through the
// work buffer and a copy.
void SmallOrderBlock(const double* src, double* dst, int n, NuvsIIRState_64f* state) {
  const int order = state->delayLen;
  double* out = src == dst ? StateRegion(state, state->work) : dst;
  if (n > order) {
    switch (order) {
      case 2: SmallOrderSteps<2>(src, out, n, state); break;
      case 3: SmallOrderSteps<3>(src, out, n, state); break;
      case 4: SmallOrderSteps<4>(src, out, n, state); break;
      case 5: SmallOrderSteps<5>(src, out, n, state); break;
      case 6: SmallOrderSteps<6>(src, out, n, state); break;
      case 7: SmallOrderSteps<7>(src, out, n, state); break;
      default: SmallOrderSteps<8>(src, out, n, state); break;
    }
  } else {
    PerSample(src, out, n, state);
  }
  if (out != dst) CopyVector64f(out, dst, n);
}
#endif

}  // namespace

void FilterArbitrary(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* state) {
  const int order = state->delayLen;
  const bool smallOrder = kHasSmallOrder && order >= kSmallOrderMin && order <= kSmallOrderMax;
  if (ArbitraryPerSampleOnly(state)) {
    PerSample(pSrc, pDst, len, state);
    return;
  }
  for (int done = 0; done < len; done += kMaxBlock) {
    const int n = len - done < kMaxBlock ? len - done : kMaxBlock;
    const double* src = pSrc + done;
    double* dst = pDst + done;
    if (smallOrder) {
#if NUV_PATH_AVX_FAMILY
      SmallOrderBlock(src, dst, n, state);
#endif
    } else if (n > 4 * order) {
      TwoPass(src, dst, n, state);
    } else {
      PerSample(src, dst, n, state);
    }
  }
}

NUV_PATH_END
