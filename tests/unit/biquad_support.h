// SPDX-License-Identifier: BSD-3-Clause
// Shared pieces of the biquad tests: a state in a guarded buffer of exactly
// the queried size, test cascades with a controlled gain, and the error bound
// against the long-double reference.
#ifndef NUV_TESTS_UNIT_BIQUAD_SUPPORT_H
#define NUV_TESTS_UNIT_BIQUAD_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "api/path_table.h"
#include "nuvs.h"
#include "state/record.h"
#include "support/guarded.h"
#include "support/reference.h"

namespace biquadtest {

inline std::uint64_t Bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline int QueriedSize(int sections) {
  int size = 0;
  EXPECT_EQ(nuvsIIRGetStateSize_BiQuad_64f(sections, &size), nuvStsNoErr);
  return size;
}

// A biquad state inside a guarded buffer of exactly the queried size,
// starting `offset` bytes past a 64-byte boundary.
struct GuardedState {
  GuardedState(int sections, std::size_t offset = 0) : buf(QueriedSize(sections), offset) {}

  NuvStatus Init(int path, const std::vector<double>& taps, const double* delay = nullptr) {
    return nuv::kPathOps[path].initBiQuad(&state, taps.data(), static_cast<int>(taps.size() / 6), delay, buf.bytes());
  }
  const double* Region(std::uint32_t offset) const { return nuv::StateRegion(state, offset); }
  std::vector<double> Read(std::uint32_t offset, int count) const {
    const double* p = Region(offset);
    return std::vector<double>(p, p + count);
  }
  std::vector<double> Delay() const { return Read(state->delayLine, state->delayLen); }

  nuvtest::GuardedBuffer buf;
  NuvsIIRState_64f* state = nullptr;
};

using nuvtest::LoadAt;
using nuvtest::StoreAt;

// The peak of |H(e^jw)| of b0 + b1 z^-1 + b2 z^-2 over a0 + a1 z^-1 + a2 z^-2,
// on a fine grid.
inline double PeakGain(double b0, double b1, double b2, double a0, double a1, double a2) {
  double peak = 0;
  for (int k = 0; k <= 4096; ++k) {
    const std::complex<double> z1 = std::polar(1.0, -M_PI * k / 4096.0), z2 = z1 * z1;
    const double g = std::abs((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2));
    peak = g > peak ? g : peak;
  }
  return peak;
}

// A random stable cascade whose sections all have a peak gain of about 1, so
// that a long cascade neither dies out nor blows up: the first twelve
// sections have random numerators scaled to a peak gain of 1, any further
// sections are all-pass (numerator a2, a1, a0: gain 1 at every frequency).
inline std::vector<double> TestCascade(int sections, std::mt19937_64& rng, double maxRadius = 0.95) {
  std::vector<double> taps = nuvtest::RandomStableBiQuads(sections, rng, maxRadius);
  for (int s = 0; s < sections; ++s) {
    double* c = &taps[6 * s];
    if (s < 12) {
      const double g = PeakGain(c[0], c[1], c[2], c[3], c[4], c[5]);
      for (int k = 0; k < 3; ++k) c[k] /= g;
    } else {
      c[0] = c[5];
      c[1] = c[4];
      c[2] = c[3];
      if (c[0] == 0.0) c[0] = 1e-3;  // b0 must not be zero
    }
  }
  return taps;
}

// Bound on the RMS of the output error of a cascade against the exact
// recursion. Each section adds, per sample, rounding errors of at most a few
// units of eps times the size of the terms that it sums: T_j = (sum of its
// normalised taps + the magnitudes of its look-ahead weights, which are the
// first impulse-response values h_c of 1/A_j) times the largest signal at its
// input or output. Those errors go through the section's own feedback, which
// amplifies an error's RMS by at most max|1/A_j(e^jw)|, and then through the
// later sections, whose peak gains are about 1 and so do not amplify RMS.
// K = 8 covers the handful of roundings per output of every method.
struct ErrorBound {
  double rms = 0;      // bound on the RMS error of the output
  double tapsSum = 0;  // largest sum of |normalised taps| of a section
};

inline ErrorBound CascadeErrorBound(const std::vector<double>& taps, const std::vector<double>& x) {
  const int sections = static_cast<int>(taps.size() / 6);
  std::vector<long double> sig(x.begin(), x.end());
  long double peakIn = nuvtest::MaxAbs(sig);
  ErrorBound e;
  const double eps = std::ldexp(1.0, -52);
  for (int s = 0; s < sections; ++s) {
    const double* c = &taps[6 * s];
    const long double r = 1.0L / c[3];
    const long double B0 = c[0] * r, B1 = c[1] * r, B2 = c[2] * r, A1 = c[4] * r, A2 = c[5] * r;
    long double d0 = 0, d1 = 0, peakOut = 0;
    for (long double& v : sig) {
      const long double y = B0 * v + d0;
      d0 = B1 * v - A1 * y + d1;
      d1 = B2 * v - A2 * y;
      v = y;
      peakOut = std::fabs(y) > peakOut ? std::fabs(y) : peakOut;
    }
    // First impulse-response values of 1/A: the look-ahead weights.
    long double h[6] = {1, 0, 0, 0, 0, 0}, hsum = 0;
    for (int k = 1; k < 6; ++k) h[k] = -A1 * h[k - 1] - (k >= 2 ? A2 * h[k - 2] : 0);
    for (long double v : h) hsum += std::fabs(v);
    const long double tsum = std::fabs(B0) + std::fabs(B1) + std::fabs(B2) + std::fabs(A1) + std::fabs(A2);
    const double inverseGain = PeakGain(1, 0, 0, 1, static_cast<double>(A1), static_cast<double>(A2));
    const long double peak = peakIn > peakOut ? peakIn : peakOut;
    e.rms += static_cast<double>(8 * eps * inverseGain * (tsum + 3 * hsum) * peak);
    e.tapsSum = static_cast<double>(tsum) > e.tapsSum ? static_cast<double>(tsum) : e.tapsSum;
    peakIn = peakOut;
  }
  return e;
}

inline double RmsError(const std::vector<double>& y, const std::vector<long double>& ref) {
  long double sum = 0;
  for (size_t i = 0; i < y.size(); ++i) sum += (y[i] - ref[i]) * (y[i] - ref[i]);
  return static_cast<double>(std::sqrt(sum / y.size()));
}

inline double Rms(const std::vector<long double>& y) {
  long double sum = 0;
  for (long double v : y) sum += v * v;
  return static_cast<double>(std::sqrt(sum / y.size()));
}

}  // namespace biquadtest

#endif
