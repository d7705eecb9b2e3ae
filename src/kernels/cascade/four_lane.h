// SPDX-License-Identifier: BSD-3-Clause
// The four-lane schedule of the interleaved biquad cascade: a wave of four
// sections, one per lane of four-lane vectors (AVX paths of 64-bit x86).
// Include only from per-path sources: the definitions live in the path
// namespace.
#ifndef NUV_KERNELS_CASCADE_FOUR_LANE_H
#define NUV_KERNELS_CASCADE_FOUR_LANE_H

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "frame/path.h"
#include "frame/path_ops.h"
#include "kernels/cascade/section.h"

NUV_PATH_BEGIN

namespace {

// Four consecutive sections side by side, one per lane: lane j holds section
// j of the wave and does, lane by lane, exactly the scalar operations of
// Group. Section j trails section j-1 by kFourLaneLag groups, so that its inputs
// are outputs that lane j-1 made kFourLaneLag rounds before; they come from a
// small ring of past outputs, moved up one lane, the lowest lane taking the
// wave's input. Only the last lane's outputs go to the output block. Three
// rounds of lag leave the ring's stores time to reach the cache before they
// are read (see FourLaneRing).
constexpr int kFourLaneLag = 3;

#if defined(__x86_64__) && defined(__AVX__)
// A sample copied as its bits through the integer registers, which are
// idle in the four-lane rounds (the vector units are not). The empty asm
// keeps the compiler from merging the copies into vector instructions.
static inline void CopySample(double* dst, const double* src) {
  std::uint64_t v;
  std::memcpy(&v, src, sizeof v);
  asm("" : "+r"(v));
  std::memcpy(dst, &v, sizeof v);
}

using FourLaneConsts = LaneConsts<4>;

struct FourLaneRun {
  __m256d xa, xb, p, q;  // inputs x[k], x[k+1] before the next group; the two newest outputs
};

// The ring of the four-lane rounds: row ring[t & 3][i] holds at 1 .. 4 the
// i-th outputs of round t, one per lane, so that the load of four doubles at
// 0 gives lane j the output of lane j-1 (lane 0 takes the wave's input in
// its place). The lane shift is the store's: a shuffle would take the vector
// units, which have no slot to spare. Rows are 64 bytes on 64-byte
// boundaries: neither the load nor the store crosses a cache line. The load
// reads what two stores wrote (the ring's start and a round's outputs),
// which the processor cannot forward while they are in flight; kFourLaneLag
// rounds are long enough for them to have been written.
constexpr int kRingRounds = 4;  // holds rounds t - kFourLaneLag ... t
static_assert(kRingRounds > kFourLaneLag, "a ring of more rounds than the lag");
static_assert((kRingRounds & (kRingRounds - 1)) == 0, "rounds index the ring by a mask: a power of two");
using FourLaneRing = double[kRingRounds][4][8];

// One round: lane j makes the four outputs of its group t - j*kFourLaneLag
// from the ring's rows of round t - kFourLaneLag, lane 0 from its inputs
// x[0 .. 3]; the last lane's outputs of round t - 1 go from the ring to
// last[0 .. 3].
template <int kOrder>
static inline void FourLaneRound(const FourLaneConsts& c, FourLaneRun& r, FourLaneRing& ring, const double* x,
                                 double* last, int t, __m256d mask) {
  constexpr int m = kRingRounds - 1;
  const double(*past)[8] = ring[(t - kFourLaneLag) & m];
  const __m256d x2 = _mm256_blend_pd(_mm256_load_pd(past[0]), _mm256_set1_pd(LoadSample(x)), 1);
  const __m256d x3 = _mm256_blend_pd(_mm256_load_pd(past[1]), _mm256_set1_pd(LoadSample(x + 1)), 1);
  const __m256d x4 = _mm256_blend_pd(_mm256_load_pd(past[2]), _mm256_set1_pd(LoadSample(x + 2)), 1);
  const __m256d x5 = _mm256_blend_pd(_mm256_load_pd(past[3]), _mm256_set1_pd(LoadSample(x + 3)), 1);
  const double(*before)[8] = ring[(t - 1) & m];
  for (int i = 0; i < 4; ++i) CopySample(last + i, &before[i][4]);
  __m256d y[4];
  LookAheadStep<kOrder>(c, r, x2, x3, x4, x5, mask, y);
  double(*now)[8] = ring[t & m];
  for (int i = 0; i < 4; ++i) _mm256_storeu_pd(&now[i][1], y[i]);
}

// The rounds at which each lane changes state, as doubles (exact: they are
// small integers), so that a round's lane masks are comparisons in
// registers: lane j runs its first group in round first[j], its last one in
// round end[j] - 1, and keeps the order of the groups of eight before round
// eight[j].
struct FourLaneRoundsOf {
  __m256d first, end, eight;
};
static inline FourLaneRoundsOf RoundsOf(const Section* sec, int groups) {
  alignas(32) double first[4], end[4], eight[4];
  for (int j = 0; j < 4; ++j) {
    first[j] = j * kFourLaneLag;
    end[j] = groups + j * kFourLaneLag;
    eight[j] = sec[j].groupsInEightOrder + j * kFourLaneLag;
  }
  return {_mm256_load_pd(first), _mm256_load_pd(end), _mm256_load_pd(eight)};
}

// r takes e's running values in the lanes of mask.
static inline void SelectRun(__m256d mask, const FourLaneRun& e, FourLaneRun& r) {
  r.xa = Select(mask, e.xa, r.xa);
  r.xb = Select(mask, e.xb, r.xb);
  r.p = Select(mask, e.p, r.p);
  r.q = Select(mask, e.q, r.q);
}

// One of the first or last rounds of FourLaneWave, in which some lane is
// before its first group (only if kEarly) or after its last one (only if
// kLate); arguments as FourLaneRound.
template <bool kEarly, bool kLate>
static inline void FourLaneEdgeRound(const FourLaneConsts& c, FourLaneRun& r, const FourLaneRun& start,
                                     FourLaneRing& ring, const FourLaneRoundsOf& at, const double* x, double* last,
                                     int t) {
  const __m256d round = _mm256_set1_pd(t);
  if constexpr (kEarly) SelectRun(_mm256_cmp_pd(round, at.first, _CMP_LE_OQ), start, r);
  const FourLaneRun before = r;
  const __m256d eight = _mm256_cmp_pd(round, at.eight, _CMP_LT_OQ);
  const int lanes = _mm256_movemask_pd(eight);
  if (lanes == 15)
    FourLaneRound<kEightOrder>(c, r, ring, x, last, t, eight);
  else if (lanes == 0)
    FourLaneRound<kPlainOrder>(c, r, ring, x, last, t, eight);
  else
    FourLaneRound<kMaskOrder>(c, r, ring, x, last, t, eight);
  if constexpr (kLate) SelectRun(_mm256_cmp_pd(round, at.end, _CMP_GE_OQ), before, r);
}

// Rounds t0 ... t1-1 of FourLaneWave, in which every lane runs one of its
// groups (t1 = groups); o receives the last lane's outputs of round t0 - 1,
// and so on.
static void FourLaneMainRounds(const FourLaneConsts& c, FourLaneRun& run, FourLaneRing& ring, const Section* sec,
                               const FourLaneRoundsOf& at, double* o, int t0, int t1) {
  FourLaneRun r = run;
  const __m256d none = r.xa;  // not read
  const EightOrderRounds eight = EightOrderRoundsOf(sec, 4, kFourLaneLag, t0, t1);
  const double* x = sec[0].in + 4 * t0 + 2;
  int t = t0;
  for (; t < eight.all; ++t, x += 4, o += 4) FourLaneRound<kEightOrder>(c, r, ring, x, o, t, none);
  for (; t < eight.any; ++t, x += 4, o += 4)
    FourLaneRound<kMaskOrder>(c, r, ring, x, o, t, _mm256_cmp_pd(_mm256_set1_pd(t), at.eight, _CMP_LT_OQ));
  for (; t < t1; ++t, x += 4, o += 4) FourLaneRound<kPlainOrder>(c, r, ring, x, o, t, none);
  run = r;
}

// Every group of a wave of four sections in the lanes of four-lane vectors:
// lane j runs group t - j*kFourLaneLag of section j in round t, reading the
// outputs that lane j-1 made kFourLaneLag rounds before (lane 0 the wave's
// input). In the first and last rounds some lanes are before their first
// group or after their last one: such a lane starts the round from the
// running values of its first group (those of Start) or keeps those that its
// last group left, its outputs reach only lanes in the same state, and lane 0
// reads zeros after the end of the input. run holds the sections' running
// values before and after.
static void FourLaneWave(const Section* sec, Running* run, double* out, int groups) {
  constexpr int ramp = 3 * kFourLaneLag;
  FourLaneConsts c;
  alignas(32) double xa[4], xb[4], p[4], q[4];
  for (const auto& src : kLaneSources<4>)
    for (int j = 0; j < 4; ++j) (c.*src.field)[j] = LaneValue(sec[j], src.fromRecur, src.index);
  for (int j = 0; j < 4; ++j) {
    _mm_storel_pd(xa + j, run[j].carry);
    _mm_storeh_pd(xb + j, run[j].carry);
    _mm_storel_pd(p + j, run[j].pv);
    _mm_storel_pd(q + j, run[j].qv);
  }
  FourLaneRun r;
  r.xa = _mm256_load_pd(xa);
  r.xb = _mm256_load_pd(xb);
  r.p = _mm256_load_pd(p);
  r.q = _mm256_load_pd(q);
  const FourLaneRun start = r;
  const FourLaneRoundsOf at = RoundsOf(sec, groups);
  alignas(32) const double noInput[4] = {0.0, 0.0, 0.0, 0.0};
  alignas(32) double noOutput[4];
  const double* in0 = sec[0].in;
  // Zeros for the lanes before their first group (the rows of the rounds
  // before the first) and for lane 0 of every row, which the blend replaces.
  alignas(64) FourLaneRing ring;
  for (int u = 0; u < kRingRounds; ++u)
    for (int i = 0; i < 4; ++i) {
      _mm256_store_pd(ring[u][i], _mm256_setzero_pd());
      _mm256_store_pd(ring[u][i] + 4, _mm256_setzero_pd());
    }
  // Round t stores the last lane's outputs of round t - 1, those of its
  // group t - 1 - ramp.
  const int rounds = groups + ramp;
  auto last = [&](int t) { return t > ramp ? out + 4 * (t - 1 - ramp) + 2 : noOutput; };
  auto input = [&](int t) { return t < groups ? in0 + 4 * t + 2 : noInput; };
  int t = 0;
  for (; t < rounds && (t <= ramp || t >= groups); ++t) {
    if (t < groups)
      FourLaneEdgeRound<true, false>(c, r, start, ring, at, input(t), last(t), t);
    else
      FourLaneEdgeRound<true, true>(c, r, start, ring, at, input(t), last(t), t);
  }
  if (t < groups) {
    FourLaneMainRounds(c, r, ring, sec, at, last(t), t, groups);
    for (t = groups; t < rounds; ++t) FourLaneEdgeRound<false, true>(c, r, start, ring, at, noInput, last(t), t);
  }
  // The last lane's outputs of the last round.
  for (int i = 0; i < 4; ++i) CopySample(last(rounds) + i, &ring[(rounds - 1) & (kRingRounds - 1)][i][4]);

  _mm256_store_pd(xa, r.xa);
  _mm256_store_pd(xb, r.xb);
  _mm256_store_pd(p, r.p);
  _mm256_store_pd(q, r.q);
  for (int j = 0; j < 4; ++j) {
    run[j].carry = _mm_set_pd(xb[j], xa[j]);
    run[j].pv = _mm_set1_pd(p[j]);
    run[j].qv = _mm_set1_pd(q[j]);
  }
}
#endif

// Waves of four sections run in lanes on the AVX paths of 64-bit x86
// (32-bit x86 has too few vector registers for the four-lane rounds; the SSE
// paths run waves of two in the duo rounds above instead).
#if defined(__x86_64__) && defined(__AVX__)
constexpr bool kFourLaneWaves = true;
#else
constexpr bool kFourLaneWaves = false;
#endif
template <int K>
constexpr bool UsesFourLanes() {
  return kFourLaneWaves && K == 4;
}

}  // namespace

NUV_PATH_END

#endif
