// SPDX-License-Identifier: BSD-3-Clause
// The plain loops that the filter benchmark measures nuvs against, as a user
// would write them in C: compiled in a file of their own with -O3
// -march=native and the compiler's default contraction of multiply-adds
// (bench/CMakeLists.txt), not with the library's flags.
#include "plain_loops.h"

void PlainSosfilt(const double* taps, int sections, double* z, const double* x, double* y, int n) {
  for (int t = 0; t < n; ++t) {
    double v = x[t];
    for (int s = 0; s < sections; ++s) {
      const double* c = taps + 6 * s;
      double* d = z + 2 * s;
      const double out = c[0] * v + d[0];
      d[0] = c[1] * v - c[4] * out + d[1];
      d[1] = c[2] * v - c[5] * out;
      v = out;
    }
    y[t] = v;
  }
}

void PlainSections(const double* taps, int sections, double* z, const double* x, double* y, int n) {
  for (int s = 0; s < sections; ++s) {
    const double* c = taps + 6 * s;
    const double b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[4], a2 = c[5];
    double d0 = z[2 * s], d1 = z[2 * s + 1];
    const double* in = s == 0 ? x : y;
    for (int t = 0; t < n; ++t) {
      const double v = in[t];
      const double out = b0 * v + d0;
      d0 = b1 * v - a1 * out + d1;
      d1 = b2 * v - a2 * out;
      y[t] = out;
    }
    z[2 * s] = d0;
    z[2 * s + 1] = d1;
  }
}

void PlainLfilter(const double* taps, int order, double* z, const double* x, double* y, int n) {
  const double* b = taps;
  const double* a = taps + order + 1;
  for (int t = 0; t < n; ++t) {
    const double v = x[t];
    const double out = b[0] * v + z[0];
    for (int k = 0; k + 1 < order; ++k) z[k] = b[k + 1] * v + z[k + 1] - a[k + 1] * out;
    z[order - 1] = b[order] * v - a[order] * out;
    y[t] = out;
  }
}
