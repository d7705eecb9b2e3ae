// SPDX-License-Identifier: BSD-3-Clause
// The driver's own steps around one biquad section's block: the first two
// outputs from the delay line and the two halves of the delay-line rebuild.
// Both block schedules (section after section, and sections interleaved)
// take them from here, so that their arithmetic cannot drift apart. Include
// only from per-path sources: the definitions live in the path namespace.
#ifndef NUV_KERNELS_BIQUAD_SECTION_STEPS_H
#define NUV_KERNELS_BIQUAD_SECTION_STEPS_H

#include "frame/path.h"
#include "frame/scalar.h"

NUV_PATH_BEGIN

// y0 and y1 from the section's first two inputs and delay values d[0], d[1];
// taps are the section's b0, b1, b2, a1, a2.
static inline void BiQuadFirstOutputs(double x0, double x1, const double* taps, const double* d, double* y0,
                                      double* y1) {
  const double b0 = taps[0], b1 = taps[1], a1 = taps[3];
  if constexpr (kFused) {
    *y0 = FusedMulAdd(x0, b0, d[0]);
    *y1 = FusedMulAdd(x0, b1, FusedMulAdd(b0, x1, FusedMulAdd(-a1, *y0, d[1])));
  } else {
    *y0 = (x0 * b0) + d[0];
    *y1 = ((d[1] - (a1 * *y0)) + (x1 * b0)) + (b1 * x0);
  }
}

// Input half of the rebuild from the block's last two inputs xa = x[n-2],
// xb = x[n-1]; numer is the section's numerTable slice (b1 at 2, b2 at 4).
static inline void BiQuadRebuildInput(double xa, double xb, const double* numer, double* d0, double* d1) {
  const double nb1 = numer[2], nb2 = numer[4];
  if constexpr (kFused)
    *d0 = FusedMulAdd(xa, nb2, nb1 * xb);
  else
    *d0 = (nb2 * xa) + (nb1 * xb);
  *d1 = nb2 * xb;
}

// Output half of the rebuild from the block's last two outputs ya = y[n-2],
// yb = y[n-1]; U and G are R00 and R10 of the look-ahead matrix. Writes the
// section's two delay values.
static inline void BiQuadRebuildOutput(double ya, double yb, const double* recur, double d0, double d1, double* dly) {
  const double U = recur[0], G = recur[4];
  if constexpr (kFused) {
    dly[0] = FusedMulAdd(U, yb, FusedMulAdd(G, ya, d0));
    dly[1] = FusedMulAdd(G, yb, d1);
  } else {
    dly[0] = ((G * ya) + (U * yb)) + d0;
    dly[1] = (G * yb) + d1;
  }
}

NUV_PATH_END

#endif
