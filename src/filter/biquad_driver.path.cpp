// SPDX-License-Identifier: BSD-3-Clause
// Filtering of a biquad cascade: blocks of at most 1024 samples, each taking
// the block method when it holds more than four samples per section, else
// the per-sample kernel. Sections with a pole outside the unit circle take
// the per-sample kernel in every block (state/method_choice.h): in a block
// that takes the block method, the cascade runs as runs of sections, each
// run by its method, one after the other in place in the destination.
#include "filter/drivers.h"
#include "frame/path.h"
#include "kernels/biquad_kernels.h"
#include "state/method_choice.h"
#include "state/record.h"

NUV_PATH_BEGIN

namespace {

bool PerSampleSection(const double* taps, int j) { return BiQuadSectionNeedsPerSample(taps + 5 * j); }

// The block of n samples (n > 4 sections) with each run of sections by its
// method.
void MixedBlock(const double* src, double* dst, int n, NuvsIIRState_64f* state, const double* taps) {
  const int sections = state->numSections;
  for (int j = 0; j < sections;) {
    const bool perSample = PerSampleSection(taps, j);
    int k = j + 1;
    while (k < sections && PerSampleSection(taps, k) == perSample) ++k;
    const double* in = j == 0 ? src : dst;
    if (perSample)
      BiQuadStepRunSections(in, dst, n, state, j, k);
    else
      BiQuadBlockSections(in, dst, n, state, j, k);
    j = k;
  }
}

}  // namespace

void FilterBiQuad(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* pState) {
  const int sections = pState->numSections;
  const double* taps = StateRegion(pState, pState->taps);
  const bool mixed = len > 4 * sections && BiQuadCascadeNeedsPerSample(taps, sections);
  while (len > 0) {
    const int n = len < kMaxBlock ? len : kMaxBlock;
    if (n <= 4 * sections) {
      BiQuadStepRun(pSrc, pDst, n, pState);
    } else if (mixed) {
      MixedBlock(pSrc, pDst, n, pState, taps);
    } else {
      BiQuadBlockCascade(pSrc, pDst, n, pState);
    }
    pSrc += n;
    pDst += n;
    len -= n;
  }
}

NUV_PATH_END
