// The biquad kernels of every code path, declared in each path's namespace,
// for the driver of the same path and for tests that call one path directly.
#ifndef NUV_KERNELS_BIQUAD_KERNELS_H
#define NUV_KERNELS_BIQUAD_KERNELS_H

#include "nuvs.h"

namespace nuv {
namespace sse2 {
#include "kernels/biquad_api.inc"
}
namespace ssse3 {
#include "kernels/biquad_api.inc"
}
namespace sse42 {
#include "kernels/biquad_api.inc"
}
namespace avx {
#include "kernels/biquad_api.inc"
}
namespace avx2 {
#include "kernels/biquad_api.inc"
}
}  // namespace nuv

#endif
