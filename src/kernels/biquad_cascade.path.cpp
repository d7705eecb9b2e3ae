// SPDX-License-Identifier: BSD-3-Clause
// The biquad block method over a whole cascade, with the work of several
// consecutive sections interleaved: in one pass over the block, section i of
// a wave runs one or more groups of four outputs behind section i-1 and
// reads the outputs that section i-1 stored in an earlier round. Each section's
// feed-forward values are formed inside its recursive loop instead of in a
// pass of their own through the work buffer. On 64-bit x86 the sections of
// a wave run one per lane: four in four-lane vectors on the AVX paths, two
// in two-lane vectors elsewhere (and for a wave of two on the AVX paths).
// Other waves on the AVX paths have two sections share one four-lane
// vector, each in its own 128-bit half, so that every instruction does the
// work of both.
//
// Every output and every delay value is computed by the same operations in
// the same order as in the section-after-section schedule (the feed-forward
// pass, the recursive pass and the driver's steps around them); only the
// order in which independent values are computed differs. In particular the
// feed-forward value s[k] takes the order of the groups of eight,
// (b2*x[k]) + ((b1*x[k+1]) + (b0*x[k+2])), exactly where the feed-forward
// pass would, that is for k < 8*floor(count/8) when the section's input
// starts on a 16-byte boundary, and ((b2*x[k]) + (b1*x[k+1])) + (b0*x[k+2])
// everywhere else; and the four outputs of a step are the look-ahead sums of
// the recursive pass term for term (an addition's two operands may swap:
// IEEE addition is commutative).
//
// The arithmetic of a group of four outputs is written once for each of the
// two forms it takes: packed (PackedGroup: a section's outputs two by two in
// the lanes of a two-lane vector, or two sections in the 128-bit halves of a
// four-lane vector) and one section per lane (LookAheadStep, for two-lane and
// four-lane vectors); FeedForward is the feed-forward sum of both. The
// schedules below only move data (ring fetches, lane shifts, stores).
//
// The schedule of a wave of K sections in the rounds where all of them run
// (the ramp-up and ramp-down rounds go section by section, Group, except in
// the four-lane schedule, which runs them in its lanes too):
//
//   target            paths   K = 4 (kWave)     K = 3               K = 2               K = 1
//   64-bit x86        AVX     four lanes        halves + one Group  two lanes           Group
//   64-bit x86        SSE     -                 -                   two lanes (kWave)   Group
//   32-bit x86        AVX     -                 -                   halves (kWave)      Group
//   32-bit x86        SSE     -                 -                   Group (kWave)       Group
//
// "four lanes": FourLaneWave, one section per lane of four-lane vectors;
// "two lanes": TwoLaneRounds, one section per lane of two-lane vectors;
// "halves": HalvesGroup, two sections in the halves of four-lane vectors.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "frame/path.h"
#include "frame/scalar.h"
#include "kernels/biquad_kernels.h"
#include "kernels/biquad_section_steps.h"
#include "kernels/simd_ops.h"
#include "state/record.h"

NUV_PATH_BEGIN

namespace {

using simd::Add;
using simd::Mul;
using simd::Select;

// Sections interleaved in one pass. One section's recursion is bound by its
// latency; a few side by side keep the arithmetic units busy. Four-lane
// vectors carry a wave of four on the AVX paths of 64-bit x86; elsewhere
// waves of two (32-bit x86 has eight vector registers).
#if defined(__x86_64__) && defined(__AVX__)
constexpr int kWave = 4;
#else
constexpr int kWave = 2;
#endif
// Two sections share one four-lane vector on the AVX paths.
constexpr bool kHalvesWaves = kAvxFamily;
// Groups of four outputs by which the second section of a pair trails the
// first: the pair's instructions carry both, so the path from the first
// section's stored outputs through the second one's feed-forward sums must
// span several rounds for the rounds to overlap.
constexpr int kHalvesLag = 3;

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

inline void Setup(Section& s, const double* in, NuvsIIRState_64f* state, int j, int count) {
  s.taps = StateRegion(state, state->taps) + 5 * j;
  s.numer = StateRegion(state, state->numerTable) + 6 * j;
  s.recur = StateRegion(state, state->recurTable) + 20 * j;
  s.dly = StateRegion(state, state->delayLine) + 2 * j;
  const double* nt = s.numer;
  const double* R = s.recur;
  s.c0 = _mm_load_pd(nt);
  s.c1 = _mm_load_pd(nt + 2);
  s.c2 = _mm_load_pd(nt + 4);
  s.r0a = _mm_load_pd(R);
  s.r0b = _mm_load_pd(R + 2);
  s.r1a = _mm_load_pd(R + 4);
  s.r1b = _mm_load_pd(R + 6);
  s.r2a = _mm_load_pd(R + 8);
  s.r2b = _mm_load_pd(R + 10);
  s.b0 = nt[0];
  s.b1 = nt[2];
  s.b2 = nt[4];
  s.U = R[0];
  s.G = R[4];
  s.in = in;
  s.groupsInEightOrder = Aligned16(in) ? count / 8 * 2 : 0;
}

// The first two outputs, stored to out[0], out[1] (both inputs read first).
inline void Start(const Section& s, Running& r, double* out) {
  const double x0 = LoadSample(s.in), x1 = LoadSample(s.in + 1);
  double y0, y1;
  BiQuadFirstOutputs(x0, x1, s.taps, s.dly, &y0, &y1);
  StoreSample(out, y0);
  StoreSample(out + 1, y1);
  r.carry = _mm_set_pd(x1, x0);
  r.pv = _mm_set1_pd(y0);
  r.qv = _mm_set1_pd(y1);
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
#if defined(__AVX__)
inline __m256d Between(__m256d a, __m256d b) { return _mm256_shuffle_pd(a, b, 5); }
inline __m256d DupLo(__m256d a) { return _mm256_unpacklo_pd(a, a); }
inline __m256d DupHi(__m256d a) { return _mm256_unpackhi_pd(a, a); }
inline __m256d Lane0From(__m256d a, __m256d b) { return _mm256_blend_pd(b, a, 5); }
#endif
// The low 128-bit half of e and the high half of o, or the other way round
// (four-lane vectors only).
template <bool kLowFromE, class V>
inline V HalfFrom(V e, V o);
#if defined(__AVX__)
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

// The look-ahead step of one group in the packed form: from the inputs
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

#if defined(__AVX__)
// Two sections in the two 128-bit halves of four-lane vectors: section a in
// the low half, section b (the one after it) in the high half. Every lane
// goes through exactly the operations of Group.
struct HalvesConsts {
  __m256d c0, c1, c2, r0a, r0b, r1a, r1b, r2a, r2b;
};
struct HalvesRunning {
  __m256d carry, pv, qv;
};

inline __m256d JoinHalves(__m128d lo, __m128d hi) { return _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1); }

inline void JoinConsts(HalvesConsts& p, const Section& a, const Section& b) {
  p.c0 = JoinHalves(a.c0, b.c0);
  p.c1 = JoinHalves(a.c1, b.c1);
  p.c2 = JoinHalves(a.c2, b.c2);
  p.r0a = JoinHalves(a.r0a, b.r0a);
  p.r0b = JoinHalves(a.r0b, b.r0b);
  p.r1a = JoinHalves(a.r1a, b.r1a);
  p.r1b = JoinHalves(a.r1b, b.r1b);
  p.r2a = JoinHalves(a.r2a, b.r2a);
  p.r2b = JoinHalves(a.r2b, b.r2b);
}
inline void JoinRunning(HalvesRunning& p, const Running& a, const Running& b) {
  p.carry = JoinHalves(a.carry, b.carry);
  p.pv = JoinHalves(a.pv, b.pv);
  p.qv = JoinHalves(a.qv, b.qv);
}
inline void SplitRunning(const HalvesRunning& p, Running& a, Running& b) {
  a.carry = _mm256_castpd256_pd128(p.carry);
  a.pv = _mm256_castpd256_pd128(p.pv);
  a.qv = _mm256_castpd256_pd128(p.qv);
  b.carry = _mm256_extractf128_pd(p.carry, 1);
  b.pv = _mm256_extractf128_pd(p.pv, 1);
  b.qv = _mm256_extractf128_pd(p.qv, 1);
}

// Group for sections a (at ka, input ina) and b (at kb, input inb) at once.
template <int kOrderLo, int kOrderHi>
inline void HalvesGroup(const HalvesConsts& p, HalvesRunning& r, const double* ina, const double* inb, double* out,
                        int ka, int kb) {
  const __m256d x01 = r.carry;
  const __m256d x23 = JoinHalves(_mm_loadu_pd(ina + ka + 2), _mm_loadu_pd(inb + kb + 2));
  const __m256d x45 = JoinHalves(_mm_loadu_pd(ina + ka + 4), _mm_loadu_pd(inb + kb + 4));
  r.carry = x45;
  __m256d yA, yB;
  PackedGroup<kOrderLo, kOrderHi>(p, x01, x23, x45, r.pv, r.qv, yA, yB);
  _mm_storeu_pd(out + ka + 2, _mm256_castpd256_pd128(yA));
  _mm_storeu_pd(out + ka + 4, _mm256_castpd256_pd128(yB));
  _mm_storeu_pd(out + kb + 2, _mm256_extractf128_pd(yA, 1));
  _mm_storeu_pd(out + kb + 4, _mm256_extractf128_pd(yB, 1));
}

inline void HalvesGroupAt(const HalvesConsts& p, HalvesRunning& r, const Section& a, const Section& b, double* out,
                          int ga, int gb) {
  const bool lo = ga < a.groupsInEightOrder, hi = gb < b.groupsInEightOrder;
  if (lo && hi)
    HalvesGroup<kEightOrder, kEightOrder>(p, r, a.in, b.in, out, 4 * ga, 4 * gb);
  else if (lo)
    HalvesGroup<kEightOrder, kPlainOrder>(p, r, a.in, b.in, out, 4 * ga, 4 * gb);
  else if (hi)
    HalvesGroup<kPlainOrder, kEightOrder>(p, r, a.in, b.in, out, 4 * ga, 4 * gb);
  else
    HalvesGroup<kPlainOrder, kPlainOrder>(p, r, a.in, b.in, out, 4 * ga, 4 * gb);
}
#endif

// The outputs after the last group, one at a time, then the rebuild of the
// section's delay line from its last two inputs and outputs.
inline void Finish(const Section& s, const Running& r, double* out, int groups, int count) {
  double a = _mm_cvtsd_f64(r.carry), b = _mm_cvtsd_f64(_mm_unpackhi_pd(r.carry, r.carry));
  double p = _mm_cvtsd_f64(r.pv), q = _mm_cvtsd_f64(r.qv);
  for (int m = 4 * groups; m < count; ++m) {
    const double c = LoadSample(s.in + m + 2);
    const double v = ((s.b2 * a) + (s.b1 * b)) + (s.b0 * c);
    const double y = (v + (s.G * p)) + (s.U * q);
    StoreSample(out + m + 2, y);
    a = b;
    b = c;
    p = q;
    q = y;
  }
  double d0, d1;
  BiQuadRebuildInput(a, b, s.numer, &d0, &d1);
  BiQuadRebuildOutput(p, q, s.recur, d0, d1, s.dly);
}

// Four consecutive sections side by side, one per lane: lane j holds section
// j of the wave and does, lane by lane, exactly the scalar operations of
// Group. Section j trails section j-1 by kFourLaneLag groups, so that its inputs
// are outputs that lane j-1 made kFourLaneLag rounds before; they come from a
// small ring of past outputs, moved up one lane, the lowest lane taking the
// wave's input. Only the last lane's outputs go to the output block. Three
// rounds of lag leave the ring's stores time to reach the cache before they
// are read (see FourLaneRing).
constexpr int kFourLaneLag = 3;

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
#if defined(__AVX__)
inline __m256d Row(const double* p) { return _mm256_load_pd(p); }
#endif

// One step of the lane schedules: every lane makes the four outputs of its
// group from the inputs r.xa = x[k], r.xb = x[k+1] and x2 ... x5 = x[k+2] ...
// x[k+5] and its two newest outputs r.p, r.q, the scalar operations of Group
// lane by lane. C holds the constants per lane (c0 .. c2, the look-ahead
// entries r00 .. r23); r.xa, r.xb, r.p, r.q move on to the next group.
template <int kOrder, class C, class Run, class V>
inline void LookAheadStep(const C& c, Run& r, V x2, V x3, V x4, V x5, V mask, V y[4]) {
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
  LookAheadStep<kOrder>(c, r, x2, x3, x4, x5, mask, y);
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

// The group of section i of a wave in round t is t - Offset<K>(i): every
// section trails the one before it by at least one group.
template <int K>
constexpr int Offset(int i) {
  if (UsesFourLanes<K>()) return i * kFourLaneLag;
  if (UsesTwoLanes<K>()) return i * kTwoLaneLag;
  return kHalvesWaves ? (i / 2) * (kHalvesLag + 1) + (i % 2) * kHalvesLag : i;
}

// Sections first ... first+K-1 over one block. Section i of the wave runs
// group t - Offset<K>(i) in round t; it reads the outputs that section i-1
// stored in an earlier round, and overwrites them only after section i-1
// has read them as its inputs (it carries its two oldest inputs in
// registers). The rounds in which some sections have
// not begun or have ended go section by section; the others, where every
// section takes part, go in pairs on the AVX paths.
template <int K>
void Wave(const double* in, double* out, int n, NuvsIIRState_64f* state, int first) {
  const int count = n - 2;
  const int groups = count / 4;
  Section sec[K];
  Running run[K];
#pragma GCC unroll 8
  for (int i = 0; i < K; ++i) {
    Setup(sec[i], i == 0 ? in : out, state, first + i, count);
    Start(sec[i], run[i], out);
  }
#if defined(__x86_64__) && defined(__AVX__)
  if constexpr (UsesFourLanes<K>()) {
    FourLaneWave(sec, run, out, groups);
#pragma GCC unroll 8
    for (int i = 0; i < K; ++i) Finish(sec[i], run[i], out, groups, count);
    return;
  }
#endif
  constexpr int ramp = Offset<K>(K - 1);
  const int rounds = groups + ramp;
  int t = 0;
  for (; t < rounds && (t < ramp || t >= groups); ++t)
#pragma GCC unroll 8
    for (int i = 0; i < K; ++i) {
      const int g = t - Offset<K>(i);
      if (g >= 0 && g < groups) GroupAt(sec[i], run[i], out, g);
    }

  if constexpr (UsesTwoLanes<K>()) {
    if (t < groups) {
      TwoLaneRounds(sec, run, out, t, groups);
      t = groups;
    }
  }
#if defined(__AVX__)
  if constexpr (kHalvesWaves && K >= 2 && !UsesFourLanes<K>() && !UsesTwoLanes<K>()) {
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
          HalvesGroupAt(halves[i], halvesRun[i], sec[2 * i], sec[2 * i + 1], out, t - Offset<K>(2 * i),
                        t - Offset<K>(2 * i + 1));
        if constexpr (K % 2 == 1) GroupAt(sec[K - 1], run[K - 1], out, t - Offset<K>(K - 1));
      }
#pragma GCC unroll 8
      for (int i = 0; i < P; ++i) SplitRunning(halvesRun[i], run[2 * i], run[2 * i + 1]);
    }
  }
#endif
  for (; t < groups; ++t)
#pragma GCC unroll 8
    for (int i = 0; i < K; ++i) GroupAt(sec[i], run[i], out, t - Offset<K>(i));
  for (; t < rounds; ++t)
#pragma GCC unroll 8
    for (int i = 0; i < K; ++i) {
      const int g = t - Offset<K>(i);
      if (g >= 0 && g < groups) GroupAt(sec[i], run[i], out, g);
    }
#pragma GCC unroll 8
  for (int i = 0; i < K; ++i) Finish(sec[i], run[i], out, groups, count);
}

}  // namespace

void BiQuadBlockCascade(const double* src, double* dst, int n, NuvsIIRState_64f* state) {
  BiQuadBlockSections(src, dst, n, state, 0, state->numSections);
}

void BiQuadBlockSections(const double* src, double* dst, int n, NuvsIIRState_64f* state, int first, int last) {
  int j = first;
  for (; last - j >= kWave; j += kWave) Wave<kWave>(j == first ? src : dst, dst, n, state, j);
  switch (last - j) {
    case 3:
      if constexpr (kWave > 3) Wave<3>(j == first ? src : dst, dst, n, state, j);
      break;
    case 2:
      if constexpr (kWave > 2) Wave<2>(j == first ? src : dst, dst, n, state, j);
      break;
    case 1:
      Wave<1>(j == first ? src : dst, dst, n, state, j);
      break;
    default:
      break;
  }
}

NUV_PATH_END
