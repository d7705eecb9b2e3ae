// SPDX-License-Identifier: BSD-3-Clause
// The direct form of order N in lanes: every lane runs the path's per-sample
// recursion (ArbitraryStep's arithmetic, operation for operation):
//   y = b0*x + d[0];  d[k] := b(k+1)*x - a(k+1)*y + d[k+1], k ascending,
// with d[N] the fixed zero slot; MulAdd and DiffOfProductsAdd fuse on the
// AVX2 path as that recursion does, except for the last slot of an odd
// order, which it computes alone and unfused: ((bN*x) - (aN*y)) + 0.
//
// Template parameters of DirectRun:
//   V  vectors side by side (V * kLanes channels): the chain from one
//      output to the next is three dependent operations, longer than the
//      multiply pipes need for one vector's 2N+1 products at low orders.
//      The most a call takes is MostVectors(order, rows), measured on
//      orders 3 to 8 in the cache and on orders 4, 6 and 8 beyond it.
//      Where rows are read or written, the transposes and the tile compete
//      with the delay values for registers and loads: four vectors up to
//      order 2, two up to 4, then one on the AVX path (more vectors there
//      spill the delay values and lose more than they gain), two on the
//      SSE paths (whose longer chain still gains) and, going vector by
//      vector (RowsByVector), two up to order 7 on the fused path (order 8
//      in two vectors gains in the cache but loses beyond it). Interleaved
//      frames and the block buffer take four vectors up to order 4 on the
//      SSE paths; on the AVX path four at order 4 and one above; on the
//      fused path two from order 3 to 8. Four vectors of order 4 on the
//      fused path, and two of orders 5 to 8 on the AVX path, gain in the
//      cache but lose more beyond it (64 channels of 2^18 samples).
//   N  the order, for orders up to kRegisterOrder: the delay line in
//      registers. Higher orders keep it in memory (DirectRunAnyOrder): in a
//      lane array on the stack while it fits kStackDelays, else in the
//      caller's delay lines themselves, read and written lane by lane.
// The coefficients are read from the caller's array on every step (the
// stores of the loop may alias it, so they stay memory operands), except
// for four vectors of order 4 on frames on the AVX paths
// (HoldsCoefficients): there a copy lets GCC keep them in registers and
// spill delay values to the stack instead, the one case measured faster
// that way (at orders 2 and 3, with two vectors, and on the SSE paths the
// copy was slower or no faster).
#include <cstddef>
#include <utility>

#include "frame/path.h"
#include "frame/scalar.h"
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
using simd::DiffOfProductsAdd;
using simd::Mul;
using simd::MulAdd;
using simd::Sub;

constexpr int kRegisterOrder = 8;
constexpr int kStackDelays = 2048;  // doubles of the lane array of DirectRunAnyOrder

constexpr int MostVectors(int order, bool rows) {
  if (order > kRegisterOrder) return 1;
  if (order <= 2) return 4;
  if (rows) {
    if (!kAvxFamily) return 2;
    if (kFused) return order < 8 ? 2 : 1;
    return order <= 4 ? 2 : 1;
  }
  if (!kAvxFamily) return order <= 4 ? 4 : 2;
  if (kFused) return 2;
  return order < 4 ? 2 : order == 4 ? 4 : 1;
}

template <int V, int N, class In, class Out>
constexpr bool HoldsCoefficients() {
  return kAvxFamily && V == 4 && N == 4 && !In::kTransposes && !Out::kTransposes;
}

// Where rows are read and written on the fused path, from order 3 and
// with two vectors or more, the vectors go one at a time through their
// own tile of rows (RunRowSteps), which leaves the registers to the delay
// values; measured slower on the AVX path and at orders 1 and 2.
template <int V, int N, class In, class Out>
constexpr bool RowsByVector() {
  return kFused && V >= 2 && N >= 3 && In::kTransposes && Out::kTransposes;
}

// Slot k's new value from the old slot k+1; unfusedLast for k = N-1 of an odd N.
inline Vec Slot(Vec b, Vec x, Vec a, Vec y, Vec next, bool unfusedLast) {
  if (kFused && unfusedLast) return Add(Sub(Mul(b, x), Mul(a, y)), next);
  return DiffOfProductsAdd(b, x, a, y, next);
}

// Coefficients in all lanes: cb[k] = B_k (k = 0 .. N), ca[k] = A_k (k = 1 .. N).
template <int V, int N, class In, class Out>
void DirectRun(const In& in, const Out& out, int n, const Vec* cbAt, const Vec* caAt, double* dly) {
  constexpr int L = V * kLanes;
  constexpr bool kHold = HoldsCoefficients<V, N, In, Out>();
  Vec cbCopy[kHold ? N + 1 : 1], caCopy[kHold ? N + 1 : 1];
  if constexpr (kHold) {
#pragma GCC unroll 16
    for (int k = 0; k <= N; ++k) {
      cbCopy[k] = cbAt[k];
      caCopy[k] = caAt[k];
    }
  }
  const Vec* cb = kHold ? cbCopy : cbAt;
  const Vec* ca = kHold ? caCopy : caAt;
  Vec d[N + 1][V];
#pragma GCC unroll 16
  for (int k = 0; k < N; ++k)
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) d[k][v] = LoadLanes(reinterpret_cast<const Byte*>(dly + k * L + v * kLanes));
#pragma GCC unroll 4
  for (int v = 0; v < V; ++v) d[N][v] = ZeroLanes();
  if constexpr (RowsByVector<V, N, In, Out>()) {
    RunRowSteps<V>(in, out, n, [&](int v, Vec& x) {
      const Vec y = MulAdd(cb[0], x, d[0][v]);
#pragma GCC unroll 16
      for (int k = 0; k < N; ++k) d[k][v] = Slot(cb[k + 1], x, ca[k + 1], y, d[k + 1][v], N % 2 == 1 && k == N - 1);
      x = y;
    });
  } else {
    RunSteps<V>(in, out, n, [&](Vec(&x)[V]) {
#pragma GCC unroll 4
      for (int v = 0; v < V; ++v) {
        const Vec y = MulAdd(cb[0], x[v], d[0][v]);
#pragma GCC unroll 16
        for (int k = 0; k < N; ++k)
          d[k][v] = Slot(cb[k + 1], x[v], ca[k + 1], y, d[k + 1][v], N % 2 == 1 && k == N - 1);
        x[v] = y;
      }
    });
  }
#pragma GCC unroll 16
  for (int k = 0; k < N; ++k)
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) StoreLanes(reinterpret_cast<Byte*>(dly + k * L + v * kLanes), d[k][v]);
}

// Any order, one vector; Delays gives Load(k) and Store(k, v) of slot k's
// lanes, with Load(N) the fixed zero.
template <class In, class Out, class Delays>
void DirectRunAnyOrder(const In& in, const Out& out, int n, int order, const double* b, const double* a, Delays& dl) {
  RunSteps<1>(in, out, n, [&](Vec(&x)[1]) {
    const Vec y = MulAdd(Splat(b[0]), x[0], dl.Load(0));
    for (int k = 0; k < order; ++k)
      dl.Store(k, Slot(Splat(b[k + 1]), x[0], Splat(a[k + 1]), y, dl.Load(k + 1), order % 2 == 1 && k == order - 1));
    x[0] = y;
  });
}

// The delay line as lanes on the stack: slot k at lanes[k*kLanes], slot N zero.
struct StackDelays {
  double* lanes;
  Vec Load(int k) const { return LoadLanes(reinterpret_cast<const Byte*>(lanes + k * kLanes)); }
  void Store(int k, Vec v) { StoreLanes(reinterpret_cast<Byte*>(lanes + k * kLanes), v); }
};

// The delay line where the caller keeps it, slot by slot and lane by lane;
// slot N and the lanes past the group's channels read as zero and are
// never written.
struct CallerDelays {
  const Group* g;
  int order;
  Vec Load(int k) const {
    double v[kLanes] = {};
    if (k < order)
      for (int l = 0; l < g->count; ++l)
        v[l] = LoadSample(reinterpret_cast<const double*>(DelayAt(g->call->delays, g->first + l, k)));
    return LoadLanes(reinterpret_cast<const Byte*>(v));
  }
  void Store(int k, Vec x) {
    double v[kLanes];
    StoreLanes(reinterpret_cast<Byte*>(v), x);
    for (int l = 0; l < g->count; ++l)
      StoreSample(reinterpret_cast<double*>(DelayAt(g->call->delays, g->first + l, k)), v[l]);
  }
};

// DirectRun<V, order> for 1 <= order <= kRegisterOrder.
template <int V, class In, class Out, int... N>
void RunOrder(int order, std::integer_sequence<int, N...>, const In& in, const Out& out, int n, const Vec* cb,
              const Vec* ca, double* dly) {
  using Fn = void (*)(const In&, const Out&, int, const Vec*, const Vec*, double*);
  static constexpr Fn kFns[] = {DirectRun<V, N + 1, In, Out>...};
  kFns[order - 1](in, out, n, cb, ca, dly);
}

template <int V>
void DirectGroup(const Group& g) {
  constexpr int L = V * kLanes;
  const NuvsIIRState_64f* f = g.call->filter;
  const int order = f->delayLen;
  const double* b = StateRegion(f, f->taps);  // B_0 .. B_N
  const double* a = b + order;                // a[k] = A_k, k = 1 .. N
  if (order <= kRegisterOrder) {
    Vec cb[kRegisterOrder + 1], ca[kRegisterOrder + 1];
    for (int k = 0; k <= order; ++k) {
      cb[k] = Splat(b[k]);
      ca[k] = k ? Splat(a[k]) : ZeroLanes();
    }
    double dly[kRegisterOrder * L];
    ForEachBlock<L>(g, [&](const auto& in, const auto& out, const FramesIn&, const FramesOut&, int n) {
      LoadDelays<L>(g, 0, order, dly);
      RunOrder<V>(order, std::make_integer_sequence<int, kRegisterOrder>(), in, out, n, cb, ca, dly);
      StoreDelays<L>(g, 0, order, dly);
    });
    return;
  }
  if constexpr (V == 1) {
    if ((order + 1) * L <= kStackDelays) {
      double lanes[kStackDelays];
      StackDelays dl{lanes};
      ForEachBlock<L>(g, [&](const auto& in, const auto& out, const FramesIn&, const FramesOut&, int n) {
        LoadDelays<L>(g, 0, order, lanes);
        dl.Store(order, ZeroLanes());
        DirectRunAnyOrder(in, out, n, order, b, a, dl);
        StoreDelays<L>(g, 0, order, lanes);
      });
      return;
    }
    CallerDelays dl{&g, order};
    ForEachBlock<L>(g, [&](const auto& in, const auto& out, const FramesIn&, const FramesOut&, int n) {
      DirectRunAnyOrder(in, out, n, order, b, a, dl);
    });
  }
}

}  // namespace

void DirectLanes(const ChannelsCall& call) {
  const int order = call.filter->delayLen;
  const int most = MostVectors(order, IsRows(call.src) || IsRows(call.dst));
  ForEachGroup(call, most, [](const Group& g, int vectors) {
    switch (vectors) {
      case 4: return DirectGroup<4>(g);
      case 3: return DirectGroup<3>(g);
      case 2: return DirectGroup<2>(g);
      default: return DirectGroup<1>(g);
    }
  });
}

}  // namespace lanes
NUV_PATH_END
