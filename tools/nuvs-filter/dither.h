// SPDX-License-Identifier: BSD-3-Clause
// TPDF dither before rounding to an integer output: triangular noise of
// +-1 step of the output's last bit, independent from channel to channel and
// from sample to sample, from a seeded generator so that a run can be
// repeated.
#ifndef NUVS_FILTER_DITHER_H
#define NUVS_FILTER_DITHER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chain.h"

namespace nuvsfilter {

// The seed of -R (sox's repeatable mode).
constexpr std::uint64_t kRepeatableSeed = 0x6E757673u;

// A seed that differs from run to run.
std::uint64_t FreshSeed();

// Whether to dither, as sox decides: asked for by `dither`, or, unless
// disabled (-D), when the output has fewer than 24 bits and either the chain
// adds bits or the input had more bits than the output. outputBits: 0 for a
// floating-point or coded output, which is never dithered.
bool WantsDither(const Chain& chain, bool disabled, int inputSubtype, int outputBits);

class Dither {
 public:
  Dither(int channels, int bits, std::uint64_t seed);

  // Adds the noise to n frames of planar rows, `stride` apart.
  void Apply(double* planar, std::size_t stride, std::int64_t n);

 private:
  std::vector<std::uint64_t> state_;  // one generator per channel
  double step_;
};

}  // namespace nuvsfilter

#endif
