// Copy and clear of double vectors: the checks, the cut into byte counts, and
// this path's byte kernels.
//
// Every path and both operations cut counts above 0x0FFFFFFF elements into
// pieces of 0x0FFFFFFC elements, so that 8 x count always fits the kernels'
// signed 32-bit byte count; a larger vector is still copied or cleared whole.
#include "frame/path.h"
#include "frame/paths.h"
#include "vector/bytes.h"
#include "vector/split.h"

NUV_PATH_BEGIN

NuvStatus CopyVector64f(const double* src, double* dst, int len) {
  if (!src || !dst) return nuvStsNullPtrErr;
  if (len < 1) return nuvStsSizeErr;
  ForEachVectorPiece(len, [src, dst](std::ptrdiff_t first, int count) {
    CopyBytes(src + first, dst + first, 8 * count);
  });
  return nuvStsNoErr;
}

NuvStatus ClearVector64f(double* dst, int len) {
  if (!dst) return nuvStsNullPtrErr;
  if (len < 1) return nuvStsSizeErr;
  // On the AVX paths ClearBytes chooses the vector clear up to 2 MiB and the
  // string-store clear above.
  ForEachVectorPiece(len, [dst](std::ptrdiff_t first, int count) { ClearBytes(dst + first, 8 * count); });
  return nuvStsNoErr;
}

NUV_PATH_END
