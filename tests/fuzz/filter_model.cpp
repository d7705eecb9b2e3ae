// SPDX-License-Identifier: BSD-3-Clause
#include "filter_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/reference.h"

namespace nuvfuzz {
namespace {

constexpr long double kEps = std::numeric_limits<double>::epsilon();
constexpr long double kTiny = std::numeric_limits<double>::denorm_min();
constexpr long double kHuge = 1e290L;  // beyond this, double intermediates may overflow where long double does not
constexpr int kMaxTerms = 1 << 16;

// The l1 norms of the impulse responses of 1/A (into *H) and, when b is
// given, of B/A (into *G), A = 1 + a[1] z^-1 + ... + a[n] z^-n and
// B = b[0] + ... + b[n] z^-n. False when the response does not die out
// within kMaxTerms (unstable, or too close to the unit circle to judge).
// It has died out once a window of 256 terms adds less than 1e-22 of the
// sum and less than the window before; a response that still decays at the
// last window, by a ratio rho per window, gets the geometric rest of its
// sum, W rho / (1 - rho), when that is below 1% of the sum.
bool ImpulseGains(const long double* a, int n, long double* H, const long double* b, long double* G) {
  std::vector<long double> h(kMaxTerms, 0.0L);
  long double hs = 0, gs = 0, window = 0, previous = std::numeric_limits<long double>::infinity();
  for (int t = 0; t < kMaxTerms; ++t) {
    long double v = t == 0 ? 1.0L : 0.0L;
    for (int j = 1; j <= n && j <= t; ++j) v -= a[j] * h[t - j];
    if (!std::isfinite(v) || std::fabs(v) > 1e30L) return false;
    h[t] = v;
    hs += std::fabs(v);
    window += std::fabs(v);
    if (b) {
      long double g = 0;
      for (int k = 0; k <= n && k <= t; ++k) g += b[k] * h[t - k];
      gs += std::fabs(g);
      window += std::fabs(g);
    }
    if ((t + 1) % 256 == 0) {
      const bool last = t + 1 == kMaxTerms;
      long double rest = 0;
      if (last && window < previous) {
        const long double rho = window / previous;
        rest = window * rho / (1 - rho);
        if (rest > 0.01L * (hs + gs)) return false;
      } else if (!(t + 1 >= 2 * n + 512 && window <= 1e-22L * (hs + gs) && window <= previous)) {
        previous = window;
        window = 0;
        if (last) return false;
        continue;
      }
      *H = (hs + rest) * (1 + 1e-12L);
      if (G) *G = (gs + rest) * (1 + 1e-12L);
      return true;
    }
  }
  return false;
}

// The normalised taps B0..BN (into b) and A1..AN (a[0] = 1), from taps
// b0..bN, a0..aN at `t`, in long double. False when a tap is not finite, a0
// is zero, or the library's double normalisation (each tap times 1/a0)
// would round a nonzero tap to a subnormal, to zero or to an infinity,
// which no relative bound describes.
bool Normalise(const double* t, int n, long double* b, long double* a) {
  const double a0 = t[n + 1];
  if (a0 == 0.0) return false;
  const double c = 1.0 / a0;
  for (int k = 0; k < 2 * (n + 1); ++k) {
    if (!std::isfinite(t[k])) return false;
    if (t[k] != 0.0 && !std::isnormal(t[k] * c)) return false;
  }
  const long double r = 1.0L / a0;
  for (int k = 0; k <= n; ++k) {
    b[k] = t[k] * r;
    a[k] = t[n + 1 + k] * r;
  }
  a[0] = 1;
  return true;
}

long double MaxAbs(const std::vector<double>& v) {
  long double m = 0;
  for (double x : v) m = std::max(m, static_cast<long double>(std::fabs(x)));
  return m;
}

long double SumAbs(const long double* v, int first, int last) {
  long double s = 0;
  for (int k = first; k <= last; ++k) s += std::fabs(v[k]);
  return s;
}

void PolyMultiply(std::vector<long double>& p, const std::vector<long double>& f) {
  std::vector<long double> r(p.size() + f.size() - 1, 0.0L);
  for (size_t i = 0; i < p.size(); ++i)
    for (size_t j = 0; j < f.size(); ++j) r[i + j] += p[i] * f[j];
  p.swap(r);
}

double SignedIn(FuzzedDataProvider& in, double lo, double hi) {
  const double v = lo + (hi - lo) * in.ConsumeProbability<double>();
  return in.ConsumeBool() ? -v : v;
}

double LeadingCoefficient(FuzzedDataProvider& in) {
  static const double kLeading[] = {1.0, 2.0, -0.5, 3.0, 0.1, -1.0};
  return in.ConsumeBool() ? in.PickValueInArray(kLeading) : SignedIn(in, 0.25, 4.0);
}

#include "designs.inc"

}  // namespace

std::vector<double> DesignTaps(FuzzedDataProvider& in, bool sections, int* count) {
  const Design& d = kDesigns[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kDesigns) - 1)];
  *count = sections ? d.sections : d.order;
  std::vector<double> taps = sections ? std::vector<double>(d.sos, d.sos + 6 * d.sections)
                                      : std::vector<double>(d.taps, d.taps + 2 * (d.order + 1));
  const int ulps = in.ConsumeIntegralInRange(0, 3);
  const double scale = LeadingCoefficient(in);
  for (double& t : taps) {
    for (int k = in.ConsumeIntegralInRange(-ulps, ulps); k != 0; k += k > 0 ? -1 : 1)
      t = std::nextafter(t, k > 0 ? INFINITY : -INFINITY);
    t *= scale;
  }
  return taps;
}

void AppendStableSection(FuzzedDataProvider& in, std::vector<double>& taps) {
  static const double kRadius[] = {0.5, 0.9, 0.99, 0.999};
  const double rmax = in.PickValueInArray(kRadius);
  double a1, a2;
  if (in.ConsumeBool()) {
    const double r = rmax * std::sqrt(in.ConsumeProbability<double>()), w = M_PI * in.ConsumeProbability<double>();
    a1 = -2.0 * r * std::cos(w);
    a2 = r * r;
  } else {
    const double p = rmax * (2 * in.ConsumeProbability<double>() - 1),
                 q = rmax * (2 * in.ConsumeProbability<double>() - 1);
    a1 = -(p + q);
    a2 = p * q;
  }
  double b[3];
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: {  // a pair of zeros anywhere up to radius 1.5
      const double r = 1.5 * in.ConsumeProbability<double>(), w = M_PI * in.ConsumeProbability<double>();
      b[0] = 1.0, b[1] = -2.0 * r * std::cos(w), b[2] = r * r;
      break;
    }
    case 1:  // all-pass: the denominator reversed
      if (a2 != 0.0) {
        b[0] = a2, b[1] = a1, b[2] = 1.0;
        break;
      }
      [[fallthrough]];
    case 2: b[0] = 1.0, b[1] = 0.0, b[2] = 0.0; break;
    default: b[0] = 1.0, b[1] = 2.0, b[2] = 1.0; break;  // both zeros at -1
  }
  double gain = SignedIn(in, 0.1, 2.0);
  if (in.ConsumeBool()) {
    // Scale the section to an l1 gain of about 1, so that long cascades
    // neither die out nor blow up.
    const long double al[3] = {1, a1, a2}, bl[3] = {b[0], b[1], b[2]};
    long double H = 0, G = 0;
    if (ImpulseGains(al, 2, &H, bl, &G) && G > 0) gain = static_cast<double>(gain / G);
  }
  const double a0 = LeadingCoefficient(in);
  taps.insert(taps.end(), {b[0] * gain * a0, b[1] * gain * a0, b[2] * gain * a0, a0, a1 * a0, a2 * a0});
}

std::vector<double> StableDirect(FuzzedDataProvider& in, int order) {
  std::vector<long double> a{1.0L}, b{1.0L};
  const int mode = in.ConsumeIntegralInRange(0, 2);
  static const double kSpread[] = {0.3, 0.6, 0.9, 0.97};
  static const double kCluster[] = {0.5, 0.8, 0.9, 0.95, 0.98, 0.99, 0.995};
  static const double kWidth[] = {0.1, 0.03, 0.01};
  const double rmax = in.PickValueInArray(kSpread);
  const double r0 = in.PickValueInArray(kCluster), width = in.PickValueInArray(kWidth);
  const double u0 = in.ConsumeProbability<double>(), w0 = M_PI * u0 * u0;  // mostly low frequencies
  for (int left = order; left > 0; left -= 2) {
    double r, w;
    if (mode == 1) {  // clustered around (r0, w0), as the poles of a narrow low-pass design are
      r = std::min(0.998, r0 + 0.2 * width * (2 * in.ConsumeProbability<double>() - 1));
      w = w0 + width * (2 * in.ConsumeProbability<double>() - 1);
    } else {
      r = (mode == 2 ? 0.999 : rmax) * std::sqrt(in.ConsumeProbability<double>());
      w = M_PI * in.ConsumeProbability<double>();
    }
    if (left == 1)
      PolyMultiply(a, {1.0L, -static_cast<long double>(std::cos(w) < 0 ? -r : r)});
    else
      PolyMultiply(a, {1.0L, -2.0L * r * std::cos(static_cast<long double>(w)), static_cast<long double>(r) * r});
  }
  const int zeros = in.ConsumeIntegralInRange(0, 4);
  switch (zeros) {
    case 0:  // pairs of zeros up to radius 1.2
      for (int left = order; left > 0; left -= 2) {
        const double r = 1.2 * in.ConsumeProbability<double>(), w = M_PI * in.ConsumeProbability<double>();
        if (left == 1)
          PolyMultiply(b, {1.0L, -static_cast<long double>(r)});
        else
          PolyMultiply(b, {1.0L, -2.0L * r * std::cos(static_cast<long double>(w)), static_cast<long double>(r) * r});
      }
      break;
    case 1:  // every zero at -1 (low-pass), scaled to a numerator gain of 1 at DC
    case 2:  // every zero at +1 (high-pass)
    {
      const long double z = zeros == 1 ? 1.0L : -1.0L;  // factors (1 + z^-1)/2 or (1 - z^-1)/2
      for (int k = 0; k < order; ++k) PolyMultiply(b, {0.5L, 0.5L * z});
      break;
    }
    case 3: b.assign(order + 1, 0.0L), b[0] = 1; break;  // all poles
    default:
      b.resize(order + 1);
      for (int k = 0; k <= order; ++k) b[k] = (2 * in.ConsumeProbability<double>() - 1) / (1 + order);
      b[0] = b[0] == 0 ? 1 : b[0];
      break;
  }
  b.resize(order + 1, 0.0L);
  const double gain = SignedIn(in, 0.1, 2.0), a0 = LeadingCoefficient(in);
  std::vector<double> taps(2 * (order + 1));
  for (int k = 0; k <= order; ++k) {
    taps[k] = static_cast<double>(b[k] * gain * a0);
    taps[order + 1 + k] = static_cast<double>(a[k] * a0);
  }
  if (taps[0] == 0.0) taps[0] = gain * a0;
  return taps;
}

// The per-sample recursion of order N (it runs inside every method: the
// first outputs of each block, and every output of a short block): per sample,
// y = b0 x + d0 and N slot updates d[k] = (b x - a y) + d[k+1], each with
// at most three roundings of relative size eps, on terms bounded by
// M = sum|B| max|x| + sum|A| max|y| + max|initial d| (no slot exceeds M).
// A rounding error in slot k reaches the output k+1 samples later and then
// runs through the feedback 1/A, whose l1 gain is H, and so does the error
// of the normalised taps (each within 2 eps). So
//   |y - y_exact| <= E1 = 2 (N + 5) eps H M + (4N + 8) H tiny,
// a factor 2 over the count of roundings, plus the absolute error of the
// subnormal range. The computed outputs, not the exact ones, are summed,
// so max|y| in M carries the error itself: E = E1 / (1 - q) with
// q = 2 (N + 5) eps H sum|A|, valid while q is at most 1/2.
Verdict JudgeDirect(const std::vector<double>& taps, const std::vector<double>& delay, const std::vector<double>& x) {
  Verdict v;
  const int n = static_cast<int>(taps.size() / 2) - 1;
  std::vector<long double> b(n + 1), a(n + 1);
  if (!Normalise(taps.data(), n, b.data(), a.data())) return v;
  for (double d : delay)
    if (!std::isfinite(d)) return v;
  long double H = 0;
  if (!ImpulseGains(a.data(), n, &H, nullptr, nullptr)) return v;
  std::vector<long double> d(delay.begin(), delay.end());
  v.ref = nuvtest::ReferenceDirect(taps, x, d);
  for (long double y : v.ref) v.scale = std::max(v.scale, std::fabs(y));
  const long double sb = SumAbs(b.data(), 0, n), sa = SumAbs(a.data(), 1, n);
  const long double m = sb * MaxAbs(x) + sa * v.scale + MaxAbs(delay);
  if (!(m * H * (1 + sa + sb) < kHuge)) return v;
  v.verifiable = true;
  const long double q = 2 * (n + 5) * kEps * H * sa;
  if (q > 0.5L) return v;
  v.perSample = (2 * (n + 5) * kEps * H * m + (4 * n + 8) * H * kTiny) / (1 - q);
  v.bounded = true;
  return v;
}

long double FastAllowance(long double perSampleError, long double scale) {
  return std::max(10 * perSampleError, 1e-10L * scale);
}

// A cascade: section j injects, per output, rounding errors of at most
// k_j P_j, where P_j bounds the signals at its input and output (and its
// initial delay values) and
//   k_j = 8 eps (1 + sum|taps_j|) (1 + w_j),
// w_j being the sum of the first six terms of the impulse response of 1/A_j
// taken with |a1|, |a2|: every method sums at most a dozen products of a
// tap, or of a look-ahead weight (the first impulse-response terms, and
// their products with the taps), with a signal value. Those errors run
// through the section's feedback (l1 gain H_j) and then through the later
// sections (l1 gains G_k of B_k/A_k). The signals that the library sums are
// the computed ones, off by the error that reached them, so section by
// section
//   E_j = (E_{j-1} G_j + k_j H_j (P_j + E_{j-1})) / (1 - k_j H_j),
// valid while k_j H_j is at most 1/2, and E_S bounds the output error of
// every method and every path.
Verdict JudgeBiQuads(const std::vector<double>& taps, const std::vector<double>& delay, const std::vector<double>& x) {
  Verdict v;
  const int sections = static_cast<int>(taps.size() / 6);
  for (double d : delay)
    if (!std::isfinite(d)) return v;
  std::vector<long double> signal(x.begin(), x.end());
  long double e = 0;
  bool bounded = true;
  for (int s = 0; s < sections; ++s) {
    const double* t = &taps[6 * s];
    long double b[3], a[3];
    if (t[0] == 0.0 || !Normalise(t, 2, b, a)) return v;
    long double H = 0, G = 0;
    if (!ImpulseGains(a, 2, &H, b, &G)) return v;
    long double peak = std::max(std::fabs(static_cast<long double>(delay[2 * s])),
                                std::fabs(static_cast<long double>(delay[2 * s + 1])));
    long double d0 = delay[2 * s], d1 = delay[2 * s + 1];
    for (long double& xv : signal) {
      const long double y = b[0] * xv + d0;
      d0 = b[1] * xv - a[1] * y + d1;
      d1 = b[2] * xv - a[2] * y;
      peak = std::max({peak, std::fabs(xv), std::fabs(y)});
      xv = y;
    }
    long double w[6] = {1, std::fabs(a[1])}, ws = 1 + w[1];
    for (int k = 2; k < 6; ++k) ws += w[k] = std::fabs(a[1]) * w[k - 1] + std::fabs(a[2]) * w[k - 2];
    const long double tsum = SumAbs(b, 0, 2) + SumAbs(a, 1, 2);
    const long double k = 8 * kEps * (1 + tsum) * (1 + ws);
    if (!((peak + e) * (1 + tsum) * (1 + ws) * (1 + G) < kHuge)) return v;
    if (k * H > 0.5L) bounded = false;
    e = (e * G + H * (k * (peak + e) + 64 * (1 + ws) * kTiny)) / (1 - std::min(k * H, 0.5L));
  }
  v.ref = std::move(signal);
  for (long double y : v.ref) v.scale = std::max(v.scale, std::fabs(y));
  v.verifiable = true;
  v.perSample = v.anyMethod = e;
  v.bounded = bounded && e < kHuge;
  return v;
}

}  // namespace nuvfuzz
