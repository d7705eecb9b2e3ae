// The arbitrary-order per-sample kernel, the two passes of the block method
// and the driver as they were scheduled before they were tuned for speed,
// kept unchanged so that the tests can assert that the tuned code gives the
// same bits on every path. Compiled once per path with that path's flags,
// inside nuv::<path>::ref. The small-order direct kernel of the AVX paths is
// kept as it was when the streaming cost of short calls was tuned; the
// reference driver runs that copy.
#ifndef NUVS_TESTS_REFERENCE_ARBITRARY_REFERENCE_H
#define NUVS_TESTS_REFERENCE_ARBITRARY_REFERENCE_H

#include "state/record.h"

#define NUV_ARBITRARY_REFERENCE                                                                 \
  namespace ref {                                                                               \
  void ArbitraryStep(double x, double* y, NuvsIIRState_64f* state);                            \
  void ArbitraryNumeratorPass(const double* src, double* out, int m, const double* table, int order); \
  void ArbitraryRecursivePass(const double* xp, double* y, int m, const double* table, int order);   \
  void FilterArbitrary(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* state);    \
  void SmallOrderDirect(const double* src, double* out, int m, const NuvsIIRState_64f* state); \
  }

namespace nuv {
namespace sse2 {
NUV_ARBITRARY_REFERENCE
}
namespace ssse3 {
NUV_ARBITRARY_REFERENCE
}
namespace sse42 {
NUV_ARBITRARY_REFERENCE
}
namespace avx {
NUV_ARBITRARY_REFERENCE
}
namespace avx2 {
NUV_ARBITRARY_REFERENCE
}
}  // namespace nuv

#undef NUV_ARBITRARY_REFERENCE

#endif
