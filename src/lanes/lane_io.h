// SPDX-License-Identifier: BSD-3-Clause
// How a kernel reads its input steps and writes its output steps: V vectors
// of lanes per step, kLanes steps at a time (a tile) or one at a time (the
// steps after the last whole tile).
//   Frames*  step t's lanes side by side at p + t*stride: interleaved
//            frames, or the block buffer;
//   Rows*    lane l's samples side by side in a row of its own (rows of a
//            C-order array), moved kLanes samples of kLanes rows at a time
//            through a transpose in registers.
// Reading and writing inside the kernel's own loop lets the loads, stores
// and shuffles overlap the recursion's arithmetic. Include only from
// per-path sources: the definitions live in the path namespace.
#ifndef NUV_LANES_LANE_IO_H
#define NUV_LANES_LANE_IO_H

#include <cstddef>

#include "frame/path.h"
#include "frame/scalar.h"
#include "lanes/lane_vec.h"

NUV_PATH_BEGIN
namespace lanes {

struct FramesIn {
  static constexpr bool kTransposes = false;
  const Byte* p;
  std::ptrdiff_t stride;
  template <int V>
  void Load(int t, Vec (&x)[V]) const {
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) x[v] = LoadLanes(p + t * stride + v * kVecBytes);
  }
  template <int V>
  void LoadTile(int t, Vec (&x)[kLanes][V]) const {
#pragma GCC unroll 4
    for (int j = 0; j < kLanes; ++j) Load<V>(t + j, x[j]);
  }
};

struct FramesOut {
  static constexpr bool kTransposes = false;
  Byte* p;
  std::ptrdiff_t stride;
  template <int V>
  void Store(int t, const Vec (&y)[V]) const {
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) StoreLanes(p + t * stride + v * kVecBytes, y[v]);
  }
  template <int V>
  void StoreTile(int t, const Vec (&y)[kLanes][V]) const {
#pragma GCC unroll 4
    for (int j = 0; j < kLanes; ++j) Store<V>(t + j, y[j]);
  }
};

// The most vectors a kernel runs side by side.
constexpr int kMaxVectors = 4;

// Rows: vector v's lanes are the rows p[v], p[v] + rowStride, ... (the
// vectors of a group may stand at different times of their rows).
struct RowsIn {
  static constexpr bool kTransposes = true;
  const Byte* p[kMaxVectors];
  std::ptrdiff_t rowStride;
  const Byte* At(int lane, int t) const {
    return p[lane / kLanes] + lane % kLanes * rowStride + t * static_cast<std::ptrdiff_t>(sizeof(double));
  }
  template <int V>
  void Load(int t, Vec (&x)[V]) const {
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) {
      double lanes[kLanes];
      for (int i = 0; i < kLanes; ++i) lanes[i] = LoadSample(reinterpret_cast<const double*>(At(v * kLanes + i, t)));
      x[v] = LoadLanes(reinterpret_cast<const Byte*>(lanes));
    }
  }
  template <int V>
  void LoadTile(int t, Vec (&x)[kLanes][V]) const {
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) {
      Vec r[kLanes];
      LoadTransposed(At(v * kLanes, t), rowStride, r);
#pragma GCC unroll 4
      for (int j = 0; j < kLanes; ++j) x[j][v] = r[j];
    }
  }
};

struct RowsOut {
  static constexpr bool kTransposes = true;
  Byte* p[kMaxVectors];
  std::ptrdiff_t rowStride;
  Byte* At(int lane, int t) const {
    return p[lane / kLanes] + lane % kLanes * rowStride + t * static_cast<std::ptrdiff_t>(sizeof(double));
  }
  template <int V>
  void Store(int t, const Vec (&y)[V]) const {
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) {
      double lanes[kLanes];
      StoreLanes(reinterpret_cast<Byte*>(lanes), y[v]);
      for (int i = 0; i < kLanes; ++i) StoreSample(reinterpret_cast<double*>(At(v * kLanes + i, t)), lanes[i]);
    }
  }
  template <int V>
  void StoreTile(int t, const Vec (&y)[kLanes][V]) const {
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) {
      Vec r[kLanes];
#pragma GCC unroll 4
      for (int j = 0; j < kLanes; ++j) r[j] = y[j][v];
      StoreTransposed(r, At(v * kLanes, t), rowStride);
    }
  }
};

// The kernel's loop: step(x) advances the recursion by one step of V
// vectors, replacing the inputs by the outputs. Step t is read before it is
// written, so `in` and `out` may be the same memory. Frames go step by step;
// where rows are read or written, a tile of kLanes steps passes through
// `tile`, a small array written and read in whole vectors, so that a wide
// tile need not compete with the recursion's values for registers (it
// measured no slower than a tile left to the register allocator; GCC may
// still keep part of the array in registers).
template <int V, class In, class Out, class Step>
inline void RunSteps(const In& inAt, const Out& outAt, int n, Step&& step) {
  // Copies whose address no store can reach, so that the pointers stay in
  // registers across the stores of the loop.
  const In in = inAt;
  const Out out = outAt;
  int t = 0;
  if constexpr (!In::kTransposes && !Out::kTransposes) {
    for (; t < n; ++t) {
      Vec x[V];
      in.template Load<V>(t, x);
      step(x);
      out.template Store<V>(t, x);
    }
    return;
  }
  alignas(32) double tile[kLanes * V * kLanes];
  const auto at = [&](int j, int v) { return reinterpret_cast<Byte*>(tile + (j * V + v) * kLanes); };
  for (; t + kLanes <= n; t += kLanes) {
    {
      Vec x[kLanes][V];
      in.template LoadTile<V>(t, x);
#pragma GCC unroll 4
      for (int j = 0; j < kLanes; ++j)
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) StoreLanes(at(j, v), x[j][v]);
    }
#pragma GCC unroll 4
    for (int j = 0; j < kLanes; ++j) {
      Vec x[V];
#pragma GCC unroll 4
      for (int v = 0; v < V; ++v) x[v] = LoadLanes(at(j, v));
      step(x);
#pragma GCC unroll 4
      for (int v = 0; v < V; ++v) StoreLanes(at(j, v), x[v]);
    }
    {
      Vec y[kLanes][V];
#pragma GCC unroll 4
      for (int j = 0; j < kLanes; ++j)
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) y[j][v] = LoadLanes(at(j, v));
      out.template StoreTile<V>(t, y);
    }
  }
  for (; t < n; ++t) {
    Vec x[V];
    in.template Load<V>(t, x);
    step(x);
    out.template Store<V>(t, x);
  }
}

// The kernel's loop where rows are both read and written: vector by vector,
// kLanes steps of one vector's rows through a transpose in registers, run
// by step(v, x) (one step of vector v, replacing the input by the output),
// then the next vector's. A vector's chain of kLanes steps overlaps the
// other vectors' independent chains, so the steps of one time need not be
// side by side, and only one vector's tile is live: no array between the
// transposes and the recursion, and the delay values of four vectors fit
// in registers beside it. Each vector reads its kLanes samples before it
// writes them, so `in` and `out` may be the same memory.
template <int V, class Step>
inline void RunRowSteps(const RowsIn& inAt, const RowsOut& outAt, int n, Step&& step) {
  const RowsIn in = inAt;
  const RowsOut out = outAt;
  const Byte* from[V];
  Byte* to[V];
  for (int v = 0; v < V; ++v) from[v] = in.p[v], to[v] = out.p[v];
  int t = 0;
  for (; t + kLanes <= n; t += kLanes) {
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) {
      // Strides the compiler must take as new for each tile, so that it
      // addresses the rows from the two pointers rather than keeping a
      // pointer per row, which spills.
      std::ptrdiff_t inStride = in.rowStride, outStride = out.rowStride;
      asm("" : "+r"(inStride), "+r"(outStride));
      Vec x[kLanes];
      LoadTransposed(from[v], inStride, x);
#pragma GCC unroll 4
      for (int j = 0; j < kLanes; ++j) step(v, x[j]);
      StoreTransposed(x, to[v], outStride);
      from[v] += kVecBytes;
      to[v] += kVecBytes;
    }
  }
  for (; t < n; ++t) {
    Vec x[V];
    in.template Load<V>(t, x);
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) step(v, x[v]);
    out.template Store<V>(t, x);
  }
}

}  // namespace lanes
NUV_PATH_END

#endif
