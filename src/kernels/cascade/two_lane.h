// SPDX-License-Identifier: BSD-3-Clause
// The two-lane schedule of the interleaved biquad cascade: a wave of two
// sections, one per lane of two-lane vectors (64-bit x86).
// Include only from per-path sources: the definitions live in the path
// namespace.
#ifndef NUV_KERNELS_CASCADE_TWO_LANE_H
#define NUV_KERNELS_CASCADE_TWO_LANE_H

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "frame/path.h"
#include "kernels/cascade/section.h"

NUV_PATH_BEGIN

namespace {

// Two consecutive sections side by side in the two lanes of two-lane
// vectors: lane 0 holds section a, lane 1 section b, each doing, lane by
// lane, exactly the scalar operations of Group. Section b trails a by
// kTwoLaneLag groups. The inputs of a round come as lane pairs from a small ring
// of sample pairs (a's input, a's output kTwoLaneLag groups before), so that no
// lane shuffle is needed on the way in: lane 0 stores a's outputs, and a's
// inputs are copied, into the pairs of the round kTwoLaneLag ahead. Only b's
// outputs go to the output block while the lanes run; at the end a's
// outputs that b has yet to read are written out.
constexpr int kTwoLaneLag = 4;
constexpr int kTwoLaneRing = 8;  // rounds in the ring; more than kTwoLaneLag
static_assert(kTwoLaneRing > kTwoLaneLag && (kTwoLaneRing & (kTwoLaneRing - 1)) == 0, "ring of a power of two rounds");

using TwoLaneConsts = LaneConsts<2>;

struct TwoLaneRun {
  __m128d xa, xb, p, q;
};

// Four sample pairs per round: ring[t % kTwoLaneRing][i] holds (a's input,
// b's input) for the round's i-th new sample.
using TwoLaneRing = double[kTwoLaneRing][4][2];

static inline __m128d Both(double a, double b) { return _mm_set_pd(b, a); }

// One round: section a makes the outputs of its group t, section b those of
// its group t - kTwoLaneLag. now and ahead are the ring's pairs of rounds t and
// t + kTwoLaneLag; xa points to a's inputs of group t + kTwoLaneLag, which go into
// the ring with kFetch; ob to b's outputs.
template <int kOrder, bool kFetch>
static inline void TwoLaneRound(const TwoLaneConsts& c, TwoLaneRun& r, const double (*now)[2], double (*ahead)[2],
                                const double* xa, double* ob, __m128d mask) {
  if constexpr (kFetch)
    for (int i = 0; i < 4; ++i) ahead[i][0] = LoadSample(xa + i);
  const __m128d x2 = _mm_load_pd(now[0]), x3 = _mm_load_pd(now[1]);
  const __m128d x4 = _mm_load_pd(now[2]), x5 = _mm_load_pd(now[3]);
  __m128d y[4];
  LaneGroup<kOrder>(c, r, x2, x3, x4, x5, mask, y);
  for (int i = 0; i < 4; ++i) _mm_storel_pd(&ahead[i][1], y[i]);
  // The output block may lie at any byte address.
  _mm_storeu_pd(ob, _mm_unpackhi_pd(y[0], y[1]));
  _mm_storeu_pd(ob + 2, _mm_unpackhi_pd(y[2], y[3]));
}

// Rounds t0 ... t1-1 of one feed-forward order; a's inputs are fetched for
// the rounds before fetchEnd.
template <int kOrder>
static void TwoLaneSpan(const TwoLaneConsts& c, TwoLaneRun& r, TwoLaneRing& ring, const double* ina, double* out,
                        int t0, int t1, int fetchEnd, __m128d mask) {
  // Byte offsets of the ring's rounds t and t + kTwoLaneLag.
  constexpr unsigned kRound = sizeof ring[0], kWrap = sizeof ring - 1;
  unsigned now = (t0 & (kTwoLaneRing - 1)) * kRound, ahead = ((t0 + kTwoLaneLag) & (kTwoLaneRing - 1)) * kRound;
  char* base = reinterpret_cast<char*>(ring);
  const double* xa = ina + 4 * (t0 + kTwoLaneLag) + 2;
  double* ob = out + 4 * (t0 - kTwoLaneLag) + 2;
  const int mid = t1 < fetchEnd ? t1 : fetchEnd;
  int t = t0;
  for (; t < mid; ++t) {
    TwoLaneRound<kOrder, true>(c, r, reinterpret_cast<const double(*)[2]>(base + now),
                               reinterpret_cast<double(*)[2]>(base + ahead), xa, ob, mask);
    now = (now + kRound) & kWrap;
    ahead = (ahead + kRound) & kWrap;
    xa += 4;
    ob += 4;
  }
  for (; t < t1; ++t) {
    TwoLaneRound<kOrder, false>(c, r, reinterpret_cast<const double(*)[2]>(base + now),
                                reinterpret_cast<double(*)[2]>(base + ahead), xa, ob, mask);
    now = (now + kRound) & kWrap;
    ahead = (ahead + kRound) & kWrap;
    ob += 4;
  }
}

// Rounds t0 ... t1-1 of a wave of two sections in lanes (t0 >= kTwoLaneLag,
// t1 <= groups): section a at group t, b at group t - kTwoLaneLag in round t.
// run holds the sections' running values before and after.
[[maybe_unused]] static void TwoLaneRounds(const Section* sec, Running* run, double* out, int t0, int t1) {
  const Section& a = sec[0];
  const Section& b = sec[1];
  TwoLaneConsts c;
  for (const auto& src : kLaneSources<2>)
    c.*src.field = Both(LaneValue(a, src.fromRecur, src.index), LaneValue(b, src.fromRecur, src.index));
  TwoLaneRun r;
  r.xa = _mm_unpacklo_pd(run[0].carry, run[1].carry);
  r.xb = _mm_unpackhi_pd(run[0].carry, run[1].carry);
  r.p = _mm_unpacklo_pd(run[0].pv, run[1].pv);
  r.q = _mm_unpacklo_pd(run[0].qv, run[1].qv);
  const double* ina = a.in;
  // The pairs of the first kTwoLaneLag rounds: a's inputs, and a's outputs of
  // the groups before, which it made in section-by-section rounds.
  alignas(16) TwoLaneRing ring;
  for (int t = t0; t < t0 + kTwoLaneLag && t < t1; ++t)
    for (int i = 0; i < 4; ++i) {
      ring[t & (kTwoLaneRing - 1)][i][0] = LoadSample(ina + 4 * t + 2 + i);
      ring[t & (kTwoLaneRing - 1)][i][1] = LoadSample(out + 4 * (t - kTwoLaneLag) + 2 + i);
    }
  // a's inputs exist up to its last group: fetch only for rounds before
  // t1 - kTwoLaneLag.
  const int fetchEnd = t1 - kTwoLaneLag;
  const EightOrderRounds eight = EightOrderRoundsOf(sec, 2, kTwoLaneLag, t0, t1);
  const int endA = a.groupsInEightOrder, endB = b.groupsInEightOrder + kTwoLaneLag;
  const __m128d none = _mm_setzero_pd();
  TwoLaneSpan<kEightOrder>(c, r, ring, ina, out, t0, eight.all, fetchEnd, none);
  const __m128d mask = _mm_castsi128_pd(_mm_set_epi64x(endB > endA ? -1 : 0, endA > endB ? -1 : 0));
  TwoLaneSpan<kMaskOrder>(c, r, ring, ina, out, eight.all, eight.any, fetchEnd, mask);
  TwoLaneSpan<kPlainOrder>(c, r, ring, ina, out, eight.any, t1, fetchEnd, none);
  run[0].carry = _mm_unpacklo_pd(r.xa, r.xb);
  run[1].carry = _mm_unpackhi_pd(r.xa, r.xb);
  run[0].pv = _mm_unpacklo_pd(r.p, r.p);
  run[1].pv = _mm_unpackhi_pd(r.p, r.p);
  run[0].qv = _mm_unpacklo_pd(r.q, r.q);
  run[1].qv = _mm_unpackhi_pd(r.q, r.q);
  // a's outputs of these rounds that b has yet to read (those of earlier
  // rounds are in the output block already).
  for (int u = t1 - kTwoLaneLag > t0 ? t1 - kTwoLaneLag : t0; u < t1; ++u)
    for (int i = 0; i < 4; ++i) StoreSample(out + 4 * u + 2 + i, ring[(u + kTwoLaneLag) & (kTwoLaneRing - 1)][i][1]);
}

// Waves of two sections run in lanes of two-lane vectors on 64-bit x86:
// on the SSE paths every wave (four sections in lanes of two-lane vectors
// need more than sixteen registers, and were measured no faster than two
// waves of two), on the AVX paths the wave of two that a cascade may end
// with. 32-bit x86 has eight vector registers, too few for them.
#if defined(__x86_64__)
constexpr bool kTwoLaneWaves = true;
#else
constexpr bool kTwoLaneWaves = false;
#endif
template <int K>
constexpr bool UsesTwoLanes() {
  return kTwoLaneWaves && K == 2;
}

}  // namespace

NUV_PATH_END

#endif
