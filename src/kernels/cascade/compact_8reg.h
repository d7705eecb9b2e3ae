// SPDX-License-Identifier: BSD-3-Clause
// The compact schedule of the interleaved biquad cascade on 32-bit x86:
// the rounds of Group, section by section, for the eight vector registers
// of that target.
//
// Group keeps three running values per section (its two carried inputs and
// its two newest outputs, each in both lanes); with the feed-forward sums in
// flight that is more than eight registers hold, and the compiler spills a
// newest output, whose store and reload then sit on the recursion's chain.
// Here a section carries its two newest outputs in one vector, (y[k+4],
// y[k+5]), and copies each to both lanes just before its products, so that a
// section's running values take two registers. The feed-forward sums of a
// group come first and its chain last; the constants stay in memory, read
// by the arithmetic instructions' memory operands. Every operation is
// Group's (PackedGroup's), in the same order on each value: only where the
// values live differs, so every output and delay value keeps its bits.
//
// Include only from per-path sources: the definitions live in the path
// namespace.
#ifndef NUV_KERNELS_CASCADE_COMPACT_8REG_H
#define NUV_KERNELS_CASCADE_COMPACT_8REG_H

#include <immintrin.h>

#include "frame/path.h"
#include "kernels/cascade/section.h"

NUV_PATH_BEGIN

namespace {

// A section's running values in two registers.
struct CompactRun {
  __m128d carry;  // the section's inputs (x[k], x[k+1]) before the next group
  __m128d y;      // its two newest outputs (y[k+4], y[k+5]) after the group before
};

inline CompactRun Compact(const Running& r) { return {r.carry, _mm_unpacklo_pd(r.pv, r.qv)}; }
inline void Expand(const CompactRun& c, Running& r) {
  r.carry = c.carry;
  r.pv = DupLo(c.y);
  r.qv = DupHi(c.y);
}

// Group's outputs k+2 ... k+5 of section s, with its running values in r:
// the feed-forward sums first, then the chain.
template <int kOrder>
inline void CompactGroup(const Section& s, CompactRun& r, double* out, int k) {
  const __m128d x01 = r.carry;
  const __m128d x23 = _mm_loadu_pd(s.in + k + 2), x45 = _mm_loadu_pd(s.in + k + 4);
  r.carry = x45;
  const __m128d s01 = FeedForward<kOrder>(s.c2, s.c1, s.c0, x01, Between(x01, x23), x23, x01);
  const __m128d s0 = DupLo(s01);
  const __m128d t0 = Mul(s.r2a, s0);  // (s0, R21*s0): R20 = 1
  const __m128d ffA = Lane0From(t0, Add(s01, t0));
  const __m128d s23 = FeedForward<kOrder>(s.c2, s.c1, s.c0, x23, Between(x23, x45), x45, x23);
  const __m128d t2 = Mul(s.r2a, DupLo(s23));
  const __m128d ffB = Add(Add(Mul(s.r0a, DupHi(s01)), Mul(s.r2b, s0)), Lane0From(t2, Add(s23, t2)));
  // The products with the two newest outputs come last on the chain.
  const __m128d pv = DupLo(r.y), qv = DupHi(r.y);
  const __m128d yA = Add(Add(Mul(s.r0a, qv), Mul(s.r1a, pv)), ffA);
  const __m128d yB = Add(Add(Mul(s.r0b, qv), Mul(s.r1b, pv)), ffB);
  r.y = yB;
  _mm_storeu_pd(out + k + 2, yA);
  _mm_storeu_pd(out + k + 4, yB);
}

// Groups g0 ... g1-1 of one section in the feed-forward order kOrder.
template <int kOrder>
inline void CompactSpan(const Section& s, CompactRun& r, double* out, int g0, int g1) {
  for (int g = g0; g < g1; ++g) CompactGroup<kOrder>(s, r, out, 4 * g);
}

// Groups g0 ... g1-1 of section s, r its running values before and after.
inline void CompactRounds(const Section& s, Running& run, double* out, int g0, int g1) {
  CompactRun r = Compact(run);
  const int eight = s.groupsInEightOrder < g0 ? g0 : s.groupsInEightOrder > g1 ? g1 : s.groupsInEightOrder;
  CompactSpan<kEightOrder>(s, r, out, g0, eight);
  CompactSpan<kPlainOrder>(s, r, out, eight, g1);
  Expand(r, run);
}

// The waves that run their groups in the compact schedule: the single
// section, on 32-bit x86 (a wave of two has each section's running values in
// registers of its own already, and was measured no faster in this form).
#if defined(__x86_64__)
constexpr bool kCompactSections = false;
#else
constexpr bool kCompactSections = true;
#endif
template <int K>
constexpr bool UsesCompactRounds() {
  return kCompactSections && K == 1;
}

}  // namespace

NUV_PATH_END

#endif
