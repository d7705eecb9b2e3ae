// SPDX-License-Identifier: BSD-3-Clause
// The filters of the filter fuzz target and what a correct library must do
// with them: taps from stable poles and zeros (or raw values) drawn from the
// fuzz bytes, the long-double reference, and error bounds derived from the
// filter itself.
#ifndef NUV_TESTS_FUZZ_FILTER_MODEL_H
#define NUV_TESTS_FUZZ_FILTER_MODEL_H

#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

namespace nuvfuzz {

// 6 taps (b0, b1, b2, a0, a1, a2) of a stable section, from poles of radius
// below 1 and zeros anywhere near the unit circle.
void AppendStableSection(FuzzedDataProvider& in, std::vector<double>& taps);

// 2(N+1) taps (b0..bN, a0..aN) of a direct form multiplied out from stable
// poles, spread or clustered (clusters near the unit circle make the
// ill-conditioned filters that lose digits in direct form).
std::vector<double> StableDirect(FuzzedDataProvider& in, int order);

// One of a dozen real designs (Butterworth, Chebyshev, elliptic, Bessel; the
// narrow ones ill-conditioned in direct form), as a direct form (order into
// *count) or as sections (their number into *count), each tap perturbed by
// a few units in the last place when the fuzz bytes say so, and scaled by
// a leading coefficient.
std::vector<double> DesignTaps(FuzzedDataProvider& in, bool sections, int* count);

// The verdict on one filter and one signal prefix: whether a bound applies
// and how large it is.
struct Verdict {
  bool verifiable = false;       // finite, stable taps: the reference means something
  std::vector<long double> ref;  // the long-double outputs of the prefix
  long double scale = 0;         // max |ref|
  bool bounded = false;          // the bounds below hold (rounding errors stay small against the signal)
  long double perSample = 0;     // bound on |y - ref| of the per-sample recursion
  long double anyMethod = 0;     // bound on |y - ref| of every method (cascades only)
};

// The allowance of the direct form's fast methods (the four-output block
// method and the small-order direct kernel), from the error that the
// per-sample recursion of the same path makes on the same signal: they must
// keep its digits up to a factor of 10, or lose at most 1e-10 of the peak.
// Filters whose four-step map would lose more take the per-sample recursion
// for every output.
long double FastAllowance(long double perSampleError, long double scale);

// For the direct form of order N (taps b0..bN, a0..aN) with delay line
// `delay` (N values) and input x, which must be finite.
Verdict JudgeDirect(const std::vector<double>& taps, const std::vector<double>& delay, const std::vector<double>& x);

// For a cascade of S sections (6S taps) with delay line `delay` (2S values).
Verdict JudgeBiQuads(const std::vector<double>& taps, const std::vector<double>& delay, const std::vector<double>& x);

}  // namespace nuvfuzz

#endif
