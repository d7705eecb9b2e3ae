// SPDX-License-Identifier: BSD-3-Clause
// An output depends on no later input: a non-finite sample must leave every
// output before it as the same signal with a zero there gives it.
#ifndef NUV_TEST_SUPPORT_CAUSAL_H
#define NUV_TEST_SUPPORT_CAUSAL_H

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace nuvtest {

// The three values that arithmetic cannot absorb, in turn.
inline double NonFinite(int k) {
  const double v[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity()};
  return v[k % 3];
}

// Runs `filter(input, output)` (a fresh state each time, the same calls) on
// x with `bad` at `place` and on x with 0 there. Returns an empty string when
// every output before `place` has the same bits in both runs and the output
// at `place` is not finite (the bad value did go in), else what went wrong.
template <class Filter>
std::string CheckEarlierOutputs(const std::vector<double>& x, int place, double bad, Filter&& filter) {
  std::vector<double> withBad(x), withZero(x), yBad(x.size()), yZero(x.size());
  withBad[place] = bad;
  withZero[place] = 0.0;
  filter(withBad, yBad);
  filter(withZero, yZero);
  for (int i = 0; i < place; ++i)
    if (std::memcmp(&yBad[i], &yZero[i], sizeof(double)) != 0)
      return "output " + std::to_string(i) + " before the " + std::to_string(bad) + " at " + std::to_string(place) +
             " is " + std::to_string(yBad[i]) + " (" + std::to_string(yZero[i]) + " with a zero there)";
  if (std::isfinite(yBad[place])) return "the output at " + std::to_string(place) + " stayed finite";
  return "";
}

}  // namespace nuvtest

#endif
