// SPDX-License-Identifier: BSD-3-Clause
// The reference copies of the arbitrary-order form: the per-sample kernel,
// the two passes of the block method, the driver and the small-order direct
// kernel of the AVX paths, each in its plain schedule, one output or one
// step after the other. The library's kernels schedule the same arithmetic
// for speed and must give exactly these bits on every path. The copies are
// written in their own operations (reference/reference_ops.h) and call no
// code of the library's kernels or its vector copy, so that a change to a
// kernel cannot change what the kernel is checked against; they change only
// with a deliberate change of a path's results. Compiled once per path with
// that path's flags, inside nuv::<path>::ref; the reference driver runs
// these copies only.
#ifndef NUV_TESTS_REFERENCE_ARBITRARY_REFERENCE_H
#define NUV_TESTS_REFERENCE_ARBITRARY_REFERENCE_H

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
