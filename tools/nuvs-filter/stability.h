// SPDX-License-Identifier: BSD-3-Clause
// Whether a denominator a0 + a1 z^-1 + ... + aN z^-N has every pole inside
// the unit circle, and how far out its outermost pole lies.
#ifndef NUVS_FILTER_STABILITY_H
#define NUVS_FILTER_STABILITY_H

#include <cstddef>
#include <vector>

namespace nuvsfilter {

struct PoleCheck {
  bool decided = true;  // false: too high an order to decide (see kMaxCheckedOrder)
  bool stable = true;   // every pole strictly inside the unit circle
  // Unstable: the outermost pole's radius (NaN above kMaxRootOrder).
  // Stable: a bound on it, or NaN when the bound did not decide.
  double radius = 0.0;
};

// Orders above this are decided by a bound on the poles only (a pass over
// the taps); below it, by the reflection coefficients (work of the square of
// the order). The roots, which name the radius of an unstable filter, are
// found up to kMaxRootOrder.
constexpr std::size_t kMaxCheckedOrder = 4000;
constexpr std::size_t kMaxRootOrder = 300;

// a: a0..aN with a0 != 0; trailing zeros are allowed.
PoleCheck CheckPoles(const std::vector<double>& a);

}  // namespace nuvsfilter

#endif
