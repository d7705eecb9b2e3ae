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
#include <immintrin.h>

#include <cstdint>

#include "frame/path.h"
#include "frame/paths.h"
#include "kernels/biquad_kernels.h"
#include "kernels/biquad_section_steps.h"
#include "kernels/scalar.h"
#include "state/record.h"

NUV_PATH_BEGIN

namespace {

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
constexpr bool kPairs = kAvxFamily;
// Groups of four outputs by which the second section of a pair trails the
// first: the pair's instructions carry both, so the path from the first
// section's stored outputs through the second one's feed-forward sums must
// span several rounds for the rounds to overlap.
constexpr int kPairLag = 3;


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
  __m128d c0, c1, c2;  // (b0, b0), (b1, b1), (b2, b2)
  __m128d r0a, r0b, r1a, r1b, r2a, r2b;  // the look-ahead rows 0 to 2 as lane pairs
  double b0, b1, b2, U, G;
  const double* taps;
  const double* numer;
  const double* recur;
  double* dly;
  const double* in;  // the section's input block
  int eightGroups;  // groups of four whose feed-forward sums take the order of the groups of eight
};

// The running values of one section, apart from its constants so that they
// can live in registers.
struct Running {
  __m128d carry;  // the section's inputs x[k], x[k+1] before the next group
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
  s.eightGroups = Aligned16(in) ? count / 8 * 2 : 0;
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

// Outputs k+2 ... k+5 of one section from its inputs k ... k+5; inputs k and
// k+1 are carried in registers (in place they have been overwritten).
template <bool kEightOrder>
inline void Group(const Section& s, Running& r, double* out, int k) {
  const __m128d x01 = r.carry;
  const __m128d x23 = _mm_loadu_pd(s.in + k + 2), x45 = _mm_loadu_pd(s.in + k + 4);
  r.carry = x45;
  const __m128d x12 = _mm_shuffle_pd(x01, x23, 1), x34 = _mm_shuffle_pd(x23, x45, 1);
  __m128d s01, s23;
  if constexpr (kEightOrder) {
    s01 = _mm_add_pd(_mm_mul_pd(s.c2, x01), _mm_add_pd(_mm_mul_pd(s.c1, x12), _mm_mul_pd(s.c0, x23)));
    s23 = _mm_add_pd(_mm_mul_pd(s.c2, x23), _mm_add_pd(_mm_mul_pd(s.c1, x34), _mm_mul_pd(s.c0, x45)));
  } else {
    s01 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(s.c2, x01), _mm_mul_pd(s.c1, x12)), _mm_mul_pd(s.c0, x23));
    s23 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(s.c2, x23), _mm_mul_pd(s.c1, x34)), _mm_mul_pd(s.c0, x45));
  }
  const __m128d s0 = _mm_unpacklo_pd(s01, s01), s1 = _mm_unpackhi_pd(s01, s01);
  const __m128d s2 = _mm_unpacklo_pd(s23, s23);
  const __m128d t0 = _mm_mul_pd(s.r2a, s0);  // (s0, R21*s0): R20 = 1
  const __m128d t2 = _mm_mul_pd(s.r2a, s2);
  const __m128d ffA = Lane0From(t0, _mm_add_pd(s01, t0));  // s0, s1 + R21*s0
  const __m128d ffB = _mm_add_pd(_mm_add_pd(_mm_mul_pd(s.r0a, s1), _mm_mul_pd(s.r2b, s0)),
                                 Lane0From(t2, _mm_add_pd(s23, t2)));  // + (s2, s3 + R21*s2)
  // The products with the two newest outputs come last on the chain.
  const __m128d yA = _mm_add_pd(_mm_add_pd(_mm_mul_pd(s.r0a, r.qv), _mm_mul_pd(s.r1a, r.pv)), ffA);
  const __m128d yB = _mm_add_pd(_mm_add_pd(_mm_mul_pd(s.r0b, r.qv), _mm_mul_pd(s.r1b, r.pv)), ffB);
  r.pv = _mm_unpacklo_pd(yB, yB);
  r.qv = _mm_unpackhi_pd(yB, yB);
  _mm_storeu_pd(out + k + 2, yA);
  _mm_storeu_pd(out + k + 4, yB);
}

inline void GroupAt(const Section& s, Running& r, double* out, int g) {
  if (g < s.eightGroups)
    Group<true>(s, r, out, 4 * g);
  else
    Group<false>(s, r, out, 4 * g);
}

#if defined(__AVX__)
// Two sections in the two 128-bit halves of four-lane vectors: section a in
// the low half, section b (the one after it) in the high half. Every lane
// goes through exactly the operations of Group.
struct Pair {
  __m256d c0, c1, c2, r0a, r0b, r1a, r1b, r2a, r2b;
};
struct PairRunning {
  __m256d carry, pv, qv;
};

inline __m256d Halves(__m128d lo, __m128d hi) { return _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1); }

inline void MakePair(Pair& p, const Section& a, const Section& b) {
  p.c0 = Halves(a.c0, b.c0);
  p.c1 = Halves(a.c1, b.c1);
  p.c2 = Halves(a.c2, b.c2);
  p.r0a = Halves(a.r0a, b.r0a);
  p.r0b = Halves(a.r0b, b.r0b);
  p.r1a = Halves(a.r1a, b.r1a);
  p.r1b = Halves(a.r1b, b.r1b);
  p.r2a = Halves(a.r2a, b.r2a);
  p.r2b = Halves(a.r2b, b.r2b);
}
inline void Join(PairRunning& p, const Running& a, const Running& b) {
  p.carry = Halves(a.carry, b.carry);
  p.pv = Halves(a.pv, b.pv);
  p.qv = Halves(a.qv, b.qv);
}
inline void Split(const PairRunning& p, Running& a, Running& b) {
  a.carry = _mm256_castpd256_pd128(p.carry);
  a.pv = _mm256_castpd256_pd128(p.pv);
  a.qv = _mm256_castpd256_pd128(p.qv);
  b.carry = _mm256_extractf128_pd(p.carry, 1);
  b.pv = _mm256_extractf128_pd(p.pv, 1);
  b.qv = _mm256_extractf128_pd(p.qv, 1);
}

// ((c2*x0) + (c1*x1)) + (c0*x2) or, in the order of the groups of eight,
// (c2*x0) + ((c1*x1) + (c0*x2)), chosen per half.
template <bool kEightLo, bool kEightHi>
inline __m256d PairNumer(const Pair& p, __m256d x0, __m256d x1, __m256d x2) {
  const __m256d m2 = _mm256_mul_pd(p.c2, x0), m1 = _mm256_mul_pd(p.c1, x1), m0 = _mm256_mul_pd(p.c0, x2);
  if constexpr (kEightLo && kEightHi) {
    return _mm256_add_pd(m2, _mm256_add_pd(m1, m0));
  } else if constexpr (!kEightLo && !kEightHi) {
    return _mm256_add_pd(_mm256_add_pd(m2, m1), m0);
  } else {
    const __m256d e = _mm256_add_pd(m2, _mm256_add_pd(m1, m0));
    const __m256d o = _mm256_add_pd(_mm256_add_pd(m2, m1), m0);
    return kEightLo ? _mm256_blend_pd(o, e, 3) : _mm256_blend_pd(o, e, 12);
  }
}

// Group for sections a (at ka, input ina) and b (at kb, input inb) at once.
template <bool kEightLo, bool kEightHi>
inline void PairGroup(const Pair& p, PairRunning& r, const double* ina, const double* inb, double* out, int ka,
                      int kb) {
  const __m256d x01 = r.carry;
  const __m256d x23 = Halves(_mm_loadu_pd(ina + ka + 2), _mm_loadu_pd(inb + kb + 2));
  const __m256d x45 = Halves(_mm_loadu_pd(ina + ka + 4), _mm_loadu_pd(inb + kb + 4));
  r.carry = x45;
  const __m256d x12 = _mm256_shuffle_pd(x01, x23, 5), x34 = _mm256_shuffle_pd(x23, x45, 5);
  const __m256d s01 = PairNumer<kEightLo, kEightHi>(p, x01, x12, x23);
  const __m256d s23 = PairNumer<kEightLo, kEightHi>(p, x23, x34, x45);
  const __m256d s0 = _mm256_unpacklo_pd(s01, s01), s1 = _mm256_unpackhi_pd(s01, s01);
  const __m256d s2 = _mm256_unpacklo_pd(s23, s23);
  const __m256d t0 = _mm256_mul_pd(p.r2a, s0);
  const __m256d t2 = _mm256_mul_pd(p.r2a, s2);
  const __m256d ffA = _mm256_blend_pd(_mm256_add_pd(s01, t0), t0, 5);
  const __m256d ffB = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(p.r0a, s1), _mm256_mul_pd(p.r2b, s0)),
                                    _mm256_blend_pd(_mm256_add_pd(s23, t2), t2, 5));
  const __m256d yA = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(p.r0a, r.qv), _mm256_mul_pd(p.r1a, r.pv)), ffA);
  const __m256d yB = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(p.r0b, r.qv), _mm256_mul_pd(p.r1b, r.pv)), ffB);
  r.pv = _mm256_unpacklo_pd(yB, yB);
  r.qv = _mm256_unpackhi_pd(yB, yB);
  _mm_storeu_pd(out + ka + 2, _mm256_castpd256_pd128(yA));
  _mm_storeu_pd(out + ka + 4, _mm256_castpd256_pd128(yB));
  _mm_storeu_pd(out + kb + 2, _mm256_extractf128_pd(yA, 1));
  _mm_storeu_pd(out + kb + 4, _mm256_extractf128_pd(yB, 1));
}

inline void PairGroupAt(const Pair& p, PairRunning& r, const Section& a, const Section& b, double* out, int ga,
                        int gb) {
  const bool lo = ga < a.eightGroups, hi = gb < b.eightGroups;
  if (lo && hi)
    PairGroup<true, true>(p, r, a.in, b.in, out, 4 * ga, 4 * gb);
  else if (lo)
    PairGroup<true, false>(p, r, a.in, b.in, out, 4 * ga, 4 * gb);
  else if (hi)
    PairGroup<false, true>(p, r, a.in, b.in, out, 4 * ga, 4 * gb);
  else
    PairGroup<false, false>(p, r, a.in, b.in, out, 4 * ga, 4 * gb);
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
// Group. Section j trails section j-1 by kLaneLag groups, so that its inputs
// are outputs that lane j-1 made kLaneLag rounds before; they come from a
// small ring of past outputs, moved up one lane, the lowest lane taking the
// wave's input. Only the last lane's outputs go to the output block while
// the lanes run; at the end the outputs that the trailing sections have yet
// to read are written out.
constexpr int kLaneLag = 2;
#if defined(__x86_64__) && defined(__AVX__)
using LaneVec = __m256d;
constexpr int kVecs = 1;
static inline LaneVec VMul(LaneVec a, LaneVec b) { return _mm256_mul_pd(a, b); }
static inline LaneVec VAdd(LaneVec a, LaneVec b) { return _mm256_add_pd(a, b); }
static inline LaneVec VAnd(LaneVec a, LaneVec b) { return _mm256_and_pd(a, b); }
static inline LaneVec VAndNot(LaneVec a, LaneVec b) { return _mm256_andnot_pd(a, b); }
static inline LaneVec VOr(LaneVec a, LaneVec b) { return _mm256_or_pd(a, b); }
static inline LaneVec VLoad(const double* p) { return _mm256_load_pd(p); }
static inline void VStore(double* p, LaneVec v) { _mm256_store_pd(p, v); }
constexpr int kVecLanes = 4 / kVecs;

// One value per lane (section) of the wave.
struct Quad {
  LaneVec v[kVecs];
};
static inline Quad QMul(const Quad& a, const Quad& b) {
  Quad r;
  for (int i = 0; i < kVecs; ++i) r.v[i] = VMul(a.v[i], b.v[i]);
  return r;
}
static inline Quad QAdd(const Quad& a, const Quad& b) {
  Quad r;
  for (int i = 0; i < kVecs; ++i) r.v[i] = VAdd(a.v[i], b.v[i]);
  return r;
}
// Lanes of e where the mask is all ones, of o elsewhere (bit for bit).
static inline Quad QSelect(const Quad& mask, const Quad& e, const Quad& o) {
  Quad r;
  for (int i = 0; i < kVecs; ++i) r.v[i] = VOr(VAnd(mask.v[i], e.v[i]), VAndNot(mask.v[i], o.v[i]));
  return r;
}
static inline Quad QLoad(const double* p) {
  Quad r;
  for (int i = 0; i < kVecs; ++i) r.v[i] = VLoad(p + kVecLanes * i);
  return r;
}
static inline void QStore(double* p, const Quad& q) {
  for (int i = 0; i < kVecs; ++i) VStore(p + kVecLanes * i, q.v[i]);
}

// (x, y[0], y[1], y[2]): the lanes of y moved up by one, x entering lane 0.
static inline Quad ShiftIn(const double* x, const Quad& y) {
  Quad r;
  const __m256d t = _mm256_permute2f128_pd(_mm256_castpd128_pd256(_mm_set_sd(LoadSample(x))), y.v[0], 0x20);
  r.v[0] = _mm256_shuffle_pd(t, y.v[0], 4);
  return r;
}

// Lane 3 of a and of b, stored to p[0], p[1].
static inline void StoreLastLanes(double* p, const Quad& a, const Quad& b) {
  _mm_storeu_pd(p, _mm256_extractf128_pd(_mm256_unpackhi_pd(a.v[0], b.v[0]), 1));
}

struct alignas(32) LaneConsts {
  double c0[4], c1[4], c2[4];
  double r00[4], r01[4], r02[4], r03[4], r10[4], r11[4], r12[4], r13[4], r21[4], r22[4], r23[4];
};

// Feed-forward value of each lane from its inputs x0 = x[k], x1, x2; kMode 0:
// ((c2*x0) + (c1*x1)) + (c0*x2) in every lane, 1: (c2*x0) + ((c1*x1) + (c0*x2))
// in every lane (the order of the groups of eight), 2: per lane as the mask.
template <int kMode>
static inline Quad LaneNumer(const LaneConsts& c, const Quad& mask, const Quad& x0, const Quad& x1,
                             const Quad& x2) {
  const Quad m2 = QMul(QLoad(c.c2), x0), m1 = QMul(QLoad(c.c1), x1), m0 = QMul(QLoad(c.c0), x2);
  if constexpr (kMode == 0) {
    return QAdd(QAdd(m2, m1), m0);
  } else if constexpr (kMode == 1) {
    return QAdd(m2, QAdd(m1, m0));
  } else {
    return QSelect(mask, QAdd(m2, QAdd(m1, m0)), QAdd(QAdd(m2, m1), m0));
  }
}

struct LaneRun {
  Quad xa, xb, p, q;  // inputs x[k], x[k+1] before the next group; the two newest outputs
};

// One round: lane j makes the four outputs of its group t - j*kLaneLag.
template <int kMode>
static inline void LaneRound(const LaneConsts& c, LaneRun& r, double (*ring)[4][4], const double* in0,
                             double* out, int t, const Quad& mask) {
  const double(*past)[4] = ring[(t - kLaneLag) & 3];
  const double* x = in0 + 4 * t + 2;
  const Quad x2 = ShiftIn(x, QLoad(past[0])), x3 = ShiftIn(x + 1, QLoad(past[1]));
  const Quad x4 = ShiftIn(x + 2, QLoad(past[2])), x5 = ShiftIn(x + 3, QLoad(past[3]));
  const Quad s0 = LaneNumer<kMode>(c, mask, r.xa, r.xb, x2);
  const Quad s1 = LaneNumer<kMode>(c, mask, r.xb, x2, x3);
  const Quad s2 = LaneNumer<kMode>(c, mask, x2, x3, x4);
  const Quad s3 = LaneNumer<kMode>(c, mask, x3, x4, x5);
  r.xa = x4;
  r.xb = x5;
  const Quad r21 = QLoad(c.r21);
  const Quad f1 = QAdd(s1, QMul(r21, s0));
  const Quad f2 = QAdd(QAdd(QMul(QLoad(c.r00), s1), QMul(QLoad(c.r22), s0)), s2);
  const Quad f3 = QAdd(QAdd(QMul(QLoad(c.r01), s1), QMul(QLoad(c.r23), s0)), QAdd(s3, QMul(r21, s2)));
  // The products with the two newest outputs come last on the chain.
  const Quad y0 = QAdd(QAdd(QMul(QLoad(c.r00), r.q), QMul(QLoad(c.r10), r.p)), s0);
  const Quad y1 = QAdd(QAdd(QMul(QLoad(c.r01), r.q), QMul(QLoad(c.r11), r.p)), f1);
  const Quad y2 = QAdd(QAdd(QMul(QLoad(c.r02), r.q), QMul(QLoad(c.r12), r.p)), f2);
  const Quad y3 = QAdd(QAdd(QMul(QLoad(c.r03), r.q), QMul(QLoad(c.r13), r.p)), f3);
  r.p = y2;
  r.q = y3;
  double(*now)[4] = ring[t & 3];
  QStore(now[0], y0);
  QStore(now[1], y1);
  QStore(now[2], y2);
  QStore(now[3], y3);
  double* o = out + 4 * (t - 3 * kLaneLag) + 2;
  StoreLastLanes(o, y0, y1);
  StoreLastLanes(o + 2, y2, y3);
}

// Rounds t0 ... t1-1 of a wave of four sections in lanes; every section
// takes part in each of them (t0 >= 3*kLaneLag, t1 <= groups). run holds the
// sections' running values before and after.
static void LaneRounds(const Section* sec, Running* run, double* out, int t0, int t1) {
  LaneConsts c;
  alignas(32) double xa[4], xb[4], p[4], q[4];
  for (int j = 0; j < 4; ++j) {
    const double* nt = sec[j].numer;
    const double* R = sec[j].recur;
    c.c0[j] = nt[0];
    c.c1[j] = nt[2];
    c.c2[j] = nt[4];
    c.r00[j] = R[0];
    c.r01[j] = R[1];
    c.r02[j] = R[2];
    c.r03[j] = R[3];
    c.r10[j] = R[4];
    c.r11[j] = R[5];
    c.r12[j] = R[6];
    c.r13[j] = R[7];
    c.r21[j] = R[9];
    c.r22[j] = R[10];
    c.r23[j] = R[11];
    _mm_storel_pd(xa + j, run[j].carry);
    _mm_storeh_pd(xb + j, run[j].carry);
    _mm_storel_pd(p + j, run[j].pv);
    _mm_storel_pd(q + j, run[j].qv);
  }
  LaneRun r;
  r.xa = QLoad(xa);
  r.xb = QLoad(xb);
  r.p = QLoad(p);
  r.q = QLoad(q);
  // The outputs of the last kLaneLag rounds, which the sections before the
  // last made in section-by-section rounds and stored to the output block.
  alignas(32) double ring[4][4][4];
  for (int t = t0 - kLaneLag; t < t0; ++t)
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 3; ++j) ring[t & 3][i][j] = LoadSample(out + 4 * (t - j * kLaneLag) + 2 + i);
      ring[t & 3][i][3] = 0.0;
    }
  const double* in0 = sec[0].in;
  Quad none, mask;
  for (int i = 0; i < kVecs; ++i) none.v[i] = VLoad(xa);  // not read
  int t = t0;
  // Lane j keeps the order of the groups of eight while its group is below
  // its section's limit; the limits are met last by lane 0.
  int allEight = t1;
  for (int j = 0; j < 4; ++j) {
    const int end = sec[j].eightGroups + j * kLaneLag;
    if (end < allEight) allEight = end;
  }
  int anyEight = t0;
  for (int j = 0; j < 4; ++j) {
    const int end = sec[j].eightGroups + j * kLaneLag;
    if (end > anyEight) anyEight = end;
  }
  if (anyEight > t1) anyEight = t1;
  for (; t < allEight; ++t) LaneRound<1>(c, r, ring, in0, out, t, none);
  for (; t < anyEight; ++t) {
    alignas(32) std::uint64_t bits[4];
    for (int j = 0; j < 4; ++j) bits[j] = t - j * kLaneLag < sec[j].eightGroups ? ~std::uint64_t{0} : 0;
    mask = QLoad(reinterpret_cast<const double*>(bits));
    LaneRound<2>(c, r, ring, in0, out, t, mask);
  }
  for (; t < t1; ++t) LaneRound<0>(c, r, ring, in0, out, t, none);

  QStore(xa, r.xa);
  QStore(xb, r.xb);
  QStore(p, r.p);
  QStore(q, r.q);
  for (int j = 0; j < 4; ++j) {
    run[j].carry = _mm_set_pd(xb[j], xa[j]);
    run[j].pv = _mm_set1_pd(p[j]);
    run[j].qv = _mm_set1_pd(q[j]);
  }
  // The outputs that each section after the first has yet to read.
  for (int u = t1 - kLaneLag; u < t1; ++u)
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 3; ++j) StoreSample(out + 4 * (u - j * kLaneLag) + 2 + i, ring[u & 3][i][j]);
}
#endif

// Two consecutive sections side by side in the two lanes of two-lane
// vectors: lane 0 holds section a, lane 1 section b, each doing, lane by
// lane, exactly the scalar operations of Group. Section b trails a by
// kDuoLag groups. The inputs of a round come as lane pairs from a small ring
// of sample pairs (a's input, a's output kDuoLag groups before), so that no
// lane shuffle is needed on the way in: lane 0 stores a's outputs, and a's
// inputs are copied, into the pairs of the round kDuoLag ahead. Only b's
// outputs go to the output block while the lanes run; at the end a's
// outputs that b has yet to read are written out.
constexpr int kDuoLag = 4;
constexpr int kDuoRing = 8;  // rounds in the ring; more than kDuoLag
static_assert(kDuoRing > kDuoLag && (kDuoRing & (kDuoRing - 1)) == 0, "ring of a power of two rounds");

struct DuoConsts {
  __m128d c0, c1, c2, r00, r01, r02, r03, r10, r11, r12, r13, r21, r22, r23;
};

struct DuoRun {
  __m128d xa, xb, p, q;
};

// Four sample pairs per round: ring[t % kDuoRing][i] holds (a's input,
// b's input) for the round's i-th new sample.
using DuoRing = double[kDuoRing][4][2];

static inline __m128d Both(double a, double b) { return _mm_set_pd(b, a); }

// Lanes of e where the mask is all ones, of o elsewhere (bit for bit).
static inline __m128d DuoSelect(__m128d mask, __m128d e, __m128d o) {
#if defined(__SSE4_1__)
  return _mm_blendv_pd(o, e, mask);
#else
  return _mm_or_pd(_mm_and_pd(mask, e), _mm_andnot_pd(mask, o));
#endif
}

// kMode as in the four-lane rounds: 0 the plain order in both lanes, 1 the
// order of the groups of eight in both, 2 per lane as the mask.
template <int kMode>
static inline __m128d DuoNumer(const DuoConsts& c, __m128d mask, __m128d x0, __m128d x1, __m128d x2) {
  const __m128d m2 = _mm_mul_pd(c.c2, x0), m1 = _mm_mul_pd(c.c1, x1), m0 = _mm_mul_pd(c.c0, x2);
  if constexpr (kMode == 0) {
    return _mm_add_pd(_mm_add_pd(m2, m1), m0);
  } else if constexpr (kMode == 1) {
    return _mm_add_pd(m2, _mm_add_pd(m1, m0));
  } else {
    return DuoSelect(mask, _mm_add_pd(m2, _mm_add_pd(m1, m0)), _mm_add_pd(_mm_add_pd(m2, m1), m0));
  }
}

// One round: section a makes the outputs of its group t, section b those of
// its group t - kDuoLag. now and ahead are the ring's pairs of rounds t and
// t + kDuoLag; xa points to a's inputs of group t + kDuoLag, which go into
// the ring with kFetch; ob to b's outputs.
template <int kMode, bool kFetch>
static inline void DuoRound(const DuoConsts& c, DuoRun& r, const double (*now)[2], double (*ahead)[2],
                            const double* xa, double* ob, __m128d mask) {
  if constexpr (kFetch)
    for (int i = 0; i < 4; ++i) ahead[i][0] = LoadSample(xa + i);
  const __m128d x2 = _mm_load_pd(now[0]), x3 = _mm_load_pd(now[1]);
  const __m128d x4 = _mm_load_pd(now[2]), x5 = _mm_load_pd(now[3]);
  const __m128d s0 = DuoNumer<kMode>(c, mask, r.xa, r.xb, x2);
  const __m128d s1 = DuoNumer<kMode>(c, mask, r.xb, x2, x3);
  const __m128d s2 = DuoNumer<kMode>(c, mask, x2, x3, x4);
  const __m128d s3 = DuoNumer<kMode>(c, mask, x3, x4, x5);
  r.xa = x4;
  r.xb = x5;
  const __m128d f1 = _mm_add_pd(s1, _mm_mul_pd(c.r21, s0));
  const __m128d f2 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(c.r00, s1), _mm_mul_pd(c.r22, s0)), s2);
  const __m128d f3 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(c.r01, s1), _mm_mul_pd(c.r23, s0)),
                                _mm_add_pd(s3, _mm_mul_pd(c.r21, s2)));
  // The products with the two newest outputs come last on the chain.
  const __m128d y0 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(c.r00, r.q), _mm_mul_pd(c.r10, r.p)), s0);
  const __m128d y1 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(c.r01, r.q), _mm_mul_pd(c.r11, r.p)), f1);
  const __m128d y2 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(c.r02, r.q), _mm_mul_pd(c.r12, r.p)), f2);
  const __m128d y3 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(c.r03, r.q), _mm_mul_pd(c.r13, r.p)), f3);
  r.p = y2;
  r.q = y3;
  _mm_storel_pd(&ahead[0][1], y0);
  _mm_storel_pd(&ahead[1][1], y1);
  _mm_storel_pd(&ahead[2][1], y2);
  _mm_storel_pd(&ahead[3][1], y3);
  // The output block may lie at any byte address.
  _mm_storeu_pd(ob, _mm_unpackhi_pd(y0, y1));
  _mm_storeu_pd(ob + 2, _mm_unpackhi_pd(y2, y3));
}

// Rounds t0 ... t1-1 of one feed-forward order; a's inputs are fetched for
// the rounds before fetchEnd.
template <int kMode>
static void DuoSpan(const DuoConsts& c, DuoRun& r, DuoRing& ring, const double* ina, double* out, int t0,
                    int t1, int fetchEnd, __m128d mask) {
  // Byte offsets of the ring's rounds t and t + kDuoLag.
  constexpr unsigned kRound = sizeof ring[0], kWrap = sizeof ring - 1;
  unsigned now = (t0 & (kDuoRing - 1)) * kRound, ahead = ((t0 + kDuoLag) & (kDuoRing - 1)) * kRound;
  char* base = reinterpret_cast<char*>(ring);
  const double* xa = ina + 4 * (t0 + kDuoLag) + 2;
  double* ob = out + 4 * (t0 - kDuoLag) + 2;
  const int mid = t1 < fetchEnd ? t1 : fetchEnd;
  int t = t0;
  for (; t < mid; ++t) {
    DuoRound<kMode, true>(c, r, reinterpret_cast<const double(*)[2]>(base + now),
                          reinterpret_cast<double(*)[2]>(base + ahead), xa, ob, mask);
    now = (now + kRound) & kWrap;
    ahead = (ahead + kRound) & kWrap;
    xa += 4;
    ob += 4;
  }
  for (; t < t1; ++t) {
    DuoRound<kMode, false>(c, r, reinterpret_cast<const double(*)[2]>(base + now),
                           reinterpret_cast<double(*)[2]>(base + ahead), xa, ob, mask);
    now = (now + kRound) & kWrap;
    ahead = (ahead + kRound) & kWrap;
    ob += 4;
  }
}

// Rounds t0 ... t1-1 of a wave of two sections in lanes (t0 >= kDuoLag,
// t1 <= groups): section a at group t, b at group t - kDuoLag in round t.
// run holds the sections' running values before and after.
static void DuoRounds(const Section* sec, Running* run, double* out, int t0, int t1) {
  const Section& a = sec[0];
  const Section& b = sec[1];
  DuoConsts c;
  c.c0 = Both(a.b0, b.b0);
  c.c1 = Both(a.b1, b.b1);
  c.c2 = Both(a.b2, b.b2);
  c.r00 = Both(a.recur[0], b.recur[0]);
  c.r01 = Both(a.recur[1], b.recur[1]);
  c.r02 = Both(a.recur[2], b.recur[2]);
  c.r03 = Both(a.recur[3], b.recur[3]);
  c.r10 = Both(a.recur[4], b.recur[4]);
  c.r11 = Both(a.recur[5], b.recur[5]);
  c.r12 = Both(a.recur[6], b.recur[6]);
  c.r13 = Both(a.recur[7], b.recur[7]);
  c.r21 = Both(a.recur[9], b.recur[9]);
  c.r22 = Both(a.recur[10], b.recur[10]);
  c.r23 = Both(a.recur[11], b.recur[11]);
  DuoRun r;
  r.xa = _mm_unpacklo_pd(run[0].carry, run[1].carry);
  r.xb = _mm_unpackhi_pd(run[0].carry, run[1].carry);
  r.p = _mm_unpacklo_pd(run[0].pv, run[1].pv);
  r.q = _mm_unpacklo_pd(run[0].qv, run[1].qv);
  const double* ina = a.in;
  // The pairs of the first kDuoLag rounds: a's inputs, and a's outputs of
  // the groups before, which it made in section-by-section rounds.
  alignas(16) DuoRing ring;
  for (int t = t0; t < t0 + kDuoLag && t < t1; ++t)
    for (int i = 0; i < 4; ++i) {
      ring[t & (kDuoRing - 1)][i][0] = LoadSample(ina + 4 * t + 2 + i);
      ring[t & (kDuoRing - 1)][i][1] = LoadSample(out + 4 * (t - kDuoLag) + 2 + i);
    }
  // a's inputs exist up to its last group: fetch only for rounds before
  // t1 - kDuoLag.
  const int fetchEnd = t1 - kDuoLag;
  // Each lane keeps the order of the groups of eight while its group is
  // below its section's limit.
  const int endA = a.eightGroups, endB = b.eightGroups + kDuoLag;
  int allEight = endA < endB ? endA : endB, anyEight = endA < endB ? endB : endA;
  if (allEight > t1) allEight = t1;
  if (anyEight > t1) anyEight = t1;
  if (allEight < t0) allEight = t0;
  if (anyEight < t0) anyEight = t0;
  const __m128d none = _mm_setzero_pd();
  DuoSpan<1>(c, r, ring, ina, out, t0, allEight, fetchEnd, none);
  const __m128d mask = _mm_castsi128_pd(_mm_set_epi64x(endB > endA ? -1 : 0, endA > endB ? -1 : 0));
  DuoSpan<2>(c, r, ring, ina, out, allEight, anyEight, fetchEnd, mask);
  DuoSpan<0>(c, r, ring, ina, out, anyEight, t1, fetchEnd, none);
  run[0].carry = _mm_unpacklo_pd(r.xa, r.xb);
  run[1].carry = _mm_unpackhi_pd(r.xa, r.xb);
  run[0].pv = _mm_unpacklo_pd(r.p, r.p);
  run[1].pv = _mm_unpackhi_pd(r.p, r.p);
  run[0].qv = _mm_unpacklo_pd(r.q, r.q);
  run[1].qv = _mm_unpackhi_pd(r.q, r.q);
  // a's outputs of these rounds that b has yet to read (those of earlier
  // rounds are in the output block already).
  for (int u = t1 - kDuoLag > t0 ? t1 - kDuoLag : t0; u < t1; ++u)
    for (int i = 0; i < 4; ++i) StoreSample(out + 4 * u + 2 + i, ring[(u + kDuoLag) & (kDuoRing - 1)][i][1]);
}

// Waves of two sections run in lanes of two-lane vectors on 64-bit x86:
// on the SSE paths every wave (four sections in lanes of two-lane vectors
// need more than sixteen registers, and were measured no faster than two
// waves of two), on the AVX paths the wave of two that a cascade may end
// with. 32-bit x86 has eight vector registers, too few for them.
#if defined(__x86_64__)
constexpr bool kDuoWaves = true;
#else
constexpr bool kDuoWaves = false;
#endif
template <int K>
constexpr bool UsesDuo() { return kDuoWaves && K == 2; }

// Waves of four sections run in lanes on the AVX paths of 64-bit x86
// (32-bit x86 has too few vector registers for the four-lane rounds; the SSE
// paths run waves of two in the duo rounds above instead).
#if defined(__x86_64__) && defined(__AVX__)
constexpr bool kLaneWaves = true;
#else
constexpr bool kLaneWaves = false;
#endif
template <int K>
constexpr bool UsesLanes() { return kLaneWaves && K == 4; }

// The group of section i of a wave in round t is t - Offset<K>(i): every
// section trails the one before it by at least one group.
template <int K>
constexpr int Offset(int i) {
  if (UsesLanes<K>()) return i * kLaneLag;
  if (UsesDuo<K>()) return i * kDuoLag;
  return kPairs ? (i / 2) * (kPairLag + 1) + (i % 2) * kPairLag : i;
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
  constexpr int ramp = Offset<K>(K - 1);
  const int rounds = groups + ramp;
  int t = 0;
  for (; t < rounds && (t < ramp || t >= groups); ++t)
#pragma GCC unroll 8
    for (int i = 0; i < K; ++i) {
      const int g = t - Offset<K>(i);
      if (g >= 0 && g < groups) GroupAt(sec[i], run[i], out, g);
    }
#if defined(__x86_64__) && defined(__AVX__)
  if constexpr (UsesLanes<K>()) {
    if (t < groups) {
      LaneRounds(sec, run, out, t, groups);
      t = groups;
    }
  }
#endif
  if constexpr (UsesDuo<K>()) {
    if (t < groups) {
      DuoRounds(sec, run, out, t, groups);
      t = groups;
    }
  }
#if defined(__AVX__)
  if constexpr (kPairs && K >= 2 && !UsesLanes<K>() && !UsesDuo<K>()) {
    constexpr int P = K / 2;
    Pair pair[P];
    PairRunning prun[P];
    if (t < groups) {
#pragma GCC unroll 8
      for (int i = 0; i < P; ++i) {
        MakePair(pair[i], sec[2 * i], sec[2 * i + 1]);
        Join(prun[i], run[2 * i], run[2 * i + 1]);
      }
      for (; t < groups; ++t) {
#pragma GCC unroll 8
        for (int i = 0; i < P; ++i)
          PairGroupAt(pair[i], prun[i], sec[2 * i], sec[2 * i + 1], out, t - Offset<K>(2 * i), t - Offset<K>(2 * i + 1));
        if constexpr (K % 2 == 1) GroupAt(sec[K - 1], run[K - 1], out, t - Offset<K>(K - 1));
      }
#pragma GCC unroll 8
      for (int i = 0; i < P; ++i) Split(prun[i], run[2 * i], run[2 * i + 1]);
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
  const int sections = state->numSections;
  int j = 0;
  for (; sections - j >= kWave; j += kWave) Wave<kWave>(j == 0 ? src : dst, dst, n, state, j);
  switch (sections - j) {
    case 3:
      if constexpr (kWave > 3) Wave<3>(j == 0 ? src : dst, dst, n, state, j);
      break;
    case 2:
      if constexpr (kWave > 2) Wave<2>(j == 0 ? src : dst, dst, n, state, j);
      break;
    case 1:
      Wave<1>(j == 0 ? src : dst, dst, n, state, j);
      break;
    default:
      break;
  }
}

NUV_PATH_END
