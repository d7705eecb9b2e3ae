// SPDX-License-Identifier: BSD-3-Clause
// Channels in groups of lanes, and a group's signal in blocks of interleaved
// frames: step t of a block holds the group's lanes side by side.
//
// A full group of interleaved frames or of rows is read and written in
// place (lane_io.h); any other layout goes through one bounded buffer on the
// stack, gathered before a block and scattered after it, so nothing grows
// with the signal. Lanes past the last channel (a group short of channels)
// hold zeros: zero input, zero delay values, zero outputs that nobody reads.
//
// Include only from per-path sources: the definitions live in the path
// namespace.
#ifndef NUV_LANES_LANE_GROUPS_H
#define NUV_LANES_LANE_GROUPS_H

#include <cstddef>
#include <cstdint>

#include "frame/path.h"
#include "frame/scalar.h"
#include "lanes/lane_io.h"
#include "lanes/lane_vec.h"
#include "lanes/lanes.h"

NUV_PATH_BEGIN
namespace lanes {

// Doubles in the block buffer: 32 KiB on the stack, a block of 4096 / L
// steps (shorter blocks pay the delay values and coefficients more often).
constexpr int kBlockDoubles = 4096;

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
      lanes[j * L + l] =
          l < g.count ? LoadSample(reinterpret_cast<const double*>(DelayAt(g.call->delays, g.first + l, j0 + j))) : 0.0;
}
template <int L>
void StoreDelays(const Group& g, int j0, int n, const double* lanes) {
  for (int j = 0; j < n; ++j)
    for (int l = 0; l < g.count; ++l)
      StoreSample(reinterpret_cast<double*>(DelayAt(g.call->delays, g.first + l, j0 + j)), lanes[j * L + l]);
}

// Samples t0 .. t0 + n - 1 of the group's channels into buf[t*L + l], and
// buf back into the destination. Where a row holds its samples side by side
// (a sample stride of 8 bytes), kLanes rows move kLanes samples at a time
// through a transpose in registers; anything else moves one sample at a time.
template <int L>
void Gather(const Group& g, int t0, int n, double* buf) {
  const ChannelLayout& s = g.call->src;
  constexpr std::ptrdiff_t kFrame = L * static_cast<std::ptrdiff_t>(sizeof(double));
  int l = 0;
  if (s.sampleStride == sizeof(double))
    for (; l + kLanes <= g.count; l += kLanes) {
      const RowsIn rows{SampleAt(s, g.first + l, t0), s.channelStride};
      const FramesOut frames{reinterpret_cast<Byte*>(buf + l), kFrame};
      int t = 0;
      for (; t + kLanes <= n; t += kLanes) {
        Vec x[kLanes][1];
        rows.LoadTile<1>(t, x);
        frames.StoreTile<1>(t, x);
      }
      for (; t < n; ++t) {
        Vec x[1];
        rows.Load<1>(t, x);
        frames.Store<1>(t, x);
      }
    }
  for (; l < g.count; ++l) {
    const Byte* p = SampleAt(s, g.first + l, t0);
    for (int t = 0; t < n; ++t, p += s.sampleStride) buf[t * L + l] = LoadSample(reinterpret_cast<const double*>(p));
  }
}
template <int L>
void Scatter(const Group& g, int t0, int n, const double* buf) {
  const ChannelLayout& d = g.call->dst;
  constexpr std::ptrdiff_t kFrame = L * static_cast<std::ptrdiff_t>(sizeof(double));
  int l = 0;
  if (d.sampleStride == sizeof(double))
    for (; l + kLanes <= g.count; l += kLanes) {
      const FramesIn frames{reinterpret_cast<const Byte*>(buf + l), kFrame};
      const RowsOut rows{const_cast<Byte*>(SampleAt(d, g.first + l, t0)), d.channelStride};
      int t = 0;
      for (; t + kLanes <= n; t += kLanes) {
        Vec x[kLanes][1];
        frames.LoadTile<1>(t, x);
        rows.StoreTile<1>(t, x);
      }
      for (; t < n; ++t) {
        Vec x[1];
        frames.Load<1>(t, x);
        rows.Store<1>(t, x);
      }
    }
  for (; l < g.count; ++l) {
    Byte* p = const_cast<Byte*>(SampleAt(d, g.first + l, t0));
    for (int t = 0; t < n; ++t, p += d.sampleStride) StoreSample(reinterpret_cast<double*>(p), buf[t * L + l]);
  }
}

// Rows of a group are read and written in the kernel's own loop (lane_io.h),
// a line of each row at a time. Rows whose stride is a multiple of 4 KiB (a
// power-of-two length) all fall into one set of the first-level cache, and
// more than a few of them at once, read and written, evict each other: such
// rows go kCollidingRows at a time (one vector on the AVX paths, two on the
// SSE paths). Through the block buffer instead, wider groups lost more to
// the separate passes (measured in the cache), and beyond the caches the
// many short stretches of rows defeated the stream prefetchers.
constexpr int kMaxRowsPerSet = 4;
constexpr int kCollidingRows = 4;
static inline bool RowsCollide(const ChannelLayout& s, int rows, const ChannelLayout& d) {
  int perSet[64] = {};
  int most = 0;
  const auto count = [&](const ChannelLayout& l) {
    if (l.sampleStride != sizeof(double) || l.channelStride == sizeof(double)) return;
    for (int c = 0; c < rows; ++c) {
      const auto line = reinterpret_cast<std::uintptr_t>(SampleAt(l, c, 0)) / 64;
      const int n = ++perSet[line % 64];
      most = n > most ? n : most;
    }
  };
  count(s);
  count(d);
  return most > kMaxRowsPerSet;
}

// The widest group, up to `most` vectors, that the call's layout allows.
static inline int WidestGroup(const ChannelsCall& call, int most) {
  constexpr int kNarrow = kCollidingRows / kLanes;
  return most > kNarrow && RowsCollide(call.src, most * kLanes, call.dst) ? kNarrow : most;
}

// Calls group(g, V) for the call's channels: groups of the widest number of
// vectors the layout allows, up to `widest`, then whole groups of fewer
// vectors for what is left, then one group of one vector short of channels.
template <class GroupFn>
void ForEachGroup(const ChannelsCall& call, int widest, GroupFn&& group) {
  const int most = WidestGroup(call, widest);
  int c = 0;
  for (int v = most; v >= 1; --v)
    for (; call.channels - c >= v * kLanes; c += v * kLanes) group(Group{&call, c, v * kLanes}, v);
  if (c < call.channels) group(Group{&call, c, call.channels - c}, 1);
}

// Runs run(in, out, bufIn, bufOut, n) over the group's signal block after
// block: n steps of L lanes from `in` into `out` (lane_io.h), with the block
// buffer at hand as bufIn and bufOut for intermediate steps. A full group
// reads interleaved frames and rows in place and writes them likewise;
// other layouts, and groups short of channels, go through the buffer.
template <int L, class Run>
void ForEachBlock(const Group& g, Run&& run) {
  enum Kind { kBuffer, kFrames, kRows };
  const ChannelsCall& c = *g.call;
  constexpr std::ptrdiff_t kFrame = L * static_cast<std::ptrdiff_t>(sizeof(double));
  const auto kindOf = [&](const ChannelLayout& s) {
    if (g.count != L) return kBuffer;
    if (s.channelStride == sizeof(double)) return kFrames;
    if (s.sampleStride == sizeof(double)) return kRows;
    return kBuffer;
  };
  const Kind src = kindOf(c.src), dst = kindOf(c.dst);
  double buf[kBlockDoubles];
  if (g.count != L)
    for (double& v : buf) v = 0.0;
  const FramesIn bufIn{reinterpret_cast<const Byte*>(buf), kFrame};
  const FramesOut bufOut{reinterpret_cast<Byte*>(buf), kFrame};
  constexpr int kSteps = kBlockDoubles / L;
  for (int t0 = 0; t0 < c.length; t0 += kSteps) {
    const int n = c.length - t0 < kSteps ? c.length - t0 : kSteps;
    if (src == kBuffer) Gather<L>(g, t0, n, buf);
    const Byte* from = SampleAt(c.src, g.first, t0);
    Byte* to = const_cast<Byte*>(SampleAt(c.dst, g.first, t0));
    const auto withOut = [&](const auto& in) {
      if (dst == kRows)
        run(in, RowsOut{to, c.dst.channelStride}, bufIn, bufOut, n);
      else
        run(in, dst == kFrames ? FramesOut{to, c.dst.sampleStride} : bufOut, bufIn, bufOut, n);
    };
    if (src == kRows)
      withOut(RowsIn{from, c.src.channelStride});
    else
      withOut(src == kFrames ? FramesIn{from, c.src.sampleStride} : bufIn);
    if (dst == kBuffer) Scatter<L>(g, t0, n, buf);
  }
}

}  // namespace lanes
NUV_PATH_END

#endif
