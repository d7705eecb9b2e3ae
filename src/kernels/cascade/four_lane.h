// SPDX-License-Identifier: BSD-3-Clause
// The four-lane schedule of the interleaved biquad cascade: a wave of four
// sections, one per lane of four-lane vectors (AVX paths).
// Include only from per-path sources: the definitions live in the path
// namespace.
#ifndef NUV_KERNELS_CASCADE_FOUR_LANE_H
#define NUV_KERNELS_CASCADE_FOUR_LANE_H

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "frame/path.h"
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
// Waves of four that FourLaneWaves chains at most (sixteen sections), and
// the groups per section that chaining needs (see FourLaneWaves).
constexpr int kChainWaves = 4;
constexpr int kChainGroups = 3 * kFourLaneLag + 2;
// The groups per section from which a wave of four runs faster in the
// four-lane schedule than in the halves one: below, the four-lane ramps
// (3*kFourLaneLag rounds at each end, in which some lanes idle) cost more
// than its rounds win; on 32-bit x86, whose four-lane rounds spill, from
// longer blocks on. Chained waves pay for the ramps once for all their
// waves, so on 64-bit x86 they run in lanes from fewer groups on
// (kChainedFourLaneGroups; 8 sections in calls of 48 about 6 % faster than
// two waves in halves).
#if defined(__x86_64__)
constexpr int kFourLaneGroups = 15;
constexpr int kChainedFourLaneGroups = kChainGroups;
#else
constexpr int kFourLaneGroups = 23;
constexpr int kChainedFourLaneGroups = kFourLaneGroups;
#endif

#if NUV_PATH_AVX_FAMILY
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
  LaneGroup<kOrder>(c, r, x2, x3, x4, x5, mask, y);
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
// Built in registers: a load of four doubles that single stores wrote would
// wait for them to reach the cache, and the first round's lane masks need
// them.
static inline FourLaneRoundsOf RoundsOf(const Section* sec, int groups) {
  const __m256d first = _mm256_set_pd(3 * kFourLaneLag, 2 * kFourLaneLag, kFourLaneLag, 0.0);
  auto eight = [&](int j) { return static_cast<double>(sec[j].groupsInEightOrder + j * kFourLaneLag); };
  return {first, _mm256_add_pd(first, _mm256_set1_pd(groups)), _mm256_set_pd(eight(3), eight(2), eight(1), eight(0))};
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

// Rounds t0 ... t1-1 of FourLaneWaves, in which every lane runs one of its
// groups of the same wave, whose lane 0 runs its first group in round
// `first`; x holds lane 0's inputs of round t0 and o receives the last
// lane's outputs of round t0 - 1, and so on. Inlined where it is called,
// so that the running values stay in registers.
__attribute__((always_inline)) static inline void FourLaneMainRounds(const FourLaneConsts& c, FourLaneRun& run,
                                                                     FourLaneRing& ring, const Section* sec,
                                                                     const FourLaneRoundsOf& at, const double* x,
                                                                     double* o, int first, int t0, int t1) {
  FourLaneRun r = run;
  const __m256d none = r.xa;  // not read
  const EightOrderRounds eight = EightOrderRoundsOf(sec, 4, kFourLaneLag, t0 - first, t1 - first);
  const int all = eight.all + first, any = eight.any + first;
  int t = t0;
  for (; t < all; ++t, x += 4, o += 4) FourLaneRound<kEightOrder>(c, r, ring, x, o, t, none);
  for (; t < any; ++t, x += 4, o += 4)
    FourLaneRound<kMaskOrder>(c, r, ring, x, o, t, _mm256_cmp_pd(_mm256_set1_pd(t), at.eight, _CMP_LT_OQ));
  for (; t < t1; ++t, x += 4, o += 4) FourLaneRound<kPlainOrder>(c, r, ring, x, o, t, none);
  run = r;
}

// Waves of four sections chained in the lanes: lane j runs section j of each
// wave in turn, section 4w+j in the rounds w*groups + j*kFourLaneLag ...
// (w+1)*groups + j*kFourLaneLag - 1, so that a lane goes on to its section of
// the next wave in the round after its last group instead of waiting for the
// other lanes. Lane 0 of wave w+1 reads the outputs that the last lane of
// wave w stored in the output block groups - 3*kFourLaneLag - 1 rounds before
// or earlier, so chaining needs groups >= kChainGroups.

// Rows 0 ... 3 of a 4x4 block to its columns: the row of section j to lane j.
static inline void Transpose4(__m256d r0, __m256d r1, __m256d r2, __m256d r3, double* c0, double* c1, double* c2,
                              double* c3) {
  const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
  const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
  _mm256_store_pd(c0, _mm256_permute2f128_pd(t0, t2, 0x20));
  _mm256_store_pd(c1, _mm256_permute2f128_pd(t1, t3, 0x20));
  _mm256_store_pd(c2, _mm256_permute2f128_pd(t0, t2, 0x31));
  _mm256_store_pd(c3, _mm256_permute2f128_pd(t1, t3, 0x31));
}

// The constants of four sections, one per lane, where kLaneSources says:
// the feed-forward table's b0 b0 b1 b1 and rows 0 to 2 of the look-ahead
// matrix through 4x4 transposes (the columns of the copies and r20 unused).
static inline void LoadLaneConsts(FourLaneConsts& c, const Section* sec) {
  auto row = [&](int j, bool recur, int at) { return _mm256_loadu_pd((recur ? sec[j].recur : sec[j].numer) + at); };
  alignas(32) double unused[4];
  Transpose4(row(0, false, 0), row(1, false, 0), row(2, false, 0), row(3, false, 0), c.c0, unused, c.c1, unused);
  // b2 from the pairs (b2, b2) joined in registers: a load of four doubles
  // that single stores wrote would wait for them to reach the cache, in the
  // first round and at each switch of waves.
  auto b2 = [&](int j) { return _mm_loadu_pd(sec[j].numer + 4); };
  const __m256d b02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(b2(0)), b2(2), 1);
  const __m256d b13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(b2(1)), b2(3), 1);
  _mm256_store_pd(c.c2, _mm256_unpacklo_pd(b02, b13));
  Transpose4(row(0, true, 0), row(1, true, 0), row(2, true, 0), row(3, true, 0), c.r00, c.r01, c.r02, c.r03);
  Transpose4(row(0, true, 4), row(1, true, 4), row(2, true, 4), row(3, true, 4), c.r10, c.r11, c.r12, c.r13);
  Transpose4(row(0, true, 8), row(1, true, 8), row(2, true, 8), row(3, true, 8), unused, c.r21, c.r22, c.r23);
}

// Lanes of `mask` from b, the others from a.
static inline void MixLaneConsts(FourLaneConsts& c, const FourLaneConsts& a, const FourLaneConsts& b, __m256d mask) {
  for (const auto& src : kLaneSources<4>)
    _mm256_store_pd(c.*src.field, Select(mask, _mm256_load_pd(b.*src.field), _mm256_load_pd(a.*src.field)));
}

// The running values of four sections, one per lane, and back.
// In registers: a load of four doubles that single stores wrote would wait
// for the stores to reach the cache, on the chain from the sections' starts
// to the first round.
static inline FourLaneRun PackRun(const Running* run) {
  auto pairs = [](__m128d lo, __m128d hi) { return _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1); };
  const __m256d c02 = pairs(run[0].carry, run[2].carry), c13 = pairs(run[1].carry, run[3].carry);
  const __m256d p02 = pairs(run[0].pv, run[2].pv), p13 = pairs(run[1].pv, run[3].pv);
  const __m256d q02 = pairs(run[0].qv, run[2].qv), q13 = pairs(run[1].qv, run[3].qv);
  return {_mm256_unpacklo_pd(c02, c13), _mm256_unpackhi_pd(c02, c13), _mm256_unpacklo_pd(p02, p13),
          _mm256_unpacklo_pd(q02, q13)};
}
// Lane j of r into *run (lanes j0 ... j1-1 into run[j0 ... j1-1]).
static inline void UnpackRun(const FourLaneRun& r, Running* run, int j0, int j1) {
  alignas(32) double xa[4], xb[4], p[4], q[4];
  _mm256_store_pd(xa, r.xa);
  _mm256_store_pd(xb, r.xb);
  _mm256_store_pd(p, r.p);
  _mm256_store_pd(q, r.q);
  for (int j = j0; j < j1; ++j) {
    run[j].carry = _mm_set_pd(xb[j], xa[j]);
    run[j].pv = _mm_set1_pd(p[j]);
    run[j].qv = _mm_set1_pd(q[j]);
  }
}

// The lane masks of wave w of FourLaneWaves, in rounds of the chain.
static inline FourLaneRoundsOf RoundsOf(const Section* sec, int groups, int w, int waves) {
  FourLaneRoundsOf at = RoundsOf(sec + 4 * w, groups);
  const __m256d base = _mm256_set1_pd(w * groups);
  at.eight = _mm256_add_pd(at.eight, base);
  at.end = _mm256_add_pd(at.end, _mm256_set1_pd((waves - 1) * groups));
  return at;
}

// A round of the switch from wave w-1 to wave w, in which some lanes run
// wave w and the others wave w-1 (c holds each lane's constants); a lane
// keeps the order of the groups of eight before its round in `eight`.
static inline void FourLaneSwitchRound(const FourLaneConsts& c, FourLaneRun& r, FourLaneRing& ring, __m256d eight,
                                       const double* x, double* last, int t) {
  const __m256d mask = _mm256_cmp_pd(_mm256_set1_pd(t), eight, _CMP_LT_OQ);
  const int lanes = _mm256_movemask_pd(mask);
  if (lanes == 15)
    FourLaneRound<kEightOrder>(c, r, ring, x, last, t, mask);
  else if (lanes == 0)
    FourLaneRound<kPlainOrder>(c, r, ring, x, last, t, mask);
  else
    FourLaneRound<kMaskOrder>(c, r, ring, x, last, t, mask);
}

#if !defined(__x86_64__)
// The main rounds for the eight vector registers of 32-bit x86, defined in
// four_lane_8reg.h.
static inline void FourLaneMainRounds8(const FourLaneConsts& c, FourLaneRun& run, FourLaneRing& ring,
                                       const Section* sec, const FourLaneRoundsOf& at, const double* x, double* o,
                                       int first, int t0, int t1);
#endif

// Every group of `waves` waves of four sections (sec[0 ... 4*waves-1]) in
// the lanes of four-lane vectors: lane j runs group t - w*groups -
// j*kFourLaneLag of section 4w+j in round t, reading the outputs that lane
// j-1 made kFourLaneLag rounds before (lane 0 the wave's input). In the
// first and last rounds some lanes are before their first group or after
// their last one: such a lane starts the round from the running values of
// its first group (those of Start) or keeps those that its last group left,
// its outputs reach only lanes in the same state, and lane 0 reads zeros
// after the end of the input. In the rounds where a lane goes on to the
// next wave it leaves its running values in run and takes those of its next
// section. run holds the sections' running values before and after. waves > 1
// needs groups >= kChainGroups; kChained says whether waves may be more
// than one.
template <bool kChained>
static void FourLaneWaves(const Section* sec, Running* run, double* out, int groups, int chained) {
  const int waves = kChained ? chained : 1;
  constexpr int ramp = 3 * kFourLaneLag;
  const int span = waves * groups;  // rounds in which lane 0 runs
  FourLaneConsts c[2], mixed;       // wave w in c[w & 1]
  LoadLaneConsts(c[0], sec);
  FourLaneRun r = PackRun(run);
  const FourLaneRun start = r;
  FourLaneRoundsOf at = RoundsOf(sec, groups, 0, waves);
  alignas(32) const double noInput[4] = {0.0, 0.0, 0.0, 0.0};
  alignas(32) double noOutput[4];
  // Zeros for the lanes before their first group (the rows of the rounds
  // before the first) and for lane 0 of every row, which the blend replaces.
  alignas(64) FourLaneRing ring;
  for (int u = 0; u < kRingRounds; ++u)
    for (int i = 0; i < 4; ++i) {
      _mm256_store_pd(ring[u][i], _mm256_setzero_pd());
      _mm256_store_pd(ring[u][i] + 4, _mm256_setzero_pd());
    }
  // Round t stores the last lane's outputs of round t - 1, those of its
  // group t - 1 - ramp - w*groups when it runs wave w then; lane 0 reads
  // the input of its wave w.
  const int rounds = span + ramp;
  auto last = [&](int t, int w) { return t > ramp ? out + 4 * (t - 1 - ramp - w * groups) + 2 : noOutput; };
  auto input = [&](int t, int w) { return t < span ? sec[4 * w].in + 4 * (t - w * groups) + 2 : noInput; };
  int t = 0;
  for (; t < rounds && (t <= ramp || t >= span); ++t) {
    if (t < span)
      FourLaneEdgeRound<true, false>(c[0], r, start, ring, at, input(t, 0), last(t, 0), t);
    else
      FourLaneEdgeRound<true, true>(c[0], r, start, ring, at, input(t, 0), last(t, 0), t);
  }
  if (t < span) {
    for (int w = 0;; ++w) {
      const FourLaneConsts& cw = c[w & 1];
      const int end = (w + 1) * groups;
#if defined(__x86_64__)
      FourLaneMainRounds(cw, r, ring, sec + 4 * w, at, input(t, w), last(t, w), w * groups, t, end);
#else
      FourLaneMainRounds8(cw, r, ring, sec + 4 * w, at, input(t, w), last(t, w), w * groups, t, end);
#endif
      if (w + 1 == waves) break;
      // The switch to wave w+1: lane j goes on in round end + j*kFourLaneLag.
      LoadLaneConsts(c[(w + 1) & 1], sec + 4 * (w + 1));
      const FourLaneRoundsOf next = RoundsOf(sec, groups, w + 1, waves);
      const FourLaneRun fresh = PackRun(run + 4 * (w + 1));
      const __m256d laneIndex = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
      for (int j = 0; j < 4; ++j) {
        const __m256d index = _mm256_set1_pd(j);
        UnpackRun(r, run + 4 * w, j, j + 1);
        SelectRun(_mm256_cmp_pd(laneIndex, index, _CMP_EQ_OQ), fresh, r);
        // Lanes 0 ... j run wave w+1 until lane j+1 goes on. After the last
        // lane goes on, one round more here: the outputs it stores are
        // still those of wave w's last group, where the main rounds'
        // output pointer does not run.
        const __m256d lanes = _mm256_cmp_pd(laneIndex, index, _CMP_LE_OQ);
        const FourLaneConsts* cj = &c[(w + 1) & 1];
        if (j < 3) {
          MixLaneConsts(mixed, cw, c[(w + 1) & 1], lanes);
          cj = &mixed;
        }
        const __m256d eight = Select(lanes, next.eight, at.eight);
        const int t1 = end + (j < 3 ? (j + 1) * kFourLaneLag : ramp + 1);
        for (t = end + j * kFourLaneLag; t < t1; ++t)
          FourLaneSwitchRound(*cj, r, ring, eight, input(t, w + 1), last(t, w), t);
      }
      at = next;
    }
    for (t = span; t < rounds; ++t)
      FourLaneEdgeRound<false, true>(c[(waves - 1) & 1], r, start, ring, at, noInput, last(t, waves - 1), t);
  }
  // The last lane's outputs of the last round.
  for (int i = 0; i < 4; ++i) CopySample(last(rounds, waves - 1) + i, &ring[(rounds - 1) & (kRingRounds - 1)][i][4]);
  UnpackRun(r, run + 4 * (waves - 1), 0, 4);
}
#endif

// Waves of four sections run in lanes on the AVX paths (on 32-bit x86 some
// running values spill from its eight vector registers, and the four lanes
// still beat the halves schedule by about a quarter in long blocks); the
// SSE paths run waves of two instead.
#if NUV_PATH_AVX_FAMILY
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
