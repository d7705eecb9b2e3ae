// Filtering of a biquad cascade: blocks of at most 1024 samples, each sample
// through the per-sample kernel.
#include "frame/path.h"
#include "frame/paths.h"
#include "kernels/biquad_kernels.h"
#include "kernels/scalar.h"
#include "state/record.h"

NUV_PATH_BEGIN

void FilterBiQuad(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* pState) {
  while (len > 0) {
    const int n = len < kMaxBlock ? len : kMaxBlock;
    for (int i = 0; i < n; ++i) BiQuadStep(LoadSample(pSrc + i), pDst + i, pState);
    pSrc += n;
    pDst += n;
    len -= n;
  }
}

NUV_PATH_END
