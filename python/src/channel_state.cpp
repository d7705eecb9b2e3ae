// SPDX-License-Identifier: BSD-3-Clause
#include "channel_state.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "state/record.h"

namespace nuvs_py {

// Filters one channel's samples through a library state of its own, which carries the delay line
// from call to call. Start must come before the first Run, because it sets state_ within buf_; a
// pure gain has neither and is a plain multiplication. RunOther takes what the inline Run does
// not: gains, very long channels, and vectors off a 16-byte boundary, which pass through Scratch
// piece by piece.
void ChannelState::Failed(const char* doing, NuvStatus st) {
  throw std::runtime_error(std::string("nuvs: ") + doing + " failed: " + StatusText(st));
}

double* Scratch::Get() {
  if (!base_) {
    mem_.reset(new double[2 * kPiece + 8]);
    const auto at = reinterpret_cast<std::uintptr_t>(mem_.get());
    // With at % 64 = 16 the shift is 48 bytes, or 6 doubles; it is 7 at most, within the 8 spare
    // ones. out() lies 4096 doubles further on, so it is on a 64-byte boundary too.
    base_ = mem_.get() + ((64 - at % 64) % 64) / sizeof(double);
  }
  return base_;
}

ChannelState::ChannelState(const Design& d) : buf_(d.gainOnly() ? nullptr : new unsigned char[d.BufferSize()]) {}

void ChannelState::Start(const Design& d, const double* dly) {
  if (d.gainOnly()) return;
  const NuvStatus st = d.Init(buf_.get(), dly, &state_);
  if (st != nuvStsNoErr) Failed("initialisation", st);
}

void ChannelState::RunOther(const Design& d, const double* x, double* y, std::int64_t n, Scratch& scratch) {
  if (d.gainOnly()) {
    const double g = d.gain();
    for (std::int64_t i = 0; i < n; ++i) y[i] = g * x[i];
    return;
  }
  // The biquad form's later sections read their input from the
  // destination, so both vectors count there; the direct form groups by its
  // source alone (its outputs are the same values at any address).
  const bool through_in = !Aligned16(x);
  const bool through_out = d.biquad() && !Aligned16(y);
  if (!through_in && !through_out) {
    for (std::int64_t done = 0; done < n; done += kMaxCall) Filter(x + done, y + done, std::min(n - done, kMaxCall));
    return;
  }
  // state_ carries the delay line between pieces, so they must run in order.
  for (std::int64_t done = 0; done < n; done += Scratch::kPiece) {
    const std::int64_t m = std::min(n - done, Scratch::kPiece);
    const double* from = x + done;
    if (through_in) from = static_cast<const double*>(std::memcpy(scratch.in(), from, sizeof(double) * m));
    Filter(from, through_out ? scratch.out() : y + done, m);
    if (through_out) std::memcpy(y + done, scratch.out(), sizeof(double) * m);
  }
}

void ChannelState::Read(const Design& d, double* out) const {
  if (d.gainOnly()) return;
  std::memcpy(out, nuv::StateRegion(state_, state_->delayLine), sizeof(double) * d.delayLen());
}

}  // namespace nuvs_py
