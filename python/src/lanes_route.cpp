// SPDX-License-Identifier: BSD-3-Clause
#include "lanes_route.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "lanes/lanes.h"
#include "worker_pool.h"

namespace nuvs_py {

namespace {

// Channels per block handed to a thread: whole vectors of four (the AVX
// paths' width, two of the SSE paths'), so that no vector is split between
// threads. With fewer vectors than threads some threads stay idle, and
// finer blocks do not win that back: a vector costs the same with one lane
// filled or four, so a thread's share never falls below one vector's time,
// and a group short of channels goes through the kernels' block buffer.
// Blocks of two and of one channel measured 1.2x to 3x slower on the AVX2
// path (16 x 2^17 samples on five threads: 1.23 ms in blocks of four, 2.40
// in blocks of two, 3.90 in blocks of one), and no steady gain on SSE2,
// where blocks of two fill a vector. A channel's bits do not depend on the
// blocks either way.
constexpr std::int64_t kVector = 4;
// The library counts samples and channels in ints: a longer signal goes
// through in pieces of time, the delay lines carrying each channel across
// with the bits of one call.
constexpr std::int64_t kMaxCall = std::int64_t(1) << 30;

const unsigned char* At(const Strided& s, std::int64_t c, std::int64_t t) {
  return static_cast<const unsigned char*>(s.base) + c * s.channel + t * s.sample;
}

[[noreturn, gnu::cold]] void Failed(NuvStatus st) {
  throw std::runtime_error("nuvs: filtering the channels failed: " + StatusText(st));
}

// A pure gain has no delay line and no form in the library: one product.
void Gain(double g, const Strided& x, const Strided& y, std::int64_t first, std::int64_t last, std::int64_t n) {
  for (std::int64_t c = first; c < last; ++c) {
    for (std::int64_t t = 0; t < n; ++t) {
      double v;
      std::memcpy(&v, At(x, c, t), sizeof v);
      v *= g;
      std::memcpy(const_cast<unsigned char*>(At(y, c, t)), &v, sizeof v);
    }
  }
}

}  // namespace

LaneFilter::LaneFilter(const Design& d) : design_(d) {
  if (d.gainOnly()) return;
  buf_.reset(new unsigned char[d.BufferSize()]);
  const NuvStatus st = d.Init(buf_.get(), nullptr, &filter_);
  if (st != nuvStsNoErr) Failed(st);
}

void LaneFilter::Block(const Strided& x, const Strided& y, std::int64_t first, std::int64_t last, std::int64_t n,
                       double* rows) const {
  if (!filter_) {
    Gain(design_.gain(), x, y, first, last, n);
    return;
  }
  const int dl = design_.delayLen();
  for (std::int64_t c = first; c < last; c += kMaxCall) {
    for (std::int64_t t0 = 0; t0 < n; t0 += kMaxCall) {
      nuv::ChannelsCall call;
      call.filter = filter_;
      call.channels = static_cast<int>(std::min(last - c, kMaxCall));
      call.length = static_cast<int>(std::min(n - t0, kMaxCall));
      call.src = {At(x, c, t0), x.channel, x.sample};
      call.dst = {At(y, c, t0), y.channel, y.sample};
      call.delays = {rows + c * dl, static_cast<std::ptrdiff_t>(sizeof(double)) * dl, sizeof(double)};
      const NuvStatus st = nuv::FilterChannels(call);
      if (st != nuvStsNoErr) Failed(st);
    }
  }
}

void LaneFilter::Run(const Strided& x, const Strided& y, std::int64_t channels, std::int64_t n, double* rows,
                     int threads) const {
  if (channels <= 0 || n <= 0) return;
  threads =
      static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(threads, (channels + kVector - 1) / kVector)));
  if (threads == 1) {
    Block(x, y, 0, channels, n, rows);
    return;
  }
  // A few blocks per thread, taken as threads come free.
  std::int64_t step = channels / (4 * std::int64_t(threads));
  step = std::max(kVector, (step + kVector - 1) / kVector * kVector);
  ShareOut(channels, step, threads, [&](std::int64_t first, std::int64_t last) { Block(x, y, first, last, n, rows); });
}

}  // namespace nuvs_py
