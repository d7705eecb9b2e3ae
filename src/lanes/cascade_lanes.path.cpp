// SPDX-License-Identifier: BSD-3-Clause
// The biquad cascade in lanes: every lane runs the path's per-sample section
// step (BiQuadStep's arithmetic, operation for operation):
//   SSE paths  y = (b0*x) + d0;  d0 := (b1*x) + ((-a1*y) + d1);  d1 := (b2*x) + (-a2*y)
//   AVX path   y = (b0*x) + d0;  d0 := ((b1*x) + d1) - (a1*y);   d1 := (b2*x) - (a2*y)
//   AVX2 path  y = fma(b0, x, d0);  d0 := fma(-a1, y, fma(b1, x, d1));  d1 := fma(-a2, y, b2*x)
// Every section sees the samples in their order, so the cascade may run a
// chunk of sections over a block and then the next chunk over the same
// block: the delay values of a chunk stay in registers for the block.
// Likewise the vectors of a group are independent, so rows may run vector
// by vector, a tile of steps each (kByVector).
//
// Template parameters of CascadeChunk:
//   V   vectors side by side (V * kLanes channels): four for one section,
//       whose chain of two dependent operations per sample would otherwise
//       leave the multiply pipes idle, two for two and three sections, one
//       from four sections on, where the sections of one sample already
//       overlap enough; on the SSE paths, whose chain is longer (separate
//       multiply and two additions), two from two sections on (measured on
//       four and eight sections).
//   SC  sections in the chunk, their delay values held in registers.
#include <utility>

#include "frame/path.h"
#include "kernels/simd_ops.h"
#include "lanes/lane_groups.h"
#include "lanes/lane_io.h"
#include "lanes/lane_vec.h"
#include "lanes/lanes_kernels.h"
#include "state/record.h"

NUV_PATH_BEGIN
namespace lanes {
namespace {

using simd::Add;
using simd::Mul;
using simd::MulAdd;
using simd::Sub;

// Which form of a1 and a2 the path's step multiplies by.
constexpr bool kNegatedFeedback = !kAvxFamily || kFused;

// One section's coefficients in all lanes: b0, b1, b2, then a1, a2 as the
// path uses them (exactly negated on the SSE and fused paths).
struct Section {
  Vec b0, b1, b2, a1, a2;
};

inline Vec SectionStep(const Section& c, Vec x, Vec& d0, Vec& d1) {
  const Vec y = MulAdd(c.b0, x, d0);
  if constexpr (kFused) {
    d0 = MulAdd(c.a1, y, MulAdd(c.b1, x, d1));
    // b2*x as the per-sample kernel forms it, fused with an added -0.0: the
    // same value, but a processor emulator (valgrind) that rounds the fused
    // operation its own way must see the same instruction to agree.
    d1 = MulAdd(c.a2, y, MulAdd(c.b2, x, Splat(-0.0)));
  } else if constexpr (kAvxFamily) {
    d0 = Sub(MulAdd(c.b1, x, d1), Mul(c.a1, y));
    d1 = Sub(Mul(c.b2, x), Mul(c.a2, y));
  } else {
    d0 = Add(Mul(c.b1, x), MulAdd(c.a1, y, d1));
    d1 = Add(Mul(c.b2, x), Mul(c.a2, y));
  }
  return y;
}

// Where rows are read and written, whether V vectors go vector by vector
// (RunRowSteps) rather than step by step through a tile on the stack
// (RunSteps): four vectors on the AVX paths, whose tile of sixteen rows
// would otherwise take the registers that the eight delay values need
// (one section, 16 and 64 rows of 8192: faster on the fused path, within
// the noise to faster on AVX, docs/speed.md). Measured and
// left step by step: two vectors (within the noise on the fused path,
// slower on AVX), four vectors on the SSE paths (slower: their 2x2 tiles
// are cheap), one vector (no faster at four and eight sections).
template <int V>
constexpr bool kByVector = (kAvxFamily && V == 4);

// SC sections over n steps of V vectors from `in` into `out` (lane_io.h);
// `dly` holds the chunk's delay values as lanes: value j of the chunk (d0,
// d1 of each section) for lane l at dly[j*L + l].
template <int V, int SC, class In, class Out>
void CascadeChunk(const In& in, const Out& out, int n, const Section* sec, double* dly) {
  constexpr int L = V * kLanes;
  Vec d0[SC][V], d1[SC][V];
#pragma GCC unroll 16
  for (int s = 0; s < SC; ++s)
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) {
      d0[s][v] = LoadLanes(reinterpret_cast<const Byte*>(dly + (2 * s) * L + v * kLanes));
      d1[s][v] = LoadLanes(reinterpret_cast<const Byte*>(dly + (2 * s + 1) * L + v * kLanes));
    }
  if constexpr (In::kTransposes && Out::kTransposes && kByVector<V>) {
    RunRowSteps<V>(in, out, n, [&](int v, Vec& x) {
#pragma GCC unroll 16
      for (int s = 0; s < SC; ++s) x = SectionStep(sec[s], x, d0[s][v], d1[s][v]);
    });
  } else {
    RunSteps<V>(in, out, n, [&](Vec(&x)[V]) {
#pragma GCC unroll 16
      for (int s = 0; s < SC; ++s)
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) x[v] = SectionStep(sec[s], x[v], d0[s][v], d1[s][v]);
    });
  }
#pragma GCC unroll 16
  for (int s = 0; s < SC; ++s)
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) {
      StoreLanes(reinterpret_cast<Byte*>(dly + (2 * s) * L + v * kLanes), d0[s][v]);
      StoreLanes(reinterpret_cast<Byte*>(dly + (2 * s + 1) * L + v * kLanes), d1[s][v]);
    }
}

// Sections per chunk for V vectors. One vector: eight sections, whose
// sixteen delay vectors partly spill, which costs less than passing the
// block through memory between chunks of four (measured on four and eight
// sections). More vectors: as many as keep the delay values in registers.
template <int V>
constexpr int kChunk = V == 1   ? 8
                       : V == 2 ? 3
                                : 1;

// CascadeChunk<V, sc> for a chunk of sc sections, 1 <= sc <= kChunk<V>.
template <int V, class In, class Out, int... SC>
void RunChunk(int sc, std::integer_sequence<int, SC...>, const In& in, const Out& out, int n, const Section* sec,
              double* dly) {
  using Fn = void (*)(const In&, const Out&, int, const Section*, double*);
  static constexpr Fn kFns[] = {CascadeChunk<V, SC + 1, In, Out>...};
  kFns[sc - 1](in, out, n, sec, dly);
}

// The whole cascade for one group of channels in V vectors: chunk after
// chunk over each block, from the source through the block buffer (when
// there are several chunks) into the destination.
template <int V>
void CascadeGroup(const Group& g) {
  constexpr int L = V * kLanes;
  constexpr int kMax = kChunk<V>;
  const NuvsIIRState_64f* f = g.call->filter;
  const double* taps = StateRegion(f, f->taps);
  const int sections = f->numSections;
  Section sec[kMax];
  double dly[2 * kMax * L];
  ForEachBlock<L>(g, [&](const auto& in, const auto& out, const FramesIn& bufIn, const FramesOut& bufOut, int n) {
    for (int s0 = 0; s0 < sections; s0 += kMax) {
      const int sc = sections - s0 < kMax ? sections - s0 : kMax;
      for (int s = 0; s < sc; ++s) {
        const double* t = taps + 5 * (s0 + s);
        const double a1 = kNegatedFeedback ? -t[3] : t[3];
        const double a2 = kNegatedFeedback ? -t[4] : t[4];
        sec[s] = Section{Splat(t[0]), Splat(t[1]), Splat(t[2]), Splat(a1), Splat(a2)};
      }
      LoadDelays<L>(g, 2 * s0, 2 * sc, dly);
      const auto seq = std::make_integer_sequence<int, kMax>();
      const bool first = s0 == 0, last = s0 + sc == sections;
      if (first && last)
        RunChunk<V>(sc, seq, in, out, n, sec, dly);
      else if (first)
        RunChunk<V>(sc, seq, in, bufOut, n, sec, dly);
      else if (last)
        RunChunk<V>(sc, seq, bufIn, out, n, sec, dly);
      else
        RunChunk<V>(sc, seq, bufIn, bufOut, n, sec, dly);
      StoreDelays<L>(g, 2 * s0, 2 * sc, dly);
    }
  });
}

}  // namespace

void CascadeLanes(const ChannelsCall& call) {
  const int sections = call.filter->numSections;
  const int most = sections == 1 ? 4 : sections <= 3 || !kAvxFamily ? 2 : 1;
  ForEachGroup(call, most, [](const Group& g, int vectors) {
    switch (vectors) {
      case 4: return CascadeGroup<4>(g);
      case 3: return CascadeGroup<3>(g);
      case 2: return CascadeGroup<2>(g);
      default: return CascadeGroup<1>(g);
    }
  });
}

}  // namespace lanes
NUV_PATH_END
