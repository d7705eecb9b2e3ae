// SPDX-License-Identifier: BSD-3-Clause
// Channels in groups of lanes, and a group's signal in blocks of interleaved
// frames: step t of a block holds the group's lanes side by side.
//
// A full group whose channels lie side by side in memory (a channel stride
// of 8 bytes: interleaved frames) is read, or written, in place; any other
// layout goes through one bounded buffer on the stack, gathered before a
// block and scattered after it, so nothing grows with the signal. Lanes past
// the last channel (a group short of channels) hold zeros: zero input, zero
// delay values, zero outputs that nobody reads.
//
// Include only from per-path sources: the definitions live in the path
// namespace.
#ifndef NUV_LANES_LANE_GROUPS_H
#define NUV_LANES_LANE_GROUPS_H

#include <cstddef>

#include "frame/path.h"
#include "kernels/scalar.h"
#include "lanes/lane_vec.h"
#include "lanes/lanes.h"

NUV_PATH_BEGIN
namespace lanes {

// Doubles in the block buffer: 8 KiB, a block of 1024 / lanes steps.
constexpr int kBlockDoubles = 1024;

// The channels first .. first + count - 1 of a call, count <= L, in L lanes.
struct Group {
  const ChannelsCall* call;
  int first;
  int count;
};

static inline const Byte* SampleAt(const ChannelLayout& s, int c, int t) {
  return static_cast<const Byte*>(s.base) + c * s.channelStride + t * s.sampleStride;
}
static inline Byte* DelayAt(const DelayLayout& d, int c, int j) {
  return static_cast<Byte*>(d.base) + c * d.channelStride + j * d.valueStride;
}

// Delay values j0 .. j0 + n - 1 of the group's channels into lanes[j*L + l]
// (zero in the lanes past the group's channels), and back.
template <int L>
void LoadDelays(const Group& g, int j0, int n, double* lanes) {
  for (int j = 0; j < n; ++j)
    for (int l = 0; l < L; ++l)
      lanes[j * L + l] = l < g.count ? LoadSample(reinterpret_cast<const double*>(
                                           DelayAt(g.call->delays, g.first + l, j0 + j)))
                                     : 0.0;
}
template <int L>
void StoreDelays(const Group& g, int j0, int n, const double* lanes) {
  for (int j = 0; j < n; ++j)
    for (int l = 0; l < g.count; ++l)
      StoreSample(reinterpret_cast<double*>(DelayAt(g.call->delays, g.first + l, j0 + j)), lanes[j * L + l]);
}

// Samples t0 .. t0 + n - 1 of the group's channels into buf[t*L + l], and
// buf back into the destination.
template <int L>
void Gather(const Group& g, int t0, int n, double* buf) {
  const ChannelLayout& s = g.call->src;
  for (int l = 0; l < g.count; ++l) {
    const Byte* p = SampleAt(s, g.first + l, t0);
    for (int t = 0; t < n; ++t, p += s.sampleStride) buf[t * L + l] = LoadSample(reinterpret_cast<const double*>(p));
  }
}
template <int L>
void Scatter(const Group& g, int t0, int n, const double* buf) {
  const ChannelLayout& d = g.call->dst;
  for (int l = 0; l < g.count; ++l) {
    Byte* p = const_cast<Byte*>(SampleAt(d, g.first + l, t0));
    for (int t = 0; t < n; ++t, p += d.sampleStride) StoreSample(reinterpret_cast<double*>(p), buf[t * L + l]);
  }
}

// Runs run(in, inStride, out, outStride, n) over the group's signal block
// after block: n steps of L lanes, step t at in + t*inStride, its outputs
// to out + t*outStride. `in` may be `out`; run reads step t before it writes
// step t.
template <int L, class Run>
void ForEachBlock(const Group& g, Run&& run) {
  const ChannelsCall& c = *g.call;
  constexpr std::ptrdiff_t kFrame = L * static_cast<std::ptrdiff_t>(sizeof(double));
  const bool full = g.count == L;
  const bool srcInPlace = full && c.src.channelStride == sizeof(double);
  const bool dstInPlace = full && c.dst.channelStride == sizeof(double);
  double buf[kBlockDoubles];
  constexpr int kSteps = kBlockDoubles / L;
  if (!srcInPlace || !dstInPlace)
    for (double& v : buf) v = 0.0;
  for (int t0 = 0; t0 < c.length; t0 += kSteps) {
    const int n = c.length - t0 < kSteps ? c.length - t0 : kSteps;
    const Byte* in = reinterpret_cast<const Byte*>(buf);
    std::ptrdiff_t inStride = kFrame;
    if (srcInPlace) {
      in = SampleAt(c.src, g.first, t0);
      inStride = c.src.sampleStride;
    } else {
      Gather<L>(g, t0, n, buf);
    }
    Byte* out = reinterpret_cast<Byte*>(buf);
    std::ptrdiff_t outStride = kFrame;
    if (dstInPlace) {
      out = const_cast<Byte*>(SampleAt(c.dst, g.first, t0));
      outStride = c.dst.sampleStride;
    }
    run(in, inStride, out, outStride, n);
    if (!dstInPlace) Scatter<L>(g, t0, n, buf);
  }
}

}  // namespace lanes
NUV_PATH_END

#endif
