// The filtering driver for the arbitrary-order form: blocks of at most 1024
// samples, each through the per-sample recursion.
#include "frame/path.h"
#include "frame/paths.h"
#include "kernels/arbitrary_kernels.h"
#include "state/record.h"

NUV_PATH_BEGIN

void FilterArbitrary(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* state) {
  for (int done = 0; done < len; done += kMaxBlock) {
    const int n = len - done < kMaxBlock ? len - done : kMaxBlock;
    const double* src = pSrc + done;
    double* dst = pDst + done;
    for (int i = 0; i < n; ++i) ArbitraryStep(src[i], dst + i, state);
  }
}

NUV_PATH_END
