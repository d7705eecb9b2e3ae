// SPDX-License-Identifier: BSD-3-Clause
// Frozen copies of the arbitrary-order per-sample kernel, the two passes of
// the block method, the driver and the small-order direct kernel of the AVX
// paths, in their plain schedules. The library's kernels are scheduled for
// speed and must give exactly these bits on every path; the copies never
// change with them. Compiled once per path with that path's flags, inside
// nuv::<path>::ref; the reference driver runs these copies only.
#ifndef NUVS_TESTS_REFERENCE_ARBITRARY_REFERENCE_H
#define NUVS_TESTS_REFERENCE_ARBITRARY_REFERENCE_H

#include "frame/path.h"
#include "state/record.h"

namespace nuv {
NUV_IN_EVERY_PATH(namespace ref {
  void ArbitraryStep(double x, double* y, NuvsIIRState_64f* state);
  void ArbitraryNumeratorPass(const double* src, double* out, int m, const double* table, int order);
  void ArbitraryRecursivePass(const double* xp, double* y, int m, const double* table, int order);
  void FilterArbitrary(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* state);
  void SmallOrderDirect(const double* src, double* out, int m, const NuvsIIRState_64f* state);
})
}  // namespace nuv

#endif
