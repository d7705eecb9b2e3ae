// SPDX-License-Identifier: BSD-3-Clause
#include "dither.h"

#include <chrono>
#include <cmath>
#include <random>

#include <sndfile.h>

namespace nuvsfilter {

std::uint64_t freshSeed() {
  std::random_device device;
  std::uint64_t s = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  return s ^ static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

namespace {

// Bits of the input's samples, as sox counts precision: a float holds 24.
int inputBits(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    case SF_FORMAT_DOUBLE: return 53;
    default: return 24;
  }
}

// splitmix64: a 64-bit state stepped by a constant, its output a bijective
// mix of the state; every seed gives a full-period stream.
inline std::uint64_t next(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

}  // namespace

bool wantsDither(const Chain& chain, bool disabled, int inputSubtype, int outputBits) {
  if (outputBits == 0) return false;
  if (chain.dither) return true;
  if (disabled || outputBits >= 24) return false;
  return !chain.exactCopy || inputBits(inputSubtype) > outputBits;
}

Dither::Dither(int channels, int bits, std::uint64_t seed) : step_(std::ldexp(1.0, 1 - bits)) {
  std::uint64_t s = seed;
  for (int c = 0; c < channels; ++c) state_.push_back(next(s));
}

void Dither::apply(double* planar, std::size_t stride, std::int64_t n) {
  // The sum of two uniform 32-bit numbers, plus 1 less 2^32, is triangular
  // and symmetric on [1 - 2^32, 2^32 - 1]; scaled, on (-1, 1) steps.
  const double scale = step_ * std::ldexp(1.0, -32);
  for (std::size_t c = 0; c < state_.size(); ++c) {
    double* x = planar + c * stride;
    std::uint64_t s = state_[c];
    for (std::int64_t i = 0; i < n; ++i) {
      std::uint64_t r = next(s);
      double t = static_cast<double>(r >> 32) + static_cast<double>(r & 0xFFFFFFFFu) - 4294967295.0;
      x[i] += t * scale;
    }
    state_[c] = s;
  }
}

}  // namespace nuvsfilter
