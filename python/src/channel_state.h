// SPDX-License-Identifier: BSD-3-Clause
// The state of one channel, in a buffer of its own, and the filtering of a
// channel's samples through it.
#ifndef NUVS_PY_CHANNEL_STATE_H
#define NUVS_PY_CHANNEL_STATE_H

#include <cstdint>
#include <memory>

#include "design.h"

namespace nuvs_py {

// Room for samples at a fixed alignment, for the channels whose source or
// destination is not at one: the library's block methods group their sums
// by the 16-byte alignment of the vectors they are given, so handing them
// every sample at a 16-byte boundary makes the bits depend on the values
// alone, not on where the caller's arrays lie. One per thread at work.
class Scratch {
 public:
  // Samples per piece: a multiple of the library's block of 1024, so that
  // the pieces' blocks are the blocks of one call over the whole channel.
  static constexpr std::int64_t kPiece = 4096;

  double* in() { return Get(); }
  double* out() { return Get() + kPiece; }

 private:
  double* Get();
  std::unique_ptr<double[]> mem_;
  double* base_ = nullptr;  // mem_ at its first 64-byte boundary
};

class ChannelState {
 public:
  explicit ChannelState(const Design& d);

  // Filtering cannot fail once the filter has passed its trial
  // initialisation; a failure here is a fault of this module.
  void Start(const Design& d, const double* dly);

  // n samples from x to y (which may be x itself). The common case, a
  // channel of vectors on 16-byte boundaries in one call of the library,
  // is inline; the rest is RunOther.
  void Run(const Design& d, const double* x, double* y, std::int64_t n, Scratch& scratch) {
    if (!d.gainOnly() && 0 < n && n <= kMaxCall && Aligned16(x) && (!d.biquad() || Aligned16(y))) {
      Filter(x, y, n);
    } else {
      RunOther(d, x, y, n, scratch);
    }
  }

  // The delay line after the last sample, in the library's per-sample form.
  void Read(const Design& d, double* out) const;

 private:
  // The library counts samples in ints: longer channels go through in
  // pieces (a multiple of its block, as for Scratch::kPiece).
  static constexpr std::int64_t kMaxCall = std::int64_t(1) << 30;

  static bool Aligned16(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15u) == 0; }

  void RunOther(const Design& d, const double* x, double* y, std::int64_t n, Scratch& scratch);
  // One call of the library, of at most kMaxCall samples.
  void Filter(const double* from, double* to, std::int64_t m) {
    const NuvStatus st = nuvsIIR_64f(from, to, static_cast<int>(m), state_);
    if (st != nuvStsNoErr) Failed("filtering", st);
  }
  [[noreturn, gnu::cold, gnu::noinline]] static void Failed(const char* doing, NuvStatus st);

  std::unique_ptr<unsigned char[]> buf_;
  NuvsIIRState_64f* state_ = nullptr;
};

}  // namespace nuvs_py

#endif
