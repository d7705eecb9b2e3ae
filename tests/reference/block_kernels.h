// SPDX-License-Identifier: BSD-3-Clause
// Kernels that only the tests call, compiled once per path with that path's
// flags from the library's own parts:
//   BiQuadBlockSection: the block method for section `section` over one block
//     of n > 4 samples: the feed-forward pass, the first two outputs from the
//     delay line, the rebuild of the delay line around the recursive pass.
//     `in` may equal `out`.
//   SmallOrderDirect (AVX paths): 2 <= N <= 8, out[-N .. -1] hold the
//     preceding outputs; writes out[0 .. m-1]; src and out do not overlap.
#ifndef NUVS_TESTS_REFERENCE_BLOCK_KERNELS_H
#define NUVS_TESTS_REFERENCE_BLOCK_KERNELS_H

#include "frame/path.h"
#include "state/record.h"

namespace nuv {
NUV_IN_EVERY_PATH(void BiQuadBlockSection(const double* in, double* out, int n, NuvsIIRState_64f* state, int section);)
NUV_IN_AVX_PATHS(void SmallOrderDirect(const double* src, double* out, int m, const NuvsIIRState_64f* state);)
}  // namespace nuv

#endif
