// SPDX-License-Identifier: BSD-3-Clause
// The biquad kernels of every code path, declared in each path's namespace,
// for the driver of the same path and for tests that call one path directly.
#ifndef NUV_KERNELS_BIQUAD_KERNELS_H
#define NUV_KERNELS_BIQUAD_KERNELS_H

#include "frame/path.h"
#include "nuvs.h"

namespace nuv {

// Internal kernels check nothing: their callers guarantee the arguments.
// clang-format off
NUV_IN_EVERY_PATH(
// One input sample through the whole cascade: writes the last section's
// output to *y (any alignment) and advances every section's delay line.
void BiQuadStep(double x, double* y, NuvsIIRState_64f* state);
// n samples, src[i] into dst[i] (any alignment, src may equal dst), with
// exactly the outputs and delay values of BiQuadStep sample after sample.
void BiQuadStepRun(const double* src, double* dst, int n, NuvsIIRState_64f* state);
// The same through sections first .. last-1 of the cascade only.
void BiQuadStepRunSections(const double* src, double* dst, int n, NuvsIIRState_64f* state, int first, int last);

// The block method over the whole cascade for one block of n > 4 samples,
// with the work of consecutive sections interleaved; every output and every
// delay value is the one that the block method of one section (feed-forward
// pass, first outputs, recursive pass, rebuild of the delay line) run section
// after section (src into dst, then dst in place) leaves. `src` may equal `dst`.
void BiQuadBlockCascade(const double* src, double* dst, int n, NuvsIIRState_64f* state);
// The same through sections first .. last-1 of the cascade only.
void BiQuadBlockSections(const double* src, double* dst, int n, NuvsIIRState_64f* state, int first, int last);
)
// clang-format on

}  // namespace nuv

#endif
