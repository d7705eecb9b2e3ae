// SPDX-License-Identifier: BSD-3-Clause
// The per-sample recursion of up to sixteen sections in the lanes of
// four-lane vectors (AVX paths; on 32-bit x86, with eight vector
// registers, the running values of more than two vectors live partly in
// memory, and the lanes still beat the scalar steps): section s in lane s + P of the row of
// lanes, P pad lanes first so that the last section is the last lane of
// the last vector. In round t section s takes sample t - s: its input is
// the output that section s-1 made in round t-1, one lane down (lane 0 of
// a vector from lane 3 of the vector before it, section 0 the sample t).
// Each lane does exactly the operations of BiQuadStep's section step, so
// the outputs and delay values are those of BiQuadStep sample after
// sample. In the first rounds a lane before its first sample runs on
// from whatever it holds, and takes its delay values from the state in the
// round of its first sample; in the last rounds a lane gives its delay
// values to the state in the round of its last sample and runs on after
// it. What such a lane outputs reaches only lanes in the same state, so the
// rounds need no lane masks: one lane changes state per round.
//
// One sample's pass through the cascade is a chain of one step per
// section; here the chain of a round is one lane shift and one multiply-add
// for every section at once, and the sections' steps fill the arithmetic
// units. A call costs S - 1 rounds more than it has samples, and the setup
// of the lanes: worth it from a few samples more than sections on
// (LanesPayOff in biquad_step.path.cpp).
// Include only from per-path sources: the definitions live in the path
// namespace.
#ifndef NUV_KERNELS_BIQUAD_STEP_LANES_H
#define NUV_KERNELS_BIQUAD_STEP_LANES_H

#include <immintrin.h>

#include <cstdint>

#include "frame/path.h"
#include "frame/scalar.h"
#include "kernels/simd_ops.h"
#include "state/record.h"

NUV_PATH_BEGIN

namespace {

#if NUV_PATH_AVX_FAMILY
constexpr int kMostLaneVectors = 4;  // sixteen sections; more go in passes of sixteen

// The constants of one vector of sections, one value per lane; a1, a2 are
// negated on the fused path, which adds their products.
struct alignas(32) StepLaneConsts {
  double b0[4], b1[4], b2[4], a1[4], a2[4];
};

// Lanes (lane 3 of prev, lanes 0..2 of y): the input of every section of y's
// vector from the outputs of the round before.
inline __m256d ShiftIn(__m256d y, __m256d prev) {
  return _mm256_shuffle_pd(_mm256_permute2f128_pd(y, prev, 0x03), y, 5);
}

// One round of V vectors of sections.
template <int V>
inline void StepLaneRound(const StepLaneConsts* c, __m256d* y, __m256d* d0, __m256d* d1, __m256d in, __m256d pad) {
  __m256d x[V];
#pragma GCC unroll 4
  for (int v = V - 1; v >= 0; --v) x[v] = ShiftIn(y[v], v == 0 ? in : y[v - 1]);
  x[0] = simd::Select(pad, in, x[0]);
#pragma GCC unroll 4
  for (int v = 0; v < V; ++v) {
    const __m256d b0 = _mm256_load_pd(c[v].b0), b1 = _mm256_load_pd(c[v].b1), b2 = _mm256_load_pd(c[v].b2);
    const __m256d a1 = _mm256_load_pd(c[v].a1), a2 = _mm256_load_pd(c[v].a2);
    __m256d yv, n0, n1;
#if NUV_PATH_FUSED
    // y = fma(b0, x, d0); d0 = fma(-a1, y, fma(b1, x, d1)); d1 = fma(-a2, y, fma(b2, x, -0.0)).
    yv = _mm256_fmadd_pd(b0, x[v], d0[v]);
    n0 = _mm256_fmadd_pd(a1, yv, _mm256_fmadd_pd(b1, x[v], d1[v]));
    n1 = _mm256_fmadd_pd(a2, yv, _mm256_fmadd_pd(b2, x[v], _mm256_set1_pd(-0.0)));
#else
    // y = (b0*x) + d0; d0 = ((b1*x) + d1) - (a1*y); d1 = (b2*x) - (a2*y).
    yv = _mm256_add_pd(_mm256_mul_pd(b0, x[v]), d0[v]);
    n0 = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(b1, x[v]), d1[v]), _mm256_mul_pd(a1, yv));
    n1 = _mm256_sub_pd(_mm256_mul_pd(b2, x[v]), _mm256_mul_pd(a2, yv));
#endif
    y[v] = yv;
    d0[v] = n0;
    d1[v] = n1;
  }
}

// Lane `lane` of the rows of lanes (vector lane / 4) takes its delay values
// from d0 and d1 (one value per lane). Lanes: lane j of kLane[j] all ones.
alignas(32) constexpr std::int64_t kLane[4][4] = {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, -1}};
template <int V>
inline void TakeDelays(__m256d* d0, __m256d* d1, const double (*from0)[4], const double (*from1)[4], int lane) {
  const __m256d mask = _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(kLane[lane & 3])));
#pragma GCC unroll 4
  for (int v = 0; v < V; ++v)
    if (v == lane >> 2) {
      d0[v] = _mm256_blendv_pd(d0[v], _mm256_load_pd(from0[v]), mask);
      d1[v] = _mm256_blendv_pd(d1[v], _mm256_load_pd(from1[v]), mask);
    }
}
// The delay values of lane `lane` to to[0], to[1].
template <int V>
inline void GiveDelays(const __m256d* d0, const __m256d* d1, double* to, int lane) {
  __m256d a = d0[0], b = d1[0];
#pragma GCC unroll 4
  for (int v = 1; v < V; ++v)
    if (v == lane >> 2) {
      a = d0[v];
      b = d1[v];
    }
  alignas(32) double v0[4], v1[4];
  _mm256_store_pd(v0, a);
  _mm256_store_pd(v1, b);
  to[0] = v0[lane & 3];
  to[1] = v1[lane & 3];
}

// Lane j all ones, the others zeros.
inline __m256d LaneMask(int j) {
  return _mm256_cmp_pd(_mm256_set_pd(3.0, 2.0, 1.0, 0.0), _mm256_set1_pd(j), _CMP_EQ_OQ);
}

// The constants and delay values of sections s0 ... s0+3, one per lane, by
// whole-vector loads and 4x4 transposes (a store of single lanes followed
// by a load of the vector would wait for the stores to reach the cache);
// sections below 0 are pads, whose lanes hold zeros (on the fused path
// their a1, a2 are -0.0: pads reach no output).
inline void LoadLaneVector(StepLaneConsts& c, __m256d& d0, __m256d& d1, const double* taps, const double* dly, int s0) {
  alignas(32) static constexpr double kZeros[5] = {};
  __m256d lo[4], hi[4];  // b0 b1 b2 a1 and b1 b2 a1 a2 of each section
  __m128d pair[4];       // d0 d1 of each section
  for (int j = 0; j < 4; ++j) {
    const double* k = s0 + j >= 0 ? taps + 5 * (s0 + j) : kZeros;
    lo[j] = _mm256_loadu_pd(k);
    hi[j] = _mm256_loadu_pd(k + 1);
    pair[j] = _mm_loadu_pd(s0 + j >= 0 ? dly + 2 * (s0 + j) : kZeros);
  }
  const __m256d t0 = _mm256_unpacklo_pd(lo[0], lo[1]), t1 = _mm256_unpackhi_pd(lo[0], lo[1]);
  const __m256d t2 = _mm256_unpacklo_pd(lo[2], lo[3]), t3 = _mm256_unpackhi_pd(lo[2], lo[3]);
  const __m256d a2 = _mm256_permute2f128_pd(_mm256_unpackhi_pd(hi[0], hi[1]), _mm256_unpackhi_pd(hi[2], hi[3]), 0x31);
  const __m256d a1 = _mm256_permute2f128_pd(t1, t3, 0x31);
  const __m256d negate = _mm256_set1_pd(kFused ? -0.0 : 0.0);
  _mm256_store_pd(c.b0, _mm256_permute2f128_pd(t0, t2, 0x20));
  _mm256_store_pd(c.b1, _mm256_permute2f128_pd(t1, t3, 0x20));
  _mm256_store_pd(c.b2, _mm256_permute2f128_pd(t0, t2, 0x31));
  _mm256_store_pd(c.a1, _mm256_xor_pd(a1, negate));
  _mm256_store_pd(c.a2, _mm256_xor_pd(a2, negate));
  const __m256d p02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(pair[0]), pair[2], 1);
  const __m256d p13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(pair[1]), pair[3], 1);
  d0 = _mm256_unpacklo_pd(p02, p13);
  d1 = _mm256_unpackhi_pd(p02, p13);
}

// Sections first ... first + sections - 1 (at most 4*V, more than 4*(V-1))
// over n samples, src[i] into dst[i] (any alignment, src may equal dst).
// taps: b0 b1 b2 a1 a2 per section; dly: d0 d1 per section.
template <int V>
void StepLanes(const double* src, double* dst, int n, const double* taps, double* dly, int sections) {
  const int pads = 4 * V - sections;
  StepLaneConsts c[V];
  alignas(32) double dv0[V][4], dv1[V][4];
  __m256d y[V], d0[V], d1[V];
  for (int v = 0; v < V; ++v) {
    LoadLaneVector(c[v], d0[v], d1[v], taps, dly, 4 * v - pads);
    _mm256_store_pd(dv0[v], d0[v]);
    _mm256_store_pd(dv1[v], d1[v]);
    y[v] = _mm256_setzero_pd();
  }
  const __m256d pad = LaneMask(pads);
  const int lag = sections - 1;  // rounds from a sample's input to its output
  const int rounds = n + lag;
  // The last lane's output; dst may lie at any byte address.
  auto store = [&](int t) {
    const __m128d hi = _mm256_extractf128_pd(y[V - 1], 1);
    StoreSample(dst + t - lag, _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi)));
  };
  // Round t < sections takes section t's first sample (n > sections).
  int t = 0;
  for (; t < sections; ++t) {
    TakeDelays<V>(d0, d1, dv0, dv1, t + pads);
    StepLaneRound<V>(c, y, d0, d1, _mm256_set1_pd(LoadSample(src + t)), pad);
  }
  store(lag);
  // Every lane runs until section 0 takes its last sample in round n - 1.
  for (; t < n - 1; ++t) {
    StepLaneRound<V>(c, y, d0, d1, _mm256_set1_pd(LoadSample(src + t)), pad);
    store(t);
  }
  // Round n - 1 + s takes section s's last sample.
  for (; t < rounds; ++t) {
    StepLaneRound<V>(c, y, d0, d1, t < n ? _mm256_set1_pd(LoadSample(src + t)) : _mm256_setzero_pd(), pad);
    store(t);
    const int s = t - (n - 1);
    GiveDelays<V>(d0, d1, dly + 2 * s, s + pads);
  }
}

// The whole cascade over n samples in passes of at most sixteen sections.
// Not inlined: its frame (aligned arrays, many live vectors) would burden
// the per-sample kernel's short calls.
[[gnu::noinline]] void BiQuadStepLanes(const double* src, double* dst, int n, const double* taps, double* dly,
                                       int sections) {
  for (int first = 0; first < sections; first += 4 * kMostLaneVectors) {
    const int k = sections - first < 4 * kMostLaneVectors ? sections - first : 4 * kMostLaneVectors;
    const double* in = first == 0 ? src : dst;
    switch ((k + 3) / 4) {
      case 1: StepLanes<1>(in, dst, n, taps + 5 * first, dly + 2 * first, k); break;
      case 2: StepLanes<2>(in, dst, n, taps + 5 * first, dly + 2 * first, k); break;
      case 3: StepLanes<3>(in, dst, n, taps + 5 * first, dly + 2 * first, k); break;
      default: StepLanes<4>(in, dst, n, taps + 5 * first, dly + 2 * first, k); break;
    }
  }
}
#endif

}  // namespace

NUV_PATH_END

#endif
