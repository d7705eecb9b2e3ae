// SPDX-License-Identifier: BSD-3-Clause
#include "support/reference.h"

#include <cmath>

namespace nuvtest {
namespace {

// A random pole pair (or two real poles) of radius at most r: a1, a2 of 1 + a1 z^-1 + a2 z^-2.
void RandomDenominator(std::mt19937_64& rng, double r, double& a1, double& a2) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  if (u(rng) < 0.7) {
    // The square root spreads the poles evenly over the area of the half disc instead of crowding
    // them at the centre. The conjugate pair gives a1 = -2 radius cos(angle) and a2 = radius²:
    // radius 0.5 at angle pi/3 yields -0.5 and 0.25.
    const double radius = r * std::sqrt(u(rng));
    const double angle = M_PI * u(rng);
    a1 = -2.0 * radius * std::cos(angle);
    a2 = radius * radius;
  } else {
    // Two independent real poles in [-r, r), expanded from (1 - p z^-1)(1 - q z^-1).
    const double p = r * (2.0 * u(rng) - 1.0), q = r * (2.0 * u(rng) - 1.0);
    a1 = -(p + q);
    a2 = p * q;
  }
}

// The magnitude is drawn from [lo, hi) and the sign separately, so zero is excluded only while lo
// is positive.
double NonZero(std::mt19937_64& rng, double lo, double hi) {
  std::uniform_real_distribution<double> u(lo, hi);
  std::bernoulli_distribution sign(0.5);
  const double v = u(rng);
  return sign(rng) ? v : -v;
}

}  // namespace

std::vector<double> RandomStableBiQuads(int sections, std::mt19937_64& rng, double maxRadius) {
  std::vector<double> taps;
  taps.reserve(6 * sections);
  std::uniform_real_distribution<double> b(-1.0, 1.0);
  for (int i = 0; i < sections; ++i) {
    double a1, a2;
    RandomDenominator(rng, maxRadius, a1, a2);
    const double a0 = NonZero(rng, 0.5, 2.0);
    // A braced list evaluates left to right, which fixes the order of the draws for a given seed.
    // Only a1 and a2 are multiplied by a0, so normalising restores the poles but divides the
    // numerator by a0.
    taps.insert(taps.end(), {NonZero(rng, 0.1, 1.0), b(rng), b(rng), a0, a1 * a0, a2 * a0});
  }
  return taps;
}

std::vector<double> RandomStableDirect(int order, std::mt19937_64& rng, double maxRadius) {
  // Denominator: product of second-order factors (and one first-order factor for odd orders).
  std::vector<double> a{1.0};
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  int remaining = order;
  while (remaining > 0) {
    std::vector<double> f;
    if (remaining >= 2) {
      double a1, a2;
      RandomDenominator(rng, maxRadius, a1, a2);
      f = {1.0, a1, a2};
      remaining -= 2;
    } else {
      f = {1.0, -maxRadius * u(rng)};
      remaining -= 1;
    }
    // Polynomial multiplication: the lengths add, less one, so order 5 grows a from 1 to 3, 5 and
    // then 6 coefficients.
    std::vector<double> p(a.size() + f.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
      for (size_t j = 0; j < f.size(); ++j) p[i + j] += a[i] * f[j];
    a = p;
  }
  const double a0 = NonZero(rng, 0.5, 2.0);
  std::vector<double> taps(2 * (order + 1));
  for (int k = 0; k <= order; ++k) taps[k] = u(rng) / (1 + order);
  taps[0] = NonZero(rng, 0.1, 1.0);
  for (int k = 0; k <= order; ++k) taps[order + 1 + k] = a[k] * a0;
  // Scaling the numerator as well makes a0 cancel completely on normalisation.
  for (int k = 0; k <= order; ++k) taps[k] *= a0;
  return taps;
}

std::vector<double> RandomSignal(int n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) v = u(rng);
  return x;
}

std::vector<long double> ReferenceBiQuads(const std::vector<double>& taps, const std::vector<double>& x,
                                          std::vector<long double>& delay) {
  const size_t sections = taps.size() / 6;
  std::vector<long double> y(x.size());
  for (size_t t = 0; t < x.size(); ++t) {
    long double v = x[t];
    for (size_t s = 0; s < sections; ++s) {
      const double* c = &taps[6 * s];
      // Dividing in long double keeps the normalisation from adding double rounding to the
      // reference; a0 must not be zero.
      const long double r = 1.0L / c[3];
      const long double b0 = c[0] * r, b1 = c[1] * r, b2 = c[2] * r, a1 = c[4] * r, a2 = c[5] * r;
      long double& d0 = delay[2 * s];
      long double& d1 = delay[2 * s + 1];
      const long double out = b0 * v + d0;
      // d0 takes the old d1, so it must be updated before d1 is overwritten.
      d0 = b1 * v - a1 * out + d1;
      d1 = b2 * v - a2 * out;
      v = out;
    }
    y[t] = v;
  }
  return y;
}

std::vector<long double> ReferenceDirect(const std::vector<double>& taps, const std::vector<double>& x,
                                         std::vector<long double>& delay) {
  const int n = static_cast<int>(taps.size() / 2) - 1;
  const long double r = 1.0L / taps[n + 1];
  std::vector<long double> b(n + 1), a(n + 1);
  for (int k = 0; k <= n; ++k) {
    b[k] = taps[k] * r;
    a[k] = taps[n + 1 + k] * r;
  }
  std::vector<long double> y(x.size());
  for (size_t t = 0; t < x.size(); ++t) {
    const long double out = b[0] * x[t] + delay[0];
    // Ascending k reads delay[k + 1] before it is replaced. For N = 2, delay[0] becomes b1 x - a1
    // out + delay[1], and delay[1] becomes b2 x - a2 out.
    for (int k = 0; k < n; ++k) delay[k] = b[k + 1] * x[t] - a[k + 1] * out + (k + 1 < n ? delay[k + 1] : 0.0L);
    y[t] = out;
  }
  return y;
}

long double MaxAbs(const std::vector<long double>& y) {
  long double m = 0;
  // An empty signal yields 0, and a NaN compares false, leaving m unchanged.
  for (long double v : y) m = std::fabs(v) > m ? std::fabs(v) : m;
  return m;
}

}  // namespace nuvtest
