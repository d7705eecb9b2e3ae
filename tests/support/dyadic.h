// SPDX-License-Identifier: BSD-3-Clause
// Exact-arithmetic cases for signs of zeros: filters and signals drawn from
// {+-0, +-1/2, +-1, +-2}. While magnitudes stay moderate every operation on
// them is exact, so two computations that must agree can differ only in the
// sign of an exact zero; the processor's inexact flag tells whether a run
// stayed exact.
#ifndef NUV_TEST_SUPPORT_DYADIC_H
#define NUV_TEST_SUPPORT_DYADIC_H

#include <cfenv>
#include <random>
#include <vector>

namespace nuvtest {

// Zeros of either sign half of the time (they are where signs can differ),
// else one of the six nonzero values.
inline double DyadicValue(std::mt19937_64& rng, bool nonzero = false) {
  static const double kNonzero[] = {0.5, -0.5, 1.0, -1.0, 2.0, -2.0};
  const unsigned r = static_cast<unsigned>(rng() % 12);
  if (!nonzero && r < 6) return r % 2 ? -0.0 : 0.0;
  return kNonzero[r % 6];
}

inline std::vector<double> DyadicSignal(int n, std::mt19937_64& rng) {
  std::vector<double> x(n);
  for (double& v : x) v = DyadicValue(rng);
  return x;
}

// 2*(N+1) taps of the direct form (b0..bN, a0..aN), a0 nonzero.
inline std::vector<double> DyadicDirect(int order, std::mt19937_64& rng) {
  std::vector<double> taps = DyadicSignal(2 * (order + 1), rng);
  taps[order + 1] = DyadicValue(rng, true);
  return taps;
}

// 6*S taps of a cascade (b0, b1, b2, a0, a1, a2 per section), b0 and a0
// nonzero (initialisation refuses a zero there).
inline std::vector<double> DyadicBiQuads(int sections, std::mt19937_64& rng) {
  std::vector<double> taps = DyadicSignal(6 * sections, rng);
  for (int j = 0; j < sections; ++j) {
    taps[6 * j] = DyadicValue(rng, true);
    taps[6 * j + 3] = DyadicValue(rng, true);
  }
  return taps;
}

// Runs f and tells whether no floating-point operation in it rounded.
template <class F>
bool RunsExactly(F&& f) {
  std::feclearexcept(FE_INEXACT);
  f();
  return !std::fetestexcept(FE_INEXACT);
}

}  // namespace nuvtest

#endif
