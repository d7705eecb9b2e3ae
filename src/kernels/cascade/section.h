// SPDX-License-Identifier: BSD-3-Clause
// The arithmetic that every schedule of the interleaved biquad cascade
// shares: a section's constants and running values, its first outputs and
// its finish, the feed-forward sums and the two forms of the look-ahead
// sums of a group of four outputs.
//
// Every output and every delay value is computed by the same operations in
// the same order as in the section-after-section schedule (the feed-forward
// pass, the recursive pass and the driver's steps around them); only the
// order in which independent values are computed differs. In particular the
// feed-forward value s[k] takes the order of the groups of eight,
// (b2*x[k]) + ((b1*x[k+1]) + (b0*x[k+2])), exactly where the feed-forward
// pass would, that is for k < 8*floor(count/8) when the section's input
// starts on a 16-byte boundary, and ((b2*x[k]) + (b1*x[k+1])) + (b0*x[k+2])
// everywhere else; and the four outputs of a group are the look-ahead sums of
// the recursive pass term for term (an addition's two operands may swap:
// IEEE addition is commutative).
//
// The arithmetic of a group of four outputs is written once for each of the
// two forms it takes: packed (PackedGroup: a section's outputs two by two in
// the lanes of a two-lane vector, or two sections in the 128-bit halves of a
// four-lane vector) and one section per lane (LaneGroup, for two-lane and
// four-lane vectors); FeedForward is the feed-forward sum of both. The
// schedules (halves.h, two_lane.h, four_lane.h) only move data (ring
// fetches, lane shifts, stores).
//
// Include only from per-path sources: the definitions live in the path
// namespace.
#ifndef NUV_KERNELS_CASCADE_SECTION_H
#define NUV_KERNELS_CASCADE_SECTION_H

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "frame/path.h"
#include "frame/scalar.h"
#include "kernels/biquad_section_steps.h"
#include "kernels/simd_ops.h"
#include "state/record.h"

NUV_PATH_BEGIN

namespace {

using simd::Add;
using simd::Mul;
using simd::Select;

bool Aligned16(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15u) == 0; }

// (a[0], b[1]) in each 128-bit half.
inline __m128d Lane0From(__m128d a, __m128d b) {
#if defined(__SSE4_1__)
  return _mm_blend_pd(b, a, 1);
#else
  return _mm_move_sd(b, a);
#endif
}

struct Section {
  // Constants as two-lane vectors.
  __m128d c0, c1, c2;                    // (b0, b0), (b1, b1), (b2, b2)
  __m128d r0a, r0b, r1a, r1b, r2a, r2b;  // the look-ahead rows 0 to 2 as lane pairs
  double b0, b1, b2, U, G;
  const double* taps;
  const double* numer;
  const double* recur;
  double* dly;
  const double* in;        // the section's input block
  int groupsInEightOrder;  // groups of four whose feed-forward sums take the order of the groups of eight
};

// The running values of one section, apart from its constants so that they
// can live in registers.
struct Running {
  __m128d carry;   // the section's inputs x[k], x[k+1] before the next group
  __m128d pv, qv;  // its two newest outputs, each in both lanes
};

// Section j's tables and scalars (all that the lane schedules and the
// finish read), and with kVectors its constants as two-lane vectors (for
// Group and the halves schedule).
template <bool kVectors = true>
inline void Setup(Section& s, const double* in, NuvsIIRState_64f* state, int j, int count) {
  s.taps = StateRegion(state, state->taps) + 5 * j;
  s.numer = StateRegion(state, state->numerTable) + 6 * j;
  s.recur = StateRegion(state, state->recurTable) + 20 * j;
  s.dly = StateRegion(state, state->delayLine) + 2 * j;
  const double* nt = s.numer;
  const double* R = s.recur;
  if constexpr (kVectors) {
    s.c0 = _mm_load_pd(nt);
    s.c1 = _mm_load_pd(nt + 2);
    s.c2 = _mm_load_pd(nt + 4);
    s.r0a = _mm_load_pd(R);
    s.r0b = _mm_load_pd(R + 2);
    s.r1a = _mm_load_pd(R + 4);
    s.r1b = _mm_load_pd(R + 6);
    s.r2a = _mm_load_pd(R + 8);
    s.r2b = _mm_load_pd(R + 10);
  }
  s.b0 = nt[0];
  s.b1 = nt[2];
  s.b2 = nt[4];
  s.U = R[0];
  s.G = R[4];
  s.in = in;
  s.groupsInEightOrder = Aligned16(in) ? count / 8 * 2 : 0;
}

// The first two outputs from the inputs x0 = x[0], x1 = x[1], stored to
// out[0], out[1].
inline void Start(const Section& s, Running& r, double* out, double x0, double x1) {
  double y0, y1;
  BiQuadFirstOutputs(x0, x1, s.taps, s.dly, &y0, &y1);
  StoreSample(out, y0);
  StoreSample(out + 1, y1);
  r.carry = _mm_set_pd(x1, x0);
  r.pv = _mm_set1_pd(y0);
  r.qv = _mm_set1_pd(y1);
}

// The same from the section's input block (both inputs read first).
inline void Start(const Section& s, Running& r, double* out) {
  Start(s, r, out, LoadSample(s.in), LoadSample(s.in + 1));
}

// Sections sec[0 ... k-1], each the input of the next, started in turn.
// Each section's first two outputs go on to the next in registers: read
// back from out, they would put a store and a load on the chain from one
// section's start to the next. Inlined, and with k a constant unrolled, so
// that the running values of a wave can stay in registers (so too
// FinishCascade).
__attribute__((always_inline)) inline void StartCascade(const Section* sec, Running* run, double* out, int k) {
  double x0 = LoadSample(sec[0].in), x1 = LoadSample(sec[0].in + 1);
#pragma GCC unroll 16
  for (int i = 0; i < k; ++i) {
    Start(sec[i], run[i], out, x0, x1);
    x0 = _mm_cvtsd_f64(run[i].pv);
    x1 = _mm_cvtsd_f64(run[i].qv);
  }
}

// The order of a feed-forward sum from the inputs x0 = x[k], x1, x2:
//   kPlainOrder ((c2*x0) + (c1*x1)) + (c0*x2);
//   kEightOrder (c2*x0) + ((c1*x1) + (c0*x2)), the order of the groups of eight;
//   kMaskOrder  per lane, kEightOrder where the mask is all ones.
constexpr int kPlainOrder = 0, kEightOrder = 1, kMaskOrder = 2;

template <int kOrder, class V>
inline V FeedForward(V c2, V c1, V c0, V x0, V x1, V x2, V mask) {
  const V m2 = Mul(c2, x0), m1 = Mul(c1, x1), m0 = Mul(c0, x2);
  if constexpr (kOrder == kPlainOrder) {
    return Add(Add(m2, m1), m0);
  } else if constexpr (kOrder == kEightOrder) {
    return Add(m2, Add(m1, m0));
  } else {
    return Select(mask, Add(m2, Add(m1, m0)), Add(Add(m2, m1), m0));
  }
}

// Data movement of the packed form, in each 128-bit half: (a[1], b[0]) and
// a lane copied to both lanes.
inline __m128d Between(__m128d a, __m128d b) { return _mm_shuffle_pd(a, b, 1); }
inline __m128d DupLo(__m128d a) { return _mm_unpacklo_pd(a, a); }
inline __m128d DupHi(__m128d a) { return _mm_unpackhi_pd(a, a); }
#if NUV_PATH_AVX_FAMILY
inline __m256d Between(__m256d a, __m256d b) { return _mm256_shuffle_pd(a, b, 5); }
inline __m256d DupLo(__m256d a) { return _mm256_unpacklo_pd(a, a); }
inline __m256d DupHi(__m256d a) { return _mm256_unpackhi_pd(a, a); }
inline __m256d Lane0From(__m256d a, __m256d b) { return _mm256_blend_pd(b, a, 5); }
#endif
// The low 128-bit half of e and the high half of o, or the other way round
// (four-lane vectors only).
template <bool kLowFromE, class V>
inline V HalfFrom(V e, V o);
#if NUV_PATH_AVX_FAMILY
template <>
inline __m256d HalfFrom<true, __m256d>(__m256d e, __m256d o) {
  return _mm256_blend_pd(o, e, 3);
}
template <>
inline __m256d HalfFrom<false, __m256d>(__m256d e, __m256d o) {
  return _mm256_blend_pd(o, e, 12);
}
#endif

// The feed-forward sums of the packed form, in the order kOrderLo in the low
// 128-bit half and kOrderHi in the high one.
template <int kOrderLo, int kOrderHi, class C, class V>
inline V PackedFeedForward(const C& c, V x0, V x1, V x2) {
  if constexpr (kOrderLo == kOrderHi) {
    return FeedForward<kOrderLo>(c.c2, c.c1, c.c0, x0, x1, x2, x0);
  } else {
    const V e = FeedForward<kEightOrder>(c.c2, c.c1, c.c0, x0, x1, x2, x0);
    const V o = FeedForward<kPlainOrder>(c.c2, c.c1, c.c0, x0, x1, x2, x0);
    return HalfFrom<kOrderLo == kEightOrder>(e, o);
  }
}

// The look-ahead sums of one group in the packed form: from the inputs
// (x[k], x[k+1]) x01, x23 and x45 and the two newest outputs pv, qv (each in
// both lanes) to the outputs (y[k+2], y[k+3]) yA and (y[k+4], y[k+5]) yB, the
// new pv, qv after them. C holds the section's constants as vectors of V.
template <int kOrderLo, int kOrderHi, class C, class V>
inline void PackedGroup(const C& c, V x01, V x23, V x45, V& pv, V& qv, V& yA, V& yB) {
  const V x12 = Between(x01, x23), x34 = Between(x23, x45);
  const V s01 = PackedFeedForward<kOrderLo, kOrderHi>(c, x01, x12, x23);
  const V s23 = PackedFeedForward<kOrderLo, kOrderHi>(c, x23, x34, x45);
  const V s0 = DupLo(s01), s1 = DupHi(s01);
  const V s2 = DupLo(s23);
  const V t0 = Mul(c.r2a, s0);  // (s0, R21*s0): R20 = 1
  const V t2 = Mul(c.r2a, s2);
  const V ffA = Lane0From(t0, Add(s01, t0));                                            // s0, s1 + R21*s0
  const V ffB = Add(Add(Mul(c.r0a, s1), Mul(c.r2b, s0)), Lane0From(t2, Add(s23, t2)));  // + (s2, s3 + R21*s2)
  // The products with the two newest outputs come last on the chain.
  yA = Add(Add(Mul(c.r0a, qv), Mul(c.r1a, pv)), ffA);
  yB = Add(Add(Mul(c.r0b, qv), Mul(c.r1b, pv)), ffB);
  pv = DupLo(yB);
  qv = DupHi(yB);
}

// Outputs k+2 ... k+5 of one section from its inputs k ... k+5; inputs k and
// k+1 are carried in registers (in place they have been overwritten).
template <int kOrder>
inline void Group(const Section& s, Running& r, double* out, int k) {
  const __m128d x01 = r.carry;
  const __m128d x23 = _mm_loadu_pd(s.in + k + 2), x45 = _mm_loadu_pd(s.in + k + 4);
  r.carry = x45;
  __m128d yA, yB;
  PackedGroup<kOrder, kOrder>(s, x01, x23, x45, r.pv, r.qv, yA, yB);
  _mm_storeu_pd(out + k + 2, yA);
  _mm_storeu_pd(out + k + 4, yB);
}

inline void GroupAt(const Section& s, Running& r, double* out, int g) {
  if (g < s.groupsInEightOrder)
    Group<kEightOrder>(s, r, out, 4 * g);
  else
    Group<kPlainOrder>(s, r, out, 4 * g);
}

// The outputs after the last group (kTail = count - 4*groups of them), one
// at a time, then the rebuild of the delay line from the last two inputs
// and outputs, for sections sec[0 ... k-1], each the input of the next.
// Each section's last outputs go on to the next in registers (x): read back
// from out, they would put a store and a load on the chain from one
// section's finish to the next.
template <int kTail>
__attribute__((always_inline)) inline void FinishCascadeTail(const Section* sec, const Running* run, double* out, int k,
                                                             int groups) {
  double* tail = out + 4 * groups + 2;
  double x[kTail > 0 ? kTail : 1];
  for (int m = 0; m < kTail; ++m) x[m] = LoadSample(sec[0].in + 4 * groups + 2 + m);
#pragma GCC unroll 16
  for (int i = 0; i < k; ++i) {
    const Section& s = sec[i];
    const Running& r = run[i];
    double a = _mm_cvtsd_f64(r.carry), b = _mm_cvtsd_f64(_mm_unpackhi_pd(r.carry, r.carry));
    double p = _mm_cvtsd_f64(r.pv), q = _mm_cvtsd_f64(r.qv);
#pragma GCC unroll 4
    for (int m = 0; m < kTail; ++m) {
      const double c = x[m];
      const double v = ((s.b2 * a) + (s.b1 * b)) + (s.b0 * c);
      const double y = (v + (s.G * p)) + (s.U * q);
      StoreSample(tail + m, y);
      x[m] = y;
      a = b;
      b = c;
      p = q;
      q = y;
    }
    double d0, d1;
    BiQuadRebuildInput(a, b, s.numer, &d0, &d1);
    BiQuadRebuildOutput(p, q, s.recur, d0, d1, s.dly);
  }
}
__attribute__((always_inline)) inline void FinishCascade(const Section* sec, const Running* run, double* out, int k,
                                                         int groups, int count) {
  switch (count - 4 * groups) {
    case 0: FinishCascadeTail<0>(sec, run, out, k, groups); break;
    case 1: FinishCascadeTail<1>(sec, run, out, k, groups); break;
    case 2: FinishCascadeTail<2>(sec, run, out, k, groups); break;
    default: FinishCascadeTail<3>(sec, run, out, k, groups); break;
  }
}
inline void Finish(const Section& s, const Running& r, double* out, int groups, int count) {
  FinishCascade(&s, &r, out, 1, groups, count);
}

// The constants of the lane schedules, one T per constant holding one value
// per lane (section): the feed-forward coefficients c0 .. c2 and the entries
// rij of the look-ahead matrix, row i, column j.
// lanes: 2 (one two-lane vector each) or 4 (four doubles in memory each).
template <int kLanes>
struct LaneType;
template <>
struct LaneType<2> {
  using T = __m128d;
};
template <>
struct LaneType<4> {
  using T = double[4];
};
template <int kLanes>
struct alignas(32) LaneConsts {
  using T = typename LaneType<kLanes>::T;
  T c0, c1, c2, r00, r01, r02, r03, r10, r11, r12, r13, r21, r22, r23;
};
// Where each comes from in a section's tables: the feed-forward table
// (b0 b0 b1 b1 b2 b2) or the look-ahead matrix (five rows of four).
template <int kLanes>
struct LaneSource {
  typename LaneType<kLanes>::T LaneConsts<kLanes>::*field;
  bool fromRecur;
  int index;
};
template <int kLanes>
constexpr LaneSource<kLanes> kLaneSources[] = {
    {&LaneConsts<kLanes>::c0, false, 0},  {&LaneConsts<kLanes>::c1, false, 2},  {&LaneConsts<kLanes>::c2, false, 4},
    {&LaneConsts<kLanes>::r00, true, 0},  {&LaneConsts<kLanes>::r01, true, 1},  {&LaneConsts<kLanes>::r02, true, 2},
    {&LaneConsts<kLanes>::r03, true, 3},  {&LaneConsts<kLanes>::r10, true, 4},  {&LaneConsts<kLanes>::r11, true, 5},
    {&LaneConsts<kLanes>::r12, true, 6},  {&LaneConsts<kLanes>::r13, true, 7},  {&LaneConsts<kLanes>::r21, true, 9},
    {&LaneConsts<kLanes>::r22, true, 10}, {&LaneConsts<kLanes>::r23, true, 11},
};
inline double LaneValue(const Section& s, bool fromRecur, int index) { return (fromRecur ? s.recur : s.numer)[index]; }

// The rounds of a lane schedule, t0 <= all <= any <= t1: before `all` every
// lane keeps the order of the groups of eight, before `any` some lane does.
// Lane j runs group t - j*lag of section j in round t.
struct EightOrderRounds {
  int all, any;
};
inline EightOrderRounds EightOrderRoundsOf(const Section* sec, int lanes, int lag, int t0, int t1) {
  EightOrderRounds e{t1, t0};
  for (int j = 0; j < lanes; ++j) {
    const int end = sec[j].groupsInEightOrder + j * lag;
    if (end < e.all) e.all = end;
    if (end > e.any) e.any = end;
  }
  if (e.all < t0) e.all = t0;
  if (e.any > t1) e.any = t1;
  return e;
}

// A row of constants, one value per lane: kept in a register (two-lane
// rounds) or loaded from memory where it is used (four-lane rounds, whose
// sixteen registers hold the running values).
inline __m128d Row(__m128d v) { return v; }
#if NUV_PATH_AVX_FAMILY
inline __m256d Row(const double* p) { return _mm256_load_pd(p); }
#endif

// One group of the lane schedules: every lane makes the four outputs of its
// group from the inputs r.xa = x[k], r.xb = x[k+1] and x2 ... x5 = x[k+2] ...
// x[k+5] and its two newest outputs r.p, r.q, the scalar operations of Group
// lane by lane. C holds the constants per lane (c0 .. c2, the look-ahead
// entries r00 .. r23); r.xa, r.xb, r.p, r.q move on to the next group.
template <int kOrder, class C, class Run, class V>
inline void LaneGroup(const C& c, Run& r, V x2, V x3, V x4, V x5, V mask, V y[4]) {
  const V c2 = Row(c.c2), c1 = Row(c.c1), c0 = Row(c.c0);
  const V s0 = FeedForward<kOrder>(c2, c1, c0, r.xa, r.xb, x2, mask);
  const V s1 = FeedForward<kOrder>(c2, c1, c0, r.xb, x2, x3, mask);
  const V s2 = FeedForward<kOrder>(c2, c1, c0, x2, x3, x4, mask);
  const V s3 = FeedForward<kOrder>(c2, c1, c0, x3, x4, x5, mask);
  r.xa = x4;
  r.xb = x5;
  const V r21 = Row(c.r21);
  const V f1 = Add(s1, Mul(r21, s0));
  const V f2 = Add(Add(Mul(Row(c.r00), s1), Mul(Row(c.r22), s0)), s2);
  const V f3 = Add(Add(Mul(Row(c.r01), s1), Mul(Row(c.r23), s0)), Add(s3, Mul(r21, s2)));
  // The products with the two newest outputs come last on the chain.
  y[0] = Add(Add(Mul(Row(c.r00), r.q), Mul(Row(c.r10), r.p)), s0);
  y[1] = Add(Add(Mul(Row(c.r01), r.q), Mul(Row(c.r11), r.p)), f1);
  y[2] = Add(Add(Mul(Row(c.r02), r.q), Mul(Row(c.r12), r.p)), f2);
  y[3] = Add(Add(Mul(Row(c.r03), r.q), Mul(Row(c.r13), r.p)), f3);
  r.p = y[2];
  r.q = y[3];
}

}  // namespace

NUV_PATH_END

#endif
