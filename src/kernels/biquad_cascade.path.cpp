// The biquad block method over a whole cascade, with the work of several
// consecutive sections interleaved: in one pass over the block, section i of
// a wave runs one or more groups of four outputs behind section i-1 and
// reads the outputs that section i-1 stored in an earlier round. Each section's
// feed-forward values are formed inside its recursive loop instead of in a
// pass of their own through the work buffer. On the AVX paths two sections
// share one four-lane vector, each in its own 128-bit half, so that every
// instruction does the work of both.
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
// latency; a few side by side keep the arithmetic units busy. 32-bit x86 has
// eight vector registers: keep the wave short there.
#if defined(__x86_64__)
constexpr int kWave = 4;
#else
constexpr int kWave = 2;
#endif
// Two sections share one four-lane vector on the AVX paths.
constexpr bool kPairs = kThisPath >= PathAvx;
// Groups of four outputs by which the second section of a pair trails the
// first: the pair's instructions carry both, so the path from the first
// section's stored outputs through the second one's feed-forward sums must
// span several rounds for the rounds to overlap.
constexpr int kPairLag = 3;

// The group of section i of a wave in round t is t - Offset(i): every
// section trails the one before it by at least one group.
constexpr int Offset(int i) { return kPairs ? (i / 2) * (kPairLag + 1) + (i % 2) * kPairLag : i; }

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

// Sections first ... first+K-1 over one block. Section i of the wave runs
// group t - Offset(i) in round t; it reads the outputs that section i-1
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
  constexpr int ramp = Offset(K - 1);
  const int rounds = groups + ramp;
  int t = 0;
  for (; t < rounds && (t < ramp || t >= groups); ++t)
#pragma GCC unroll 8
    for (int i = 0; i < K; ++i) {
      const int g = t - Offset(i);
      if (g >= 0 && g < groups) GroupAt(sec[i], run[i], out, g);
    }
#if defined(__AVX__)
  if constexpr (kPairs && K >= 2) {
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
          PairGroupAt(pair[i], prun[i], sec[2 * i], sec[2 * i + 1], out, t - Offset(2 * i), t - Offset(2 * i + 1));
        if constexpr (K % 2 == 1) GroupAt(sec[K - 1], run[K - 1], out, t - Offset(K - 1));
      }
#pragma GCC unroll 8
      for (int i = 0; i < P; ++i) Split(prun[i], run[2 * i], run[2 * i + 1]);
    }
  }
#endif
  for (; t < groups; ++t)
#pragma GCC unroll 8
    for (int i = 0; i < K; ++i) GroupAt(sec[i], run[i], out, t - Offset(i));
  for (; t < rounds; ++t)
#pragma GCC unroll 8
    for (int i = 0; i < K; ++i) {
      const int g = t - Offset(i);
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
