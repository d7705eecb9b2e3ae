// SPDX-License-Identifier: BSD-3-Clause
// The arbitrary-order kernels of every code path: the per-sample recursion
// and the numerator and recursive passes of the two-pass block method (the
// small-order runs of the AVX paths are in small_order_run.h, the driver's
// delay-line rebuild and small-order sequence in arbitrary_rebuild.h).
// Declared inside each path's namespace, so that per-path sources and the
// tests see the same names.
//
// Callers guarantee what each kernel relies on; nothing is checked:
//   ArbitraryStep: a state of the arbitrary-order form, delay line 16-byte
//     aligned (the carving guarantees it).
//   ArbitraryStepRun: ArbitraryStep for src[0 .. n-1] into out[0 .. n-1],
//     each sample read before its output is written (so src may be out);
//     the same bits, on the AVX paths with the delay line in registers for
//     orders kStepRunMin .. kStepRunMax.
//   ArbitraryNumeratorPass: out[i] = sum_k B_k * src[i + N - k], i < m; `out`
//     and `table` 16-byte aligned, src anywhere; reads src[0 .. m+N-1].
//   ArbitraryRecursivePass: y[0 .. N-1] hold the preceding outputs; writes
//     y[N .. N+m-1] from xp[0 .. m-1]; `xp` and `table` 16-byte aligned.
#ifndef NUV_KERNELS_ARBITRARY_KERNELS_H
#define NUV_KERNELS_ARBITRARY_KERNELS_H

#include "frame/path.h"
#include "state/record.h"

namespace nuv {
constexpr int kStepRunMin = 5;
constexpr int kStepRunMax = 32;
// The 64-bit build has sixteen vector registers, the 32-bit build eight:
// schedules that keep two groups of outputs in flight run only where there
// are sixteen (with eight they spill, and lose to one group at a time).
constexpr bool kSixteenVectorRegisters = sizeof(void*) == 8;
}  // namespace nuv

namespace nuv {
// clang-format off
NUV_IN_EVERY_PATH(
  void ArbitraryStep(double x, double* y, NuvsIIRState_64f* state);
  void ArbitraryStepRun(const double* src, double* out, int n, NuvsIIRState_64f* state);
  void ArbitraryNumeratorPass(const double* src, double* out, int m, const double* table, int order);
  void ArbitraryRecursivePass(const double* xp, double* y, int m, const double* table, int order);
)
// clang-format on
}  // namespace nuv

#endif
