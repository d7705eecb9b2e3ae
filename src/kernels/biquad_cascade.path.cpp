// SPDX-License-Identifier: BSD-3-Clause
// The biquad block method over a whole cascade, with the work of several
// consecutive sections interleaved: in one pass over the block, section i of
// a wave runs one or more groups of four outputs behind section i-1 and
// reads the outputs that section i-1 stored in an earlier round. Each section's
// feed-forward values are formed inside its recursive loop instead of in a
// pass of their own through the work buffer. The sections of a wave run one
// per lane: four in four-lane vectors on the AVX paths, two in two-lane
// vectors on the SSE paths of 64-bit x86 (and for a wave of two on its AVX
// paths).
// Other waves on the AVX paths have two sections share one four-lane
// vector, each in its own 128-bit half, so that every instruction does the
// work of both.
//
// The arithmetic of a group is in cascade/section.h, each schedule in a
// header of its own under cascade/; this file holds the wave driver that
// runs them and the table of which schedule runs where.
//
// The schedule of a wave of K sections in the rounds where all of them run
// (the ramp-up and ramp-down rounds go section by section, Group, except in
// the four-lane schedule, which runs them in its lanes too):
//
//   target            paths   K = 4 (kWave)     K = 3               K = 2               K = 1
//   64-bit x86        AVX     four lanes        halves + one Group  two lanes           Group
//   64-bit x86        SSE     -                 -                   two lanes (kWave)   Group
//   32-bit x86        AVX     four lanes        halves + one Group  halves              compact
//   32-bit x86        SSE     -                 -                   Group (kWave)       compact
//
// Waves of four in blocks of fewer than kFourLaneGroups groups per section
// run in the halves schedule instead, and on the AVX paths up to four waves
// of four chain in the lanes (FourLaneWaves).
//
// "four lanes": FourLaneWave, one section per lane of four-lane vectors;
// "two lanes": TwoLaneRounds, one section per lane of two-lane vectors;
// "halves": HalvesGroup, two sections in the halves of four-lane vectors.
// "compact": CompactRounds, Group with a section's running values in two
// registers (eight vector registers).
#include "frame/path.h"
#include "kernels/biquad_kernels.h"
#include "kernels/cascade/compact_8reg.h"
#include "kernels/cascade/four_lane.h"
#include "kernels/cascade/four_lane_8reg.h"
#include "kernels/cascade/halves.h"
#include "kernels/cascade/section.h"
#include "kernels/cascade/two_lane.h"
#include "state/record.h"

NUV_PATH_BEGIN

namespace {

// Sections interleaved in one pass. One section's recursion is bound by its
// latency; a few side by side keep the arithmetic units busy. Four-lane
// vectors carry a wave of four on the AVX paths; elsewhere waves of two.
#if NUV_PATH_AVX_FAMILY
constexpr int kWave = 4;
#else
constexpr int kWave = 2;
#endif

// Groups by which a section trails the one before it where the sections of
// a wave run Group after Group (waves of two on the SSE paths of 32-bit
// x86): its inputs are then outputs stored four rounds before, not in the
// round before (measured 5 to 7 % faster there; a lag of three was slower).
constexpr int kGroupLag = 4;

// The group of section i of a wave in round t is t - Offset<K, kFour>(i):
// every section trails the one before it by at least one group. kFour: the
// wave runs in the four-lane schedule.
template <int K, bool kFour>
constexpr int Offset(int i) {
  if (kFour) return i * kFourLaneLag;
  if (UsesTwoLanes<K>()) return i * kTwoLaneLag;
  return kHalvesWaves ? (i / 2) * (kHalvesLag + 1) + (i % 2) * kHalvesLag : i * kGroupLag;
}

// Sections first ... first+K-1 over one block. Section i of the wave runs
// group t - Offset<K, kFour>(i) in round t; it reads the outputs that section i-1
// stored in an earlier round, and overwrites them only after section i-1
// has read them as its inputs (it carries its two oldest inputs in
// registers). The rounds in which some sections have
// not begun or have ended go section by section; the others, where every
// section takes part, go in pairs on the AVX paths.
template <int K, bool kFour = false>
void Wave(const double* in, double* out, int n, NuvsIIRState_64f* state, int first) {
  static_assert(!kFour || UsesFourLanes<K>(), "the four-lane schedule runs only waves of four on its paths");
  const int count = n - 2;
  const int groups = count / 4;
  Section sec[K];
  Running run[K];
#if NUV_PATH_AVX_FAMILY
  if constexpr (kFour) {
#pragma GCC unroll 8
    for (int i = 0; i < K; ++i) Setup<false>(sec[i], i == 0 ? in : out, state, first + i, count);
    StartCascade(sec, run, out, K);
    FourLaneWaves<false>(sec, run, out, groups, 1);
    FinishCascade(sec, run, out, K, groups, count);
    return;
  }
#endif
#pragma GCC unroll 8
  for (int i = 0; i < K; ++i) Setup(sec[i], i == 0 ? in : out, state, first + i, count);
  StartCascade(sec, run, out, K);
  constexpr int ramp = Offset<K, kFour>(K - 1);
  const int rounds = groups + ramp;
  int t = 0;
  for (; t < rounds && (t < ramp || t >= groups); ++t)
#pragma GCC unroll 8
    for (int i = 0; i < K; ++i) {
      const int g = t - Offset<K, kFour>(i);
      if (g >= 0 && g < groups) GroupAt(sec[i], run[i], out, g);
    }

  if constexpr (UsesTwoLanes<K>()) {
    if (t < groups) {
      TwoLaneRounds(sec, run, out, t, groups);
      t = groups;
    }
  }
  if constexpr (UsesCompactRounds<K>()) {
    if (t < groups) {
      CompactRounds(sec[0], run[0], out, t, groups);
      t = groups;
    }
  }
#if NUV_PATH_AVX_FAMILY
  if constexpr (kHalvesWaves && K >= 2 && !kFour && !UsesTwoLanes<K>()) {
    constexpr int P = K / 2;
    HalvesConsts halves[P];
    HalvesRunning halvesRun[P];
    if (t < groups) {
#pragma GCC unroll 8
      for (int i = 0; i < P; ++i) {
        JoinConsts(halves[i], sec[2 * i], sec[2 * i + 1]);
        JoinRunning(halvesRun[i], run[2 * i], run[2 * i + 1]);
      }
      for (; t < groups; ++t) {
#pragma GCC unroll 8
        for (int i = 0; i < P; ++i)
          HalvesGroupAt(halves[i], halvesRun[i], sec[2 * i], sec[2 * i + 1], out, t - Offset<K, kFour>(2 * i),
                        t - Offset<K, kFour>(2 * i + 1));
        if constexpr (K % 2 == 1) GroupAt(sec[K - 1], run[K - 1], out, t - Offset<K, kFour>(K - 1));
      }
#pragma GCC unroll 8
      for (int i = 0; i < P; ++i) SplitRunning(halvesRun[i], run[2 * i], run[2 * i + 1]);
    }
  }
#endif
  for (; t < groups; ++t)
#pragma GCC unroll 8
    for (int i = 0; i < K; ++i) GroupAt(sec[i], run[i], out, t - Offset<K, kFour>(i));
  for (; t < rounds; ++t)
#pragma GCC unroll 8
    for (int i = 0; i < K; ++i) {
      const int g = t - Offset<K, kFour>(i);
      if (g >= 0 && g < groups) GroupAt(sec[i], run[i], out, g);
    }
  FinishCascade(sec, run, out, K, groups, count);
}

#if NUV_PATH_AVX_FAMILY
// Sections first ... first+4*waves-1 over one block of at least
// 4*kChainGroups + 2 samples, waves of four chained in the lanes
// (FourLaneWaves). A function of its own, so that the single wave's code
// stays as compact as it is without chaining.
[[gnu::noinline]] void ChainedWaves(const double* in, double* out, int n, NuvsIIRState_64f* state, int first,
                                    int waves) {
  const int count = n - 2;
  const int groups = count / 4;
  Section sec[4 * kChainWaves];
  Running run[4 * kChainWaves];
  for (int i = 0; i < 4 * waves; ++i) Setup<false>(sec[i], i == 0 ? in : out, state, first + i, count);
  StartCascade(sec, run, out, 4 * waves);
  FourLaneWaves<true>(sec, run, out, groups, waves);
  FinishCascade(sec, run, out, 4 * waves, groups, count);
}
#endif

}  // namespace

void BiQuadBlockCascade(const double* src, double* dst, int n, NuvsIIRState_64f* state) {
  BiQuadBlockSections(src, dst, n, state, 0, state->numSections);
}

void BiQuadBlockSections(const double* src, double* dst, int n, NuvsIIRState_64f* state, int first, int last) {
  int j = first;
#if NUV_PATH_AVX_FAMILY
  // Waves of four chained in the lanes where the block is long enough.
  static_assert(kChainedFourLaneGroups >= kChainGroups, "chained waves need kChainGroups groups");
  if ((n - 2) / 4 >= kChainedFourLaneGroups)
    while (last - j >= 2 * kWave) {
      const int waves = (last - j) / kWave < kChainWaves ? (last - j) / kWave : kChainWaves;
      ChainedWaves(j == first ? src : dst, dst, n, state, j, waves);
      j += waves * kWave;
    }
#endif
  // Blocks too short for the four-lane schedule's ramps run their waves of
  // four in the halves schedule.
  if (UsesFourLanes<kWave>() && (n - 2) / 4 >= kFourLaneGroups)
    for (; last - j >= kWave; j += kWave) Wave<kWave, UsesFourLanes<kWave>()>(j == first ? src : dst, dst, n, state, j);
  for (; last - j >= kWave; j += kWave) Wave<kWave>(j == first ? src : dst, dst, n, state, j);
  switch (last - j) {
    case 3:
      if constexpr (kWave > 3) Wave<3>(j == first ? src : dst, dst, n, state, j);
      break;
    case 2:
      if constexpr (kWave > 2) Wave<2>(j == first ? src : dst, dst, n, state, j);
      break;
    case 1: Wave<1>(j == first ? src : dst, dst, n, state, j); break;
    default: break;
  }
}

NUV_PATH_END