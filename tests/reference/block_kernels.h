// SPDX-License-Identifier: BSD-3-Clause
// Kernels that only the tests call, compiled once per path with that path's
// flags:
//   BiQuadBlockSection: the block method for section `section` over one block
//     of n > 4 samples: the feed-forward pass, the first two outputs from the
//     delay line, the rebuild of the delay line around the recursive pass.
//     `in` may equal `out`. Built from the library's driver steps and the
//     two passes below.
//   SmallOrderDirect (AVX paths): 2 <= N <= 8, out[-N .. -1] hold the
//     preceding outputs; writes out[0 .. m-1]; src and out do not overlap.
#ifndef NUV_TESTS_REFERENCE_BLOCK_KERNELS_H
#define NUV_TESTS_REFERENCE_BLOCK_KERNELS_H

#include "frame/path.h"
#include "state/record.h"

namespace nuv {
// clang-format off
NUV_IN_EVERY_PATH(
void BiQuadBlockSection(const double* in, double* out, int n, NuvsIIRState_64f* state, int section);

// Feed-forward pass of one section: work[k] = b2*x[k] + b1*x[k+1] + b0*x[k+2]
// for k < count. `work` and `numer` (b0, b0, b1, b1, b2, b2) are 16-byte
// aligned; `x` may lie at any byte address. count >= 1.
void BiQuadNumeratorPass(const double* x, double* work, int count, const double* numer);

// Recursive pass of one section: y[k+2] = work[k] + U*y[k+1] + G*y[k] for
// k < count, four outputs per step with the look-ahead matrix `recur` (twenty
// values, 16-byte aligned). y[0] and y[1] hold the first two outputs; `y`
// may lie at any byte address. count >= 3.
void BiQuadRecursivePass(const double* work, double* y, int count, const double* recur);
)
// clang-format on
NUV_IN_AVX_PATHS(void SmallOrderDirect(const double* src, double* out, int m, const NuvsIIRState_64f* state);)
}  // namespace nuv

#endif
