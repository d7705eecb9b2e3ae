// SPDX-License-Identifier: BSD-3-Clause
// Random stable filters and long-double reference recursions, shared by the
// filtering tests.
#ifndef NUV_TEST_SUPPORT_REFERENCE_H
#define NUV_TEST_SUPPORT_REFERENCE_H

#include <random>
#include <vector>

namespace nuvtest {

// 6*S taps (b0, b1, b2, a0, a1, a2 per section) of a stable cascade: poles of
// radius at most `maxRadius`, a0 not 1 (so the normalisation is exercised),
// b0 never 0.
std::vector<double> RandomStableBiQuads(int sections, std::mt19937_64& rng, double maxRadius = 0.95);

// 2*(N+1) taps (b0..bN, a0..aN) of a stable direct-form filter of order N,
// the denominator the product of random sections with poles of radius at most
// `maxRadius`, scaled by a random a0.
std::vector<double> RandomStableDirect(int order, std::mt19937_64& rng, double maxRadius = 0.9);

// Uniform samples in [-1, 1).
std::vector<double> RandomSignal(int n, std::mt19937_64& rng);

// The biquad cascade in long double, transposed direct form, from the
// caller's (unnormalised) taps. `delay` holds 2 values per section on entry
// (the library's meaning) and the final values on return.
std::vector<long double> ReferenceBiQuads(const std::vector<double>& taps, const std::vector<double>& x,
                                          std::vector<long double>& delay);

// The direct-form filter in long double, transposed direct form. `delay`
// holds N values on entry and the final values on return.
std::vector<long double> ReferenceDirect(const std::vector<double>& taps, const std::vector<double>& x,
                                         std::vector<long double>& delay);

// The largest |y| over a signal, for relative error bounds.
long double MaxAbs(const std::vector<long double>& y);

}  // namespace nuvtest

#endif
