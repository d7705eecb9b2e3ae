// SPDX-License-Identifier: BSD-3-Clause
#include "stability.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace nuvsfilter {

namespace {

using Real = long double;
using Complex = std::complex<Real>;

// The monic polynomial z^N + c1 z^(N-1) + ... + cN of the poles, trailing
// zero taps (poles at the origin) left off.
std::vector<Real> Monic(const std::vector<double>& a) {
  std::size_t n = a.size();
  while (n > 1 && a[n - 1] == 0.0) --n;
  std::vector<Real> c(n);
  for (std::size_t i = 0; i < n; ++i) c[i] = static_cast<Real>(a[i]) / a[0];
  return c;
}

// The positive root of z^N = |c1| z^(N-1) + ... + |cN|, which bounds the
// radius of every root (Cauchy); found by bisection on [0, 1 + max |ci|].
Real CauchyBound(const std::vector<Real>& c) {
  const std::size_t n = c.size() - 1;
  if (n == 0) return 0;
  Real hi = 1;
  for (std::size_t i = 1; i <= n; ++i) hi = std::max(hi, 1 + std::fabs(c[i]));
  Real lo = 0;
  // f(z) = 1 - sum |ci| z^-i rises with z: negative below the root.
  auto f = [&](Real z) {
    Real s = 0, p = 1;
    for (std::size_t i = 1; i <= n; ++i) {
      p /= z;
      s += std::fabs(c[i]) * p;
      if (p == 0) break;
    }
    return 1 - s;
  };
  for (int it = 0; it < 200 && hi - lo > hi * 1e-15L; ++it) {
    Real mid = (lo + hi) / 2;
    (f(mid) < 0 ? lo : hi) = mid;
  }
  return hi;
}

// The step-down recursion: every pole inside the unit circle exactly when
// every reflection coefficient has magnitude below 1.
bool ReflectionsInside(std::vector<Real> c) {
  for (std::size_t m = c.size() - 1; m >= 1; --m) {
    const Real k = c[m];
    if (!(std::fabs(k) < 1)) return false;
    const Real d = 1 - k * k;
    std::vector<Real> next(m);
    for (std::size_t i = 0; i < m; ++i) next[i] = (c[i] - k * c[m - i]) / d;
    c.swap(next);
  }
  return true;
}

// The largest root radius, by simultaneous Newton steps with Aberth's
// correction, from starts spread on a circle of the Cauchy radius.
Real LargestRootRadius(const std::vector<Real>& c, Real bound) {
  const std::size_t n = c.size() - 1;
  std::vector<Complex> z(n);
  for (std::size_t k = 0; k < n; ++k)
    z[k] = std::polar(bound, static_cast<Real>(2 * 3.14159265358979323846L * (k + 0.25L) / n));
  for (int it = 0; it < 500; ++it) {
    Real change = 0;
    for (std::size_t k = 0; k < n; ++k) {
      Complex p = 1, dp = 0;
      for (std::size_t i = 1; i <= n; ++i) {
        dp = dp * z[k] + p;
        p = p * z[k] + c[i];
      }
      if (p == Complex(0)) continue;
      Complex ratio = p / dp, sum = 0;
      for (std::size_t j = 0; j < n; ++j)
        if (j != k) sum += Real(1) / (z[k] - z[j]);
      Complex step = ratio / (Real(1) - ratio * sum);
      z[k] -= step;
      change = std::max(change, std::abs(step) / std::max(Real(1e-300L), std::abs(z[k])));
    }
    if (change < 1e-17L) break;
  }
  Real r = 0;
  for (const Complex& x : z) r = std::max(r, std::abs(x));
  return r;
}

}  // namespace

PoleCheck CheckPoles(const std::vector<double>& a) {
  PoleCheck out;
  std::vector<Real> c = Monic(a);
  const std::size_t order = c.size() - 1;
  if (order == 0) return out;
  for (Real v : c)
    if (!std::isfinite(v)) {
      out.stable = false;
      out.radius = INFINITY;
      return out;
    }
  const Real bound = CauchyBound(c);
  if (bound < 1) {
    out.radius = static_cast<double>(bound);
    return out;
  }
  if (order > kMaxCheckedOrder) {
    out.decided = false;
    out.radius = static_cast<double>(bound);
    return out;
  }
  out.stable = ReflectionsInside(c);
  if (out.stable) {
    out.radius = NAN;
    return out;
  }
  // The roots only name the outermost radius; the decision is the exact one
  // above, which also holds for a pole on the circle.
  out.radius = order <= kMaxRootOrder ? std::max(1.0, static_cast<double>(LargestRootRadius(c, bound))) : NAN;
  return out;
}

}  // namespace nuvsfilter
