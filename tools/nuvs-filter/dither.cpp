// SPDX-License-Identifier: BSD-3-Clause
#include "dither.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include <sndfile.h>

#include "audio.h"

namespace nuvsfilter {

std::uint64_t FreshSeed() {
  std::random_device device;
  std::uint64_t s = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  return s ^ static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

namespace {

// Bits of the input's samples, as sox counts precision: a float holds 24.
int InputBits(int subtype) {
  if (int bits = IntegerBitsOf(subtype)) return bits;
  return subtype == SF_FORMAT_DOUBLE ? 53 : 24;
}

// splitmix64: a 64-bit state stepped by a constant, its output a bijective
// mix of the state; every seed gives a full-period stream.
inline std::uint64_t Next(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

}  // namespace

bool WantsDither(const Chain& chain, bool disabled, int inputSubtype, int outputBits) {
  if (outputBits == 0) return false;
  if (chain.dither) return true;
  if (disabled || outputBits >= 24) return false;
  return !chain.exactCopy || InputBits(inputSubtype) > outputBits;
}

Dither::Dither(int channels, int bits, std::uint64_t seed) : step_(std::ldexp(1.0, 1 - bits)) {
  std::uint64_t s = seed;
  for (int c = 0; c < channels; ++c) state_.push_back(Next(s));
}

void Dither::Apply(double* planar, std::size_t stride, std::int64_t n) {
  // The sum of two uniform 16-bit numbers, less 65535, is triangular and
  // symmetric on [-65535, 65535]; scaled, on (-1, 1) steps. One draw of 64
  // bits serves two samples. The draws for a stretch of samples come first,
  // so that the loop that adds the noise has no dependence between samples
  // and runs in vectors.
  const double scale = step_ / 65536;
  constexpr std::int64_t kStretch = 512;  // samples; even, so draws align
  std::uint16_t u[2 * kStretch];
  for (std::size_t c = 0; c < state_.size(); ++c) {
    double* x = planar + c * stride;
    std::uint64_t s = state_[c];
    for (std::int64_t start = 0; start < n; start += kStretch) {
      const std::int64_t m = std::min(kStretch, n - start);
      for (std::int64_t k = 0; k < (m + 1) / 2; ++k) {
        const std::uint64_t r = Next(s);
        std::memcpy(u + 4 * k, &r, sizeof r);
      }
      double* y = x + start;
      for (std::int64_t i = 0; i < m; ++i)
        y[i] +=
            static_cast<double>(static_cast<std::int32_t>(u[2 * i]) + static_cast<std::int32_t>(u[2 * i + 1]) - 65535) *
            scale;
    }
    state_[c] = s;
  }
}

}  // namespace nuvsfilter
