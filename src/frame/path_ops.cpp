#include "frame/paths.h"

namespace nuv {

#define NUV_PATH_OPS(ns)                                                                  \
  {                                                                                       \
#ns, ns::IIRGetStateSize_BiQuad_64f, ns::IIRInit_64f, ns::IIRInit_BiQuad_64f, ns::IIR_64f, \
        ns::CopyVector64f, ns::ClearVector64f                                             \
  }

const PathOps kPathOps[kNumPaths] = {
    NUV_PATH_OPS(sse2), NUV_PATH_OPS(ssse3), NUV_PATH_OPS(sse42), NUV_PATH_OPS(avx), NUV_PATH_OPS(avx2),
};

}  // namespace nuv
