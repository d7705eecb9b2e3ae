// Filtering of a biquad cascade: blocks of at most 1024 samples, each taking
// the block method section after section when it holds more than four
// samples per section, else the per-sample kernel.
#include "frame/path.h"
#include "frame/paths.h"
#include "kernels/biquad_kernels.h"
#include "kernels/scalar.h"
#include "state/record.h"

NUV_PATH_BEGIN

void BiQuadBlockSection(const double* in, double* out, int n, NuvsIIRState_64f* state, int section) {
  const double* taps = StateRegion(state, state->taps) + 5 * section;
  const double* numer = StateRegion(state, state->numerTable) + 6 * section;
  const double* recur = StateRegion(state, state->recurTable) + 20 * section;
  double* dly = StateRegion(state, state->delayLine) + 2 * section;
  double* work = StateRegion(state, state->work);

  BiQuadNumerPass(in, work, n - 2, numer);

  // The first two outputs from the delay line; both inputs are read before
  // either output is written (in may equal out).
  const double x0 = LoadSample(in), x1 = LoadSample(in + 1);
  const double b0 = taps[0], b1 = taps[1], a1 = taps[3];
  double y0, y1;
  if constexpr (kFused) {
    y0 = FusedMulAdd(x0, b0, dly[0]);
    y1 = FusedMulAdd(x0, b1, FusedMulAdd(b0, x1, FusedMulAdd(-a1, y0, dly[1])));
  } else {
    y0 = (x0 * b0) + dly[0];
    y1 = ((dly[1] - (a1 * y0)) + (x1 * b0)) + (b1 * x0);
  }
  StoreSample(out, y0);
  StoreSample(out + 1, y1);

  // Input half of the rebuild, before the recursive pass overwrites the
  // block's last inputs.
  const double xa = LoadSample(in + n - 2), xb = LoadSample(in + n - 1);
  const double nb1 = numer[2], nb2 = numer[4];
  double d0, d1;
  if constexpr (kFused)
    d0 = FusedMulAdd(xa, nb2, nb1 * xb);
  else
    d0 = (nb2 * xa) + (nb1 * xb);
  d1 = nb2 * xb;

  BiQuadRecurPass(work, out, n - 2, recur);

  // Output half of the rebuild.
  const double ya = LoadSample(out + n - 2), yb = LoadSample(out + n - 1);
  const double U = recur[0], G = recur[4];
  if constexpr (kFused) {
    dly[0] = FusedMulAdd(U, yb, FusedMulAdd(G, ya, d0));
    dly[1] = FusedMulAdd(G, yb, d1);
  } else {
    dly[0] = ((G * ya) + (U * yb)) + d0;
    dly[1] = (G * yb) + d1;
  }
}

void FilterBiQuad(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* pState) {
  const int sections = pState->numSections;
  while (len > 0) {
    const int n = len < kMaxBlock ? len : kMaxBlock;
    if (n > 4 * sections) {
      // After the first section the cascade runs in place in the destination.
      BiQuadBlockSection(pSrc, pDst, n, pState, 0);
      for (int j = 1; j < sections; ++j) BiQuadBlockSection(pDst, pDst, n, pState, j);
    } else {
      for (int i = 0; i < n; ++i) BiQuadStep(LoadSample(pSrc + i), pDst + i, pState);
    }
    pSrc += n;
    pDst += n;
    len -= n;
  }
}

NUV_PATH_END
