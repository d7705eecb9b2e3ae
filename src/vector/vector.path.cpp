// Copy and clear of double vectors (placeholder element loops until the byte
// kernels land).
#include "frame/path.h"
#include "frame/paths.h"

NUV_PATH_BEGIN

NuvStatus CopyVector64f(const double* src, double* dst, int len) {
  if (!src || !dst) return nuvStsNullPtrErr;
  if (len < 1) return nuvStsSizeErr;
  for (int i = 0; i < len; ++i) dst[i] = src[i];
  return nuvStsNoErr;
}

NuvStatus ClearVector64f(double* dst, int len) {
  if (!dst) return nuvStsNullPtrErr;
  if (len < 1) return nuvStsSizeErr;
  for (int i = 0; i < len; ++i) dst[i] = 0.0;
  return nuvStsNoErr;
}

NUV_PATH_END
