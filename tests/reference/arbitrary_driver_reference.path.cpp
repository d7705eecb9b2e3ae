// SPDX-License-Identifier: BSD-3-Clause
// Reference copy (see reference/arbitrary_reference.h) of the driver, on
// the reference kernels only.
//
// The filtering driver for the arbitrary-order form. Per block of at most
// 1024 samples it takes
//   - on the AVX paths for orders 2 to 8: the small-order direct kernel when
//     the block is longer than the order (in place through the work buffer);
//   - otherwise: the two-pass block method when the block holds more than 4N
//     samples;
//   - else: the per-sample kernel;
// and the per-sample kernel throughout for a filter whose initialisation
// chose it.
// After a block method the delay line is rebuilt from the block's last N
// samples and outputs.
#include <cstring>

#include "frame/path.h"
#include "reference/arbitrary_reference.h"
#include "reference/reference_ops.h"
#include "state/record.h"
#include "state/small_order_table.h"

NUV_PATH_BEGIN

namespace ref {

namespace {

using reference_ops::MulAdd;
using reference_ops::MulSub;

// The delay-line rebuild, in the sequential order (one term at a time, the
// oldest sample first). The AVX2 path fuses each product with its addition.

// Input half: slot i := sum_{k=N..i+1} B_k x[n+i-k]. Reads x[n-N .. n-1].
void RebuildInputHalf(NuvsIIRState_64f* state, const double* x, int n) {
  const int order = state->delayLen;
  const double* b = StateRegion(state, state->taps);
  double* d = StateRegion(state, state->delayLine);
  for (int i = 0; i < order; ++i) {
    double v = 0.0;
    for (int k = order; k > i; --k) v = MulAdd(b[k], x[n + i - k], v);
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
    for (int k = order; k > i; --k) v = MulSub(a[k], y[n + i - k], v);
    d[i] = v;
  }
}

void PerSample(const double* src, double* out, int n, NuvsIIRState_64f* state) {
  for (int i = 0; i < n; ++i) ArbitraryStep(src[i], out + i, state);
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
// Orders 2 to 8 on the AVX paths. The direct kernel must not write over
// source samples it has still to read, so filtering in place goes through the
// work buffer and a copy.
void SmallOrderBlock(const double* src, double* dst, int n, NuvsIIRState_64f* state) {
  const int order = state->delayLen;
  double* work = StateRegion(state, state->work);
  double* out = src == dst ? work : dst;
  if (n > order) {
    PerSample(src, out, order, state);
    RebuildInputHalf(state, src, n);
    ref::SmallOrderDirect(src, out + order, n - order, state);
    if (out == work) std::memcpy(dst, work, sizeof(double) * n);
    RebuildOutputHalf(state, dst, n);
  } else {
    PerSample(src, out, n, state);
    if (out == work) std::memcpy(dst, work, sizeof(double) * n);
  }
}
#endif

}  // namespace

void FilterArbitrary(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* state) {
  const int order = state->delayLen;
  const bool smallOrder = kHasSmallOrder && order >= kSmallOrderMin && order <= kSmallOrderMax;
  if (ArbitraryPerSampleOnly(state)) {  // the initialisation's choice of method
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

}  // namespace ref

NUV_PATH_END
