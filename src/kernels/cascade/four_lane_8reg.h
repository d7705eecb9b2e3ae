// SPDX-License-Identifier: BSD-3-Clause
// The main rounds of the four-lane schedule (four_lane.h) for the eight
// vector registers of 32-bit x86 (AVX paths).
//
// A four-lane round carries four running values (its two oldest inputs and
// two newest outputs, one per lane): with the feed-forward sums in flight,
// more than eight registers hold, and the compiler spills a newest output,
// whose store and reload then sit on the recursion's chain, besides the
// other spills' loads and stores. Here:
// - only the newest outputs p, q stay in registers; the oldest inputs (the
//   round before's x[k+4], x[k+5]) go through a small buffer;
// - a round first forms its feed-forward sums, each input once and dropped
//   after its last use, into a buffer, and then runs the chain from p and
//   q with the sums back as memory operands;
// - the last lane's outputs leave in one vector store, gathered by three
//   shuffles, instead of four copies through the ring (eight 32-bit moves on
//   this target).
// Every lane does exactly LaneGroup's operations, so every output and delay
// value keeps its bits.
//
// Include only from per-path sources, after four_lane.h: the definitions
// live in the path namespace.
#ifndef NUV_KERNELS_CASCADE_FOUR_LANE_8REG_H
#define NUV_KERNELS_CASCADE_FOUR_LANE_8REG_H

#include <immintrin.h>

#include "frame/path.h"
#include "kernels/cascade/four_lane.h"
#include "kernels/cascade/section.h"

NUV_PATH_BEGIN

namespace {

#if NUV_PATH_AVX_FAMILY && !defined(__x86_64__)
// The inputs of lane j in a round that reads the ring's row `past`: the
// outputs of lane j-1 there, lane 0's from x.
static inline __m256d LaneInputs(const double* past, const double* x) {
  return _mm256_blend_pd(_mm256_load_pd(past), _mm256_set1_pd(LoadSample(x)), 1);
}

// LaneGroup's operations on lane inputs read through `in` (in(0) = x[k] ...
// in(5) = x[k+5]) in two phases that each fit in eight registers: first the
// feed-forward sums, each input formed once and dropped after its last use,
// into ff; then the chain from the newest outputs p, q, with the sums back
// as memory operands. (In LaneGroup's order the sums in flight push p or q
// to the stack, onto the chain.)
template <int kOrder, class In>
static inline void LaneGroup8(const FourLaneConsts& c, __m256d& p, __m256d& q, In in, __m256d mask, __m256d y[4]) {
  alignas(32) double ff[4][4];
  {
    const __m256d c2 = Row(c.c2), c1 = Row(c.c1), c0 = Row(c.c0);
    const __m256d xa = in(0), xb = in(1), x2 = in(2);
    const __m256d s0 = FeedForward<kOrder>(c2, c1, c0, xa, xb, x2, mask);
    _mm256_store_pd(ff[0], s0);
    const __m256d x3 = in(3);
    const __m256d s1 = FeedForward<kOrder>(c2, c1, c0, xb, x2, x3, mask);
    const __m256d r21 = Row(c.r21);
    _mm256_store_pd(ff[1], Add(s1, Mul(r21, s0)));
    const __m256d a2 = Add(Mul(Row(c.r00), s1), Mul(Row(c.r22), s0));
    const __m256d a3 = Add(Mul(Row(c.r01), s1), Mul(Row(c.r23), s0));
    const __m256d x4 = in(4);
    const __m256d s2 = FeedForward<kOrder>(c2, c1, c0, x2, x3, x4, mask);
    _mm256_store_pd(ff[2], Add(a2, s2));
    const __m256d b3 = Mul(r21, s2);
    const __m256d s3 = FeedForward<kOrder>(c2, c1, c0, x3, x4, in(5), mask);
    _mm256_store_pd(ff[3], Add(a3, Add(s3, b3)));
  }
  asm("" : "+m"(ff));  // the sums come back from memory
  // The products with the two newest outputs come last on the chain.
  y[0] = Add(Add(Mul(Row(c.r00), q), Mul(Row(c.r10), p)), Row(ff[0]));
  y[1] = Add(Add(Mul(Row(c.r01), q), Mul(Row(c.r11), p)), Row(ff[1]));
  y[2] = Add(Add(Mul(Row(c.r02), q), Mul(Row(c.r12), p)), Row(ff[2]));
  y[3] = Add(Add(Mul(Row(c.r03), q), Mul(Row(c.r13), p)), Row(ff[3]));
  p = y[2];
  q = y[3];
}

// FourLaneRound with the newest outputs p, q in registers and the oldest
// inputs in old (this round's x[k+4], x[k+5] replace them). The last lane's
// outputs go to last[4 ... 7], where the next round would copy them from
// the ring.
template <int kOrder>
static inline void FourLaneRound8(const FourLaneConsts& c, __m256d& p, __m256d& q, double (&old)[2][4],
                                  FourLaneRing& ring, const double* x, double* last, int t, __m256d mask) {
  constexpr int m = kRingRounds - 1;
  const double(*past)[8] = ring[(t - kFourLaneLag) & m];
  double(*now)[8] = ring[t & m];
  asm("" : "+m"(old));  // read from memory, not carried in registers
  auto in = [&](int i) {
    if (i < 2) return _mm256_load_pd(old[i]);
    const __m256d v = LaneInputs(past[i - 2], x + i - 2);
    if (i >= 4) _mm256_store_pd(old[i - 4], v);
    return v;
  };
  __m256d y[4];
  LaneGroup8<kOrder>(c, p, q, in, mask, y);
  for (int i = 0; i < 4; ++i) _mm256_storeu_pd(&now[i][1], y[i]);
  const __m256d hi01 = _mm256_unpackhi_pd(y[0], y[1]), hi23 = _mm256_unpackhi_pd(y[2], y[3]);
  _mm256_storeu_pd(last + 4, _mm256_permute2f128_pd(hi01, hi23, 0x31));
}

// FourLaneMainRounds for eight vector registers; arguments as there.
__attribute__((always_inline)) static inline void FourLaneMainRounds8(const FourLaneConsts& c, FourLaneRun& run,
                                                                      FourLaneRing& ring, const Section* sec,
                                                                      const FourLaneRoundsOf& at, const double* x,
                                                                      double* o, int first, int t0, int t1) {
  constexpr int m = kRingRounds - 1;
  __m256d p = run.p, q = run.q;
  alignas(32) double old[2][4];
  _mm256_store_pd(old[0], run.xa);
  _mm256_store_pd(old[1], run.xb);
  const __m256d none = p;  // not read
  // The last lane's outputs of round t0 - 1, which ran elsewhere (each
  // round here stores its own).
  const double(*before)[8] = ring[(t0 - 1) & m];
  for (int i = 0; i < 4; ++i) CopySample(o + i, &before[i][4]);
  const EightOrderRounds eight = EightOrderRoundsOf(sec, 4, kFourLaneLag, t0 - first, t1 - first);
  const int all = eight.all + first, any = eight.any + first;
  int t = t0;
  for (; t < all; ++t, x += 4, o += 4) FourLaneRound8<kEightOrder>(c, p, q, old, ring, x, o, t, none);
  for (; t < any; ++t, x += 4, o += 4)
    FourLaneRound8<kMaskOrder>(c, p, q, old, ring, x, o, t, _mm256_cmp_pd(_mm256_set1_pd(t), at.eight, _CMP_LT_OQ));
  for (; t < t1; ++t, x += 4, o += 4) FourLaneRound8<kPlainOrder>(c, p, q, old, ring, x, o, t, none);
  run = {_mm256_load_pd(old[0]), _mm256_load_pd(old[1]), p, q};
}
#endif

}  // namespace

NUV_PATH_END

#endif
