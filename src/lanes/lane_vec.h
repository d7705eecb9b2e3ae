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
#else
using Vec = __m128d;
constexpr int kLanes = 2;
static inline Vec LoadLanes(const Byte* p) { return _mm_loadu_pd(reinterpret_cast<const double*>(p)); }
static inline void StoreLanes(Byte* p, Vec v) { _mm_storeu_pd(reinterpret_cast<double*>(p), v); }
static inline Vec Splat(double v) { return _mm_set1_pd(v); }
static inline Vec ZeroLanes() { return _mm_setzero_pd(); }
#endif

constexpr std::ptrdiff_t kVecBytes = kLanes * sizeof(double);

}  // namespace lanes
NUV_PATH_END

#endif
