// SPDX-License-Identifier: BSD-3-Clause
// The choice between the block methods and the per-sample recursion for the
// arbitrary-order form.
//
// Both block methods advance four outputs per step with the look-ahead table,
// the four-step map of the recursion: R[j][l] = sum_{i<=l} h_i f_{j+l-i}, h
// the impulse response of 1/A and f_j = -A_{j+1}. Each step rounds sums of
// products R[j][l] y[t-1-j], so it adds a local error of about
// eps * S * |y|, where S = max_l sum_j |R[j][l]|; the rounded table also
// perturbs the map itself by the same relative amount. Those errors then pass
// through the filter's own dynamics, whose gain for such errors is the
// energy norm of the impulse response, ||h||_2. The expected error of the
// block methods, relative to the output's peak, is therefore
//   E = eps * S * ||h||_2.
// Measured against a long-double recursion on 60000 samples of noise, over
// 1174 stable direct-form filters (Butterworth, Chebyshev I and II and
// elliptic designs of orders 2 to 16 at cutoffs from 0.01 to 0.9 of Nyquist,
// low- and high-pass, and random stable filters of orders 1 to 100 with
// poles up to radius 0.999), on every path, a least-squares fit of
// log(error) gives error = 0.8 * eps * S^0.9 * ||h||_2^1.0 * (sum|A|)^1.0;
// S stands for S^0.9 * sum|A| within the scatter (a factor of 1.7), and for
// E between 1e-12 and 1e-10 no error exceeded 2.5 E. Every filter whose
// block-method error was more than 1e-10 of the peak and more than ten times
// the per-sample recursion's had E of 7e-11 or more; every one that diverged
// had E above 0.1. Filters with E <= 1e-11 keep the block methods (their
// error stays below about 3e-11 of the peak, the largest measured was
// 1.1e-11); the others take the per-sample recursion.
//
// Divergence is the extreme case of the same perturbation: the rounded map
// has an eigenvalue outside the unit circle only when its perturbation,
// about eps * S relative to the map, is comparable with the inverse of the
// filter's gain, and at E <= 1e-11 it is eleven orders of magnitude smaller
// than the perturbation the outputs already feel at that gain. A short probe
// could not see a drift that takes thousands of samples to show; the bound
// needs no samples at all.
//
// A table whose rows sum to at most 1.5 times the feedback taps (S <=
// 1.5 sum|A|; order 1 with |f_0| <= 1, the exact examples, an integrator)
// rounds no worse than the per-sample recursion does, whatever the filter's
// condition: such filters keep the block methods without the test below
// (over the filters above their error stayed within 6 times the per-sample
// recursion's).
//
// ||h||_2 comes from the reflection coefficients k_m of A (the step-down
// recursion): A is stable exactly when every |k_m| < 1, and then
// ||h||_2^2 = prod 1 / (1 - k_m^2). A filter with a growing table whose
// step-down finds some |k_m| >= 1 (unstable, or so ill-conditioned that the
// step-down in double cannot tell, or not finite) takes the per-sample
// recursion. The cost is O(N^2) operations with one division per order, and
// the step-down stops as soon as the bound is passed; orders of 256 and more
// never reach a block method and are not examined.
#include "state/method_choice.h"

#include <cfenv>
#include <cmath>
#include <limits>

#include "state/record.h"

namespace nuv {

namespace {

bool Decide(int order, const double* taps, double* scratch) {
  const int n = order;
  if (4 * n >= kMaxBlock) return true;  // no block is ever long enough
  const double* a = taps + n;           // a[k] = A_k, k = 1 .. N
  auto f = [a, n](int j) { return j < n ? -a[j + 1] : 0.0; };

  // S = max_l sum_j |R[j][l]| from h_1 .. h_3.
  const double h[4] = {1.0, f(0), f(0) * f(0) + f(1), (f(0) * (f(0) * f(0) + f(1)) + f(1) * f(0)) + f(2)};
  double s = 0.0, sumA = 0.0;
  for (int j = 0; j < n; ++j) sumA += std::fabs(a[j + 1]);
  for (int l = 0; l < 4; ++l) {
    double row = 0.0;
    for (int j = 0; j < n; ++j) {
      double r = 0.0;
      for (int i = 0; i <= l; ++i) r += h[i] * f(j + l - i);
      row += std::fabs(r);
    }
    if (row > s) s = row;
  }

  if (s <= kFlatTableGrowth * sumA) return false;

  // E^2 = eps^2 S^2 ||h||^2 > limit^2, tested as ||h||^2 > bound; the step-down stops
  // as soon as the product of the factors 1 / (1 - k^2), which only grows,
  // passes the bound.
  const double eps = std::numeric_limits<double>::epsilon();
  const double ratio = kBlockMethodErrorLimit / (eps * s);
  const double bound = ratio * ratio;
  if (!(bound >= 1.0)) return true;  // also S not finite

  double* c = scratch;  // c[1 .. m] the current polynomial, c[0] = 1
  for (int k = 1; k <= n; ++k) c[k - 1] = a[k];
  double energy = 1.0;
  for (int m = n; m >= 1; --m) {
    const double k = c[m - 1];
    if (!(std::fabs(k) < 1.0)) return true;
    const double d = 1.0 - k * k;
    energy = energy / d;
    if (!(energy <= bound)) return true;
    const double r = 1.0 / d;
    // c_i := (c_i - k c_{m-i}) / (1 - k^2) for i = 1 .. m-1, pairs in place.
    for (int i = 1, j = m - 1; i <= j; ++i, --j) {
      const double ci = c[i - 1], cj = c[j - 1];
      c[i - 1] = (ci - k * cj) * r;
      c[j - 1] = (cj - k * ci) * r;
    }
  }
  return false;
}

}  // namespace

// The biquad block method's look-ahead matrix holds the powers of the
// section's poles up to the fourth, so a pole of radius r > 1 weighs every
// rounding of a step of four by up to r^4 against the per-sample
// recursion's one step. Where the output stays bounded while the recursion
// grows (zeros that cancel the poles, or a zero-phase pass started from the
// steady state), the block method's error then grows as fast as the
// per-sample recursion's but from a start 3 to 170 times higher: measured
// against a long-double recursion (bench/accuracy) on sections with b = a
// over radii 1.001 to 3 and angles 0.01 to 0.99 pi, on signals of 30, 600
// and 100000 samples, it broke the rule the arbitrary-order form keeps
// (within ten times the per-sample error, or below 1e-10 of the peak) for
// radii from 1.0001 up, wherever the signal was long enough. Poles on the
// unit circle and inside it kept the rule on every signal measured (at
// r = 1 and 100000 samples the block error was at most 3e-11 of the peak),
// as did every section whose output grows with its poles (no cancelling
// zeros), so only poles outside the circle take the per-sample recursion.
// z^2 + a1 z + a2 has both roots on or inside the unit circle exactly when
// |a2| <= 1 and |a1| <= 1 + a2; NaN taps keep the block method, whose
// outputs are NaN as the recursion's are.
bool BiQuadSectionNeedsPerSample(const double* sectionTaps) {
  const double a1 = sectionTaps[3], a2 = sectionTaps[4];
  return std::fabs(a2) > 1.0 || std::fabs(a1) > 1.0 + a2;
}

bool BiQuadCascadeNeedsPerSample(const double* taps, int sections) {
  for (int j = 0; j < sections; ++j)
    if (BiQuadSectionNeedsPerSample(taps + 5 * j)) return true;
  return false;
}

// The estimate rounds and divides; the caller's floating-point status flags
// are left as the rest of the initialisation leaves them.
bool ArbitraryNeedsPerSample(int order, const double* taps, double* scratch) {
  std::fexcept_t flags;
  std::fegetexceptflag(&flags, FE_ALL_EXCEPT);
  const bool perSample = Decide(order, taps, scratch);
  std::fesetexceptflag(&flags, FE_ALL_EXCEPT);
  return perSample;
}

}  // namespace nuv
