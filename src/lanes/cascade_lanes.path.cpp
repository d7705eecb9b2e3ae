// SPDX-License-Identifier: BSD-3-Clause
// The biquad cascade in lanes: every lane runs the path's per-sample section
// step (BiQuadStep's arithmetic, operation for operation):
//   SSE paths  y = (b0*x) + d0;  d0 := (b1*x) + ((-a1*y) + d1);  d1 := (b2*x) + (-a2*y)
//   AVX path   y = (b0*x) + d0;  d0 := ((b1*x) + d1) - (a1*y);   d1 := (b2*x) - (a2*y)
//   AVX2 path  y = fma(b0, x, d0);  d0 := fma(-a1, y, fma(b1, x, d1));  d1 := fma(-a2, y, b2*x)
// Every section sees the samples in their order, so the cascade may run a
// chunk of sections over a block and then the next chunk over the same
// block: the delay values of a chunk stay in registers for the block.
//
// Template parameters of CascadeChunk:
//   V   vectors side by side (V * kLanes channels): two for one section,
//       whose chain of two dependent operations per sample would otherwise
//       leave the multiply pipes idle; one from two sections on, where the
//       sections of one sample already overlap.
//   SC  sections in the chunk, their delay values held in registers.
#include "frame/path.h"
#include "kernels/simd_ops.h"
#include "lanes/lane_groups.h"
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
    d1 = MulAdd(c.a2, y, Mul(c.b2, x));
  } else if constexpr (kAvxFamily) {
    d0 = Sub(MulAdd(c.b1, x, d1), Mul(c.a1, y));
    d1 = Sub(Mul(c.b2, x), Mul(c.a2, y));
  } else {
    d0 = Add(Mul(c.b1, x), MulAdd(c.a1, y, d1));
    d1 = Add(Mul(c.b2, x), Mul(c.a2, y));
  }
  return y;
}

// SC sections over n steps of V vectors; `dly` holds the chunk's delay
// values as lanes: value j of the chunk (d0, d1 of each section) for lane l
// at dly[j*L + l].
template <int V, int SC>
void CascadeChunk(const Byte* in, std::ptrdiff_t inStride, Byte* out, std::ptrdiff_t outStride, int n,
                  const Section* sec, double* dly) {
  constexpr int L = V * kLanes;
  Vec d0[SC][V], d1[SC][V];
#pragma GCC unroll 16
  for (int s = 0; s < SC; ++s)
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) {
      d0[s][v] = LoadLanes(reinterpret_cast<const Byte*>(dly + (2 * s) * L + v * kLanes));
      d1[s][v] = LoadLanes(reinterpret_cast<const Byte*>(dly + (2 * s + 1) * L + v * kLanes));
    }
  for (int t = 0; t < n; ++t, in += inStride, out += outStride) {
    Vec x[V];
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) x[v] = LoadLanes(in + v * kVecBytes);
#pragma GCC unroll 16
    for (int s = 0; s < SC; ++s)
#pragma GCC unroll 4
      for (int v = 0; v < V; ++v) x[v] = SectionStep(sec[s], x[v], d0[s][v], d1[s][v]);
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) StoreLanes(out + v * kVecBytes, x[v]);
  }
#pragma GCC unroll 16
  for (int s = 0; s < SC; ++s)
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) {
      StoreLanes(reinterpret_cast<Byte*>(dly + (2 * s) * L + v * kLanes), d0[s][v]);
      StoreLanes(reinterpret_cast<Byte*>(dly + (2 * s + 1) * L + v * kLanes), d1[s][v]);
    }
}

// Sections per chunk: as many as keep their delay values and the step's
// temporaries within the sixteen vector registers.
constexpr int kChunk = 4;

using ChunkFn = void (*)(const Byte*, std::ptrdiff_t, Byte*, std::ptrdiff_t, int, const Section*, double*);

template <int V>
constexpr ChunkFn kChunks[kChunk] = {CascadeChunk<V, 1>, CascadeChunk<V, 2>, CascadeChunk<V, 3>,
                                     CascadeChunk<V, 4>};

// The whole cascade for one group of channels in V vectors.
template <int V>
void CascadeGroup(const Group& g) {
  constexpr int L = V * kLanes;
  const NuvsIIRState_64f* f = g.call->filter;
  const double* taps = StateRegion(f, f->taps);
  const int sections = f->numSections;
  Section sec[kChunk];
  double dly[2 * kChunk * L];
  ForEachBlock<L>(g, [&](const Byte* in, std::ptrdiff_t inStride, Byte* out, std::ptrdiff_t outStride, int n) {
    for (int s0 = 0; s0 < sections; s0 += kChunk) {
      const int sc = sections - s0 < kChunk ? sections - s0 : kChunk;
      for (int s = 0; s < sc; ++s) {
        const double* t = taps + 5 * (s0 + s);
        const double a1 = kNegatedFeedback ? -t[3] : t[3];
        const double a2 = kNegatedFeedback ? -t[4] : t[4];
        sec[s] = Section{Splat(t[0]), Splat(t[1]), Splat(t[2]), Splat(a1), Splat(a2)};
      }
      LoadDelays<L>(g, 2 * s0, 2 * sc, dly);
      kChunks<V>[sc - 1](in, inStride, out, outStride, n, sec, dly);
      StoreDelays<L>(g, 2 * s0, 2 * sc, dly);
      in = out;
      inStride = outStride;
    }
  });
}

}  // namespace

void CascadeLanes(const ChannelsCall& call) {
  const bool oneSection = call.filter->numSections == 1;
  int c = 0;
  if (oneSection)
    for (; call.channels - c > kLanes; c += 2 * kLanes) {
      const int count = call.channels - c < 2 * kLanes ? call.channels - c : 2 * kLanes;
      CascadeGroup<2>(Group{&call, c, count});
    }
  for (; c < call.channels; c += kLanes) {
    const int count = call.channels - c < kLanes ? call.channels - c : kLanes;
    CascadeGroup<1>(Group{&call, c, count});
  }
}

}  // namespace lanes
NUV_PATH_END
