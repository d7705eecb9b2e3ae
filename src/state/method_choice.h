// SPDX-License-Identifier: BSD-3-Clause
// Which method a filter may use: for the arbitrary-order form decided once
// at initialisation, for a biquad section by its normalised taps; both from
// the taps alone.
#ifndef NUV_STATE_METHOD_CHOICE_H
#define NUV_STATE_METHOD_CHOICE_H

namespace nuv {

// The largest expected error of the four-output block methods, relative to
// the output's peak, that a filter may have and still keep them.
constexpr double kBlockMethodErrorLimit = 1e-11;
// A table whose rows sum to at most this many times the feedback taps adds
// no more rounding than the per-sample recursion does (up to that factor):
// such filters keep the block methods whatever their condition.
constexpr double kFlatTableGrowth = 1.5;

// True when the filter must run every output through the per-sample
// recursion: its four-output block methods (the two-pass method and the
// small-order direct kernel) would lose digits that the per-sample
// recursion keeps, or could run away from a stable filter. `taps` are the
// normalised B0..BN, A1..AN; `scratch` holds at least `order` doubles (the
// state's work buffer). Plain double arithmetic in one baseline function:
// the answer is the same on every code path and on 32- and 64-bit builds.
bool ArbitraryNeedsPerSample(int order, const double* taps, double* scratch);

// True when a biquad section (its normalised taps b0, b1, b2, a1, a2) must
// run every output through the per-sample recursion: a pole lies outside
// the unit circle. Plain comparisons in one baseline function, the same
// answer on every code path.
bool BiQuadSectionNeedsPerSample(const double* sectionTaps);
// True when some section of a cascade does (taps: five per section).
bool BiQuadCascadeNeedsPerSample(const double* taps, int sections);

}  // namespace nuv

#endif
