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

#include "filter/drivers.h"
#include "frame/path.h"
#include "kernels/arbitrary_kernels.h"
#include "kernels/arbitrary_rebuild.h"
#include "state/record.h"
#include "state/small_order_table.h"
#include "vector/vector.h"

NUV_PATH_BEGIN

namespace {

void PerSample(const double* src, double* out, int n, NuvsIIRState_64f* state) { ArbitraryStepRun(src, out, n, state); }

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
