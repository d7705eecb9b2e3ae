// SPDX-License-Identifier: BSD-3-Clause
// Filtering of a biquad cascade: blocks of at most 1024 samples, each taking
// the block method when it holds more than four samples per section, else
// the per-sample kernel.
#include "filter/drivers.h"
#include "frame/path.h"
#include "kernels/biquad_kernels.h"
#include "state/record.h"

NUV_PATH_BEGIN

void FilterBiQuad(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* pState) {
  const int sections = pState->numSections;
  while (len > 0) {
    const int n = len < kMaxBlock ? len : kMaxBlock;
    if (n > 4 * sections) {
      BiQuadBlockCascade(pSrc, pDst, n, pState);
    } else {
      BiQuadStepRun(pSrc, pDst, n, pState);
    }
    pSrc += n;
    pDst += n;
    len -= n;
  }
}

NUV_PATH_END
