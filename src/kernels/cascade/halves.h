// SPDX-License-Identifier: BSD-3-Clause
// The halves schedule of the interleaved biquad cascade: two sections in
// the two 128-bit halves of four-lane vectors (AVX paths).
// Include only from per-path sources: the definitions live in the path
// namespace.
#ifndef NUV_KERNELS_CASCADE_HALVES_H
#define NUV_KERNELS_CASCADE_HALVES_H

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "frame/path.h"
#include "kernels/cascade/section.h"

NUV_PATH_BEGIN

namespace {

// Two sections share one four-lane vector on the AVX paths.
constexpr bool kHalvesWaves = kAvxFamily;
// Groups of four outputs by which the second section of a pair trails the
// first: the pair's instructions carry both, so the path from the first
// section's stored outputs through the second one's feed-forward sums must
// span several rounds for the rounds to overlap.
constexpr int kHalvesLag = 3;

#if NUV_PATH_AVX_FAMILY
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

__attribute__((always_inline)) inline void HalvesGroupAt(const HalvesConsts& p, HalvesRunning& r, const Section& a,
                                                         const Section& b, double* out, int ga, int gb) {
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

}  // namespace

NUV_PATH_END

#endif
