// SPDX-License-Identifier: BSD-3-Clause
// Butterworth designs as second-order sections, digital, for a sampling rate:
// the analogue prototype's poles, the low-pass to band transformations, the
// bilinear transform with prewarped edges, and the poles and zeros paired into
// sections nearest first, the sections closest to the unit circle last.
#ifndef NUVS_FILTER_BUTTER_H
#define NUVS_FILTER_BUTTER_H

#include <array>
#include <vector>

namespace nuvsfilter {

enum class BandType { kLowpass, kHighpass, kBandpass, kBandstop };

using Sos = std::array<double, 6>;  // b0 b1 b2 a0 a1 a2

// order >= 1; 0 < f1 (< f2 for the two band types) < rate / 2.
std::vector<Sos> ButterSos(BandType type, int order, double f1, double f2, double rate);

}  // namespace nuvsfilter

#endif
