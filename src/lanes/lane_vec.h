// SPDX-License-Identifier: BSD-3-Clause
// The lane vector of the path being compiled: two doubles on the SSE paths,
// four on the AVX paths, one channel per lane. Loads and stores take any byte
// address. Include only from per-path sources: the definitions live in the
// path namespace.
#ifndef NUV_LANES_LANE_VEC_H
#define NUV_LANES_LANE_VEC_H

#include <immintrin.h>

#include <cstddef>

#include "frame/path.h"

NUV_PATH_BEGIN
namespace lanes {

using Byte = unsigned char;

#if NUV_PATH_AVX_FAMILY
using Vec = __m256d;
constexpr int kLanes = 4;
static inline Vec LoadLanes(const Byte* p) { return _mm256_loadu_pd(reinterpret_cast<const double*>(p)); }
static inline void StoreLanes(Byte* p, Vec v) { _mm256_storeu_pd(reinterpret_cast<double*>(p), v); }
static inline Vec Splat(double v) { return _mm256_set1_pd(v); }
static inline Vec ZeroLanes() { return _mm256_setzero_pd(); }
// Four rows of four samples (row i at p + i*stride) as four steps of four
// lanes: r[j] lane i := row i sample j. Rows 0 and 2 share each vector's
// halves, rows 1 and 3 likewise, so the only shuffles are in-lane unpacks.
static inline void LoadTransposed(const Byte* p, std::ptrdiff_t stride, Vec r[kLanes]) {
  const auto half = [&](int row, int at) {
    return _mm_loadu_pd(reinterpret_cast<const double*>(p + row * stride) + at);
  };
  for (int at = 0; at < 4; at += 2) {
    const Vec ac = _mm256_insertf128_pd(_mm256_castpd128_pd256(half(0, at)), half(2, at), 1);
    const Vec bd = _mm256_insertf128_pd(_mm256_castpd128_pd256(half(1, at)), half(3, at), 1);
    r[at] = _mm256_unpacklo_pd(ac, bd);
    r[at + 1] = _mm256_unpackhi_pd(ac, bd);
  }
}
// The inverse: row i sample j := r[j] lane i.
static inline void StoreTransposed(const Vec r[kLanes], Byte* p, std::ptrdiff_t stride) {
  const auto half = [&](int row, int at, __m128d v) {
    _mm_storeu_pd(reinterpret_cast<double*>(p + row * stride) + at, v);
  };
  for (int at = 0; at < 4; at += 2) {
    const Vec ac = _mm256_unpacklo_pd(r[at], r[at + 1]);
    const Vec bd = _mm256_unpackhi_pd(r[at], r[at + 1]);
    half(0, at, _mm256_castpd256_pd128(ac));
    half(2, at, _mm256_extractf128_pd(ac, 1));
    half(1, at, _mm256_castpd256_pd128(bd));
    half(3, at, _mm256_extractf128_pd(bd, 1));
  }
}
#else
using Vec = __m128d;
constexpr int kLanes = 2;
static inline Vec LoadLanes(const Byte* p) { return _mm_loadu_pd(reinterpret_cast<const double*>(p)); }
static inline void StoreLanes(Byte* p, Vec v) { _mm_storeu_pd(reinterpret_cast<double*>(p), v); }
static inline Vec Splat(double v) { return _mm_set1_pd(v); }
static inline Vec ZeroLanes() { return _mm_setzero_pd(); }
// Two rows of two samples (row i at p + i*stride) as two steps of two
// lanes: r[j] lane i := row i sample j.
static inline void LoadTransposed(const Byte* p, std::ptrdiff_t stride, Vec r[kLanes]) {
  const Vec a = LoadLanes(p), b = LoadLanes(p + stride);
  r[0] = _mm_unpacklo_pd(a, b);
  r[1] = _mm_unpackhi_pd(a, b);
}
// The inverse: row i sample j := r[j] lane i.
static inline void StoreTransposed(const Vec r[kLanes], Byte* p, std::ptrdiff_t stride) {
  StoreLanes(p, _mm_unpacklo_pd(r[0], r[1]));
  StoreLanes(p + stride, _mm_unpackhi_pd(r[0], r[1]));
}
#endif

constexpr std::ptrdiff_t kVecBytes = kLanes * sizeof(double);

}  // namespace lanes
NUV_PATH_END

#endif
