// SPDX-License-Identifier: BSD-3-Clause
// The block method of one biquad section, in the plain section-after-section
// schedule, from the library's driver steps and the plain passes of
// biquad_passes.path.cpp: the interleaved schedule of
// BiQuadBlockCascade must leave exactly these outputs and delay values.
#include "frame/path.h"
#include "frame/scalar.h"
#include "kernels/biquad_section_steps.h"
#include "reference/block_kernels.h"
#include "state/record.h"

NUV_PATH_BEGIN

void BiQuadBlockSection(const double* in, double* out, int n, NuvsIIRState_64f* state, int section) {
  const double* taps = StateRegion(state, state->taps) + 5 * section;
  const double* numer = StateRegion(state, state->numerTable) + 6 * section;
  const double* recur = StateRegion(state, state->recurTable) + 20 * section;
  double* dly = StateRegion(state, state->delayLine) + 2 * section;
  double* work = StateRegion(state, state->work);

  BiQuadNumeratorPass(in, work, n - 2, numer);

  // The first two outputs from the delay line; both inputs are read before
  // either output is written (in may equal out).
  const double x0 = LoadSample(in), x1 = LoadSample(in + 1);
  double y0, y1;
  BiQuadFirstOutputs(x0, x1, taps, dly, &y0, &y1);
  StoreSample(out, y0);
  StoreSample(out + 1, y1);

  // Input half of the rebuild, before the recursive pass overwrites the
  // block's last inputs.
  double d0, d1;
  BiQuadRebuildInput(LoadSample(in + n - 2), LoadSample(in + n - 1), numer, &d0, &d1);

  BiQuadRecursivePass(work, out, n - 2, recur);

  // Output half of the rebuild.
  BiQuadRebuildOutput(LoadSample(out + n - 2), LoadSample(out + n - 1), recur, d0, d1, dly);
}

NUV_PATH_END
