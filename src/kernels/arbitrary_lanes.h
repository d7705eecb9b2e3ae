// SPDX-License-Identifier: BSD-3-Clause
// Lane masks for the arbitrary-order kernels of the AVX paths, whose delay
// lines and slot groups end inside a vector (static inline: each per-path
// object keeps its own copy).
#ifndef NUV_KERNELS_ARBITRARY_LANES_H
#define NUV_KERNELS_ARBITRARY_LANES_H

#include <immintrin.h>

#include "frame/path.h"

#if NUV_PATH_AVX_FAMILY
namespace nuv {

// Lanes 0 .. c-1 all ones, the others zero: the mask of a masked load or
// store of the first c lanes, or of a blend that keeps them.
static inline __m256i FirstLanes(int c) {
  return _mm256_set_epi64x(c > 3 ? -1 : 0, c > 2 ? -1 : 0, c > 1 ? -1 : 0, c > 0 ? -1 : 0);
}

}  // namespace nuv
#endif

#endif
