// SPDX-License-Identifier: BSD-3-Clause
#include "butter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <stdexcept>

namespace nuvsfilter {

namespace {

using Complex = std::complex<double>;
using Roots = std::vector<Complex>;

const double kPi = 3.14159265358979323846;

Complex Product(const Roots& r, Complex scale) {
  Complex p = 1.0;
  for (const Complex& x : r) p *= scale - x;
  return p;
}

// Analogue prototype: poles on the left half of the unit circle, no zeros.
Roots PrototypePoles(int n) {
  Roots p;
  for (int m = -n + 1; m < n; m += 2) p.push_back(-std::exp(Complex(0.0, kPi * m / (2.0 * n))));
  return p;
}

struct Zpk {
  Roots z, p;
  double k = 1.0;
};

// The two roots w +- sqrt(w^2 - wo^2) of each root w, all "+" first.
Roots SplitRoots(const Roots& w, double wo) {
  Roots out(2 * w.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    Complex s = std::sqrt(w[i] * w[i] - wo * wo);
    out[i] = w[i] + s;
    out[i + w.size()] = w[i] - s;
  }
  return out;
}

Zpk Transform(BandType type, const Roots& poles, double w1, double w2) {
  Zpk f;
  std::size_t degree = poles.size();  // the prototype has no zeros
  switch (type) {
    case BandType::kLowpass:
      for (const Complex& x : poles) f.p.push_back(w1 * x);
      f.k = std::pow(w1, static_cast<double>(degree));
      break;
    case BandType::kHighpass:
      for (const Complex& x : poles) f.p.push_back(w1 / x);
      f.z.assign(degree, 0.0);
      f.k = std::real(1.0 / Product(poles, 0.0));
      break;
    case BandType::kBandpass:
    case BandType::kBandstop: {
      double bw = w2 - w1;
      double wo = std::sqrt(w1 * w2);
      Roots scaled;
      for (const Complex& x : poles) scaled.push_back(type == BandType::kBandpass ? x * bw / 2.0 : (bw / 2.0) / x);
      f.p = SplitRoots(scaled, wo);
      if (type == BandType::kBandpass) {
        f.z.assign(degree, 0.0);
        f.k = std::pow(bw, static_cast<double>(degree));
      } else {
        f.z.assign(degree, Complex(0.0, wo));
        f.z.insert(f.z.end(), degree, Complex(0.0, -wo));
        f.k = std::real(1.0 / Product(poles, 0.0));
      }
      break;
    }
  }
  return f;
}

// Bilinear transform with fs = 2 (the edges were prewarped for it); zeros at
// infinity go to z = -1.
Zpk Bilinear(const Zpk& a) {
  const double fs2 = 4.0;
  Zpk d;
  for (const Complex& x : a.z) d.z.push_back((fs2 + x) / (fs2 - x));
  for (const Complex& x : a.p) d.p.push_back((fs2 + x) / (fs2 - x));
  d.z.insert(d.z.end(), a.p.size() - a.z.size(), -1.0);
  d.k = a.k * std::real(Product(a.z, fs2) / Product(a.p, fs2));
  return d;
}

bool IsReal(const Complex& x) { return x.imag() == 0.0; }

// The roots with one of each conjugate pair (the one above the real axis,
// averaged with its partner), sorted by real part and, within a run of equal
// real parts, by imaginary part; then the real roots, sorted.
Roots ConjugatePairsThenReals(Roots z) {
  const double tol = 100 * 2.220446049250313e-16;
  std::stable_sort(z.begin(), z.end(), [](const Complex& a, const Complex& b) {
    if (a.real() != b.real()) return a.real() < b.real();
    return std::abs(a.imag()) < std::abs(b.imag());
  });
  Roots reals, upper, lower;
  for (const Complex& x : z) {
    if (std::abs(x.imag()) <= tol * std::abs(x))
      reals.push_back(x.real());
    else if (x.imag() > 0)
      upper.push_back(x);
    else
      lower.push_back(x);
  }
  if (upper.size() != lower.size()) throw std::logic_error("a complex root without its conjugate");
  // Runs of the same real part, each sorted by the size of the imaginary part.
  std::size_t start = 0;
  while (start < upper.size()) {
    std::size_t stop = start + 1;
    while (stop < upper.size() && upper[stop].real() - upper[stop - 1].real() <= tol * std::abs(upper[stop - 1]))
      ++stop;
    auto byImag = [](const Complex& a, const Complex& b) { return std::abs(a.imag()) < std::abs(b.imag()); };
    std::stable_sort(upper.begin() + start, upper.begin() + stop, byImag);
    std::stable_sort(lower.begin() + start, lower.begin() + stop, byImag);
    start = stop;
  }
  Roots out;
  for (std::size_t i = 0; i < upper.size(); ++i) out.push_back((upper[i] + std::conj(lower[i])) / 2.0);
  out.insert(out.end(), reals.begin(), reals.end());
  return out;
}

// The root closest to the unit circle.
std::size_t Worst(const Roots& r, bool realOnly = false) {
  std::size_t best = r.size();
  double bestDist = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (realOnly && !IsReal(r[i])) continue;
    double d = std::abs(1.0 - std::abs(r[i]));
    if (best == r.size() || d < bestDist) {
      best = i;
      bestDist = d;
    }
  }
  return best;
}

enum class Kind { kReal, kComplex, kAny };

// The zero nearest to `to` among those of the kind asked for.
std::size_t Nearest(const Roots& from, Complex to, Kind kind) {
  std::size_t best = from.size();
  double bestDist = 0;
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (kind == Kind::kReal && !IsReal(from[i])) continue;
    if (kind == Kind::kComplex && IsReal(from[i])) continue;
    double d = std::abs(from[i] - to);
    if (best == from.size() || d < bestDist) {
      best = i;
      bestDist = d;
    }
  }
  if (best == from.size()) throw std::logic_error("no zero left to pair");
  return best;
}

Complex Take(Roots& r, std::size_t i) {
  Complex x = r[i];
  r.erase(r.begin() + static_cast<std::ptrdiff_t>(i));
  return x;
}

// The polynomial with roots r1 and r2: 1, -(r1 + r2), r1 r2.
void Quadratic(Complex r1, Complex r2, double* out) {
  Complex c1 = -r2 + -r1;
  Complex c2 = (-r1) * (-r2);
  out[0] = 1.0;
  out[1] = c1.real();
  out[2] = c2.real();
}

Sos MakeSection(Complex z1, Complex z2, Complex p1, Complex p2) {
  Sos s;
  Quadratic(z1, z2, &s[0]);
  Quadratic(p1, p2, &s[3]);
  return s;
}

std::vector<Sos> PairSections(Zpk f) {
  // The same number of poles and zeros, and an even number of each.
  if (f.p.size() % 2 == 1) {
    f.p.push_back(0.0);
    f.z.push_back(0.0);
  }
  Roots z = ConjugatePairsThenReals(f.z);
  Roots p = ConjugatePairsThenReals(f.p);
  std::size_t n = f.p.size() / 2;
  std::vector<Sos> sos(n);
  auto countReal = [](const Roots& r) { return std::count_if(r.begin(), r.end(), IsReal); };
  for (std::size_t si = n; si-- > 0;) {
    Complex p1 = Take(p, Worst(p));
    if (IsReal(p1) && countReal(p) == 0) {
      // The last real pole, with the nearest real zero.
      Complex z1 = Take(z, Nearest(z, p1, Kind::kReal));
      sos[si] = MakeSection(z1, 0.0, p1, 0.0);
    } else if (p.size() + 1 == z.size() && !IsReal(p1) && countReal(p) == 1 && countReal(z) == 1) {
      // One real pole and one real zero are left for the last section: this
      // complex pole takes a complex zero.
      Complex z1 = Take(z, Nearest(z, p1, Kind::kComplex));
      sos[si] = MakeSection(z1, std::conj(z1), p1, std::conj(p1));
    } else {
      Complex p2 = IsReal(p1) ? Take(p, Worst(p, true)) : std::conj(p1);
      Complex z1 = Take(z, Nearest(z, p1, Kind::kAny));
      if (!IsReal(z1)) {
        sos[si] = MakeSection(z1, std::conj(z1), p1, p2);
      } else {
        Complex z2 = Take(z, Nearest(z, p1, Kind::kReal));
        sos[si] = MakeSection(z1, z2, p1, p2);
      }
    }
  }
  for (int i = 0; i < 3; ++i) sos[0][i] *= f.k;
  return sos;
}

}  // namespace

std::vector<Sos> ButterSos(BandType type, int order, double f1, double f2, double rate) {
  // Edges normalised to Nyquist and prewarped for the bilinear transform at fs = 2.
  double w1 = 4.0 * std::tan(kPi * (2.0 * f1 / rate) / 2.0);
  double w2 = 4.0 * std::tan(kPi * (2.0 * f2 / rate) / 2.0);
  return PairSections(Bilinear(Transform(type, PrototypePoles(order), w1, w2)));
}

}  // namespace nuvsfilter
