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
// Vector v of a group of rows stands lead[v] samples ahead in its rows: step
// t of the call is sample t + lead[v] of those rows (zero unless the group
// is skewed, see ForEachGroup).
struct Group {
  const ChannelsCall* call;
  int first;
  int count;
  int lead[kMaxVectors];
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
      const RowsIn rows{{SampleAt(s, g.first + l, t0)}, s.channelStride};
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
      const RowsOut rows{{const_cast<Byte*>(SampleAt(d, g.first + l, t0))}, d.channelStride};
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
// a line of each row at a time. The lines that a group reads and writes at
// one time must not crowd one set of the first-level cache: rows whose
// stride is a multiple of 4 KiB (every power-of-two length) all fall into
// one set, and more than a few of them, read and written, evict each other
// and alias the stores of the others. Such rows go as a skewed group: each
// vector stands kSkewSamples further ahead in its rows than the one before,
// so that every vector's rows lie in sets of their own. Vector v's first
// lead samples run before, and the last ones after, the group's steps, each
// vector alone: the same operations in the same order for every lane, so the
// bits do not change. Where a skew does not spread the rows (other strides,
// other layouts, signals too short for the ramps), rows that crowd a set go
// kCollidingRows at a time (one vector on the AVX paths, two on the SSE
// paths). Through the block buffer instead, wider groups lost more to the
// separate passes (measured in the cache), and beyond the caches the many
// short stretches of rows defeated the stream prefetchers.
constexpr int kCollidingRows = 4;
// The most lines, read and written, that a group of side-by-side vectors
// may put into one set: unskewed, four (a group of 16 rows 5 KiB apart, 8
// lines a set, measured no faster than one vector at a time); skewed, those
// of kCollidingRows rows read and written, as one vector at a time has.
constexpr int kMaxLinesPerSet = 4;
constexpr int kMaxSkewedLinesPerSet = 2 * kCollidingRows;
constexpr int kSkewSamples = 32;
constexpr int kMinSkewedLength = 32 * kSkewSamples;

static inline bool IsRows(const ChannelLayout& l) {
  return l.sampleStride == sizeof(double) && l.channelStride != sizeof(double);
}

// The most lines of the call's first `rows` rows, read and written, that
// fall into one set of the first-level cache, with row c skew * (c / kLanes)
// samples ahead.
static inline int LinesPerSet(const ChannelsCall& call, int rows, int skew) {
  int perSet[64] = {};
  int most = 0;
  const auto count = [&](const ChannelLayout& l) {
    if (!IsRows(l)) return;
    for (int c = 0; c < rows; ++c) {
      const auto line = reinterpret_cast<std::uintptr_t>(SampleAt(l, c, skew * (c / kLanes))) / 64;
      const int n = ++perSet[line % 64];
      most = n > most ? n : most;
    }
  };
  count(call.src);
  count(call.dst);
  return most;
}

// The widest groups, up to `most` vectors, that the call's layout allows,
// and the skew between their vectors (samples).
struct Width {
  int vectors;
  int skew;
};
static inline Width WidestGroup(const ChannelsCall& call, int most) {
  constexpr int kNarrow = kCollidingRows / kLanes;
  const int rows = most * kLanes;
  if (most <= kNarrow || LinesPerSet(call, rows, 0) <= kMaxLinesPerSet) return {most, 0};
  if (IsRows(call.src) && IsRows(call.dst) && call.length >= kMinSkewedLength &&
      LinesPerSet(call, rows, kSkewSamples) <= kMaxSkewedLinesPerSet)
    return {most, kSkewSamples};
  return {kNarrow, 0};
}

// Calls group(g, V) for the call's channels: groups of the widest number of
// vectors the layout allows, up to `widest`, then whole groups of fewer
// vectors for what is left, then one group of one vector short of channels.
// A skewed group of V vectors goes as V - 1 heads, the group, V - 1 tails.
template <class GroupFn>
void ForEachGroup(const ChannelsCall& call, int widest, GroupFn&& group) {
  const Width w = WidestGroup(call, widest);
  const auto piece = [&](int t0, int n) {
    ChannelsCall p = call;
    p.length = n;
    p.src.base = SampleAt(call.src, 0, t0);
    p.dst.base = SampleAt(call.dst, 0, t0);
    return p;
  };
  int c = 0;
  for (int v = w.vectors; v >= 1; --v)
    for (; call.channels - c >= v * kLanes; c += v * kLanes) {
      if (v == 1 || w.skew == 0) {
        group(Group{&call, c, v * kLanes, {}}, v);
        continue;
      }
      const int ahead = (v - 1) * w.skew, steps = call.length - ahead;
      for (int u = 1; u < v; ++u) {
        const ChannelsCall head = piece(0, u * w.skew);
        group(Group{&head, c + u * kLanes, kLanes, {}}, 1);
      }
      const ChannelsCall body = piece(0, steps);
      Group g{&body, c, v * kLanes, {}};
      for (int u = 0; u < v; ++u) g.lead[u] = u * w.skew;
      group(g, v);
      for (int u = 0; u + 1 < v; ++u) {
        const ChannelsCall tail = piece(u * w.skew + steps, ahead - u * w.skew);
        group(Group{&tail, c + u * kLanes, kLanes, {}}, 1);
      }
    }
  if (c < call.channels) group(Group{&call, c, call.channels - c, {}}, 1);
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
      if (dst == kRows) {
        RowsOut rows{{}, c.dst.channelStride};
        for (int v = 0; v < L / kLanes; ++v)
          rows.p[v] = const_cast<Byte*>(SampleAt(c.dst, g.first + v * kLanes, t0 + g.lead[v]));
        run(in, rows, bufIn, bufOut, n);
      } else {
        run(in, dst == kFrames ? FramesOut{to, c.dst.sampleStride} : bufOut, bufIn, bufOut, n);
      }
    };
    if (src == kRows) {
      RowsIn rows{{}, c.src.channelStride};
      for (int v = 0; v < L / kLanes; ++v) rows.p[v] = SampleAt(c.src, g.first + v * kLanes, t0 + g.lead[v]);
      withOut(rows);
    } else {
      withOut(src == kFrames ? FramesIn{from, c.src.sampleStride} : bufIn);
    }
    if (dst == kBuffer) Scatter<L>(g, t0, n, buf);
  }
}

}  // namespace lanes
NUV_PATH_END

#endif
