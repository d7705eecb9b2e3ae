// Declarations of every code path's operations, and a table of them by path
// for the dispatch and for tests that force a path.
#ifndef NUV_FRAME_PATHS_H
#define NUV_FRAME_PATHS_H

#include <cstdint>

#include "frame/path.h"
#include "nuvs.h"

namespace nuv {
namespace sse2 {
#include "frame/path_api.inc"
}
namespace ssse3 {
#include "frame/path_api.inc"
}
namespace sse42 {
#include "frame/path_api.inc"
}
namespace avx {
#include "frame/path_api.inc"
}
namespace avx2 {
#include "frame/path_api.inc"
}

struct PathOps {
  const char* name;
  NuvStatus (*getStateSizeBiQuad)(int, int*);
  NuvStatus (*init)(NuvsIIRState_64f**, const double*, int, const double*, unsigned char*);
  NuvStatus (*initBiQuad)(NuvsIIRState_64f**, const double*, int, const double*, unsigned char*);
  NuvStatus (*filter)(const double*, double*, int, NuvsIIRState_64f*);
  NuvStatus (*copy)(const double*, double*, int);
  NuvStatus (*clear)(double*, int);
};

// Indexed by CpuPathId.
extern const PathOps kPathOps[kNumPaths];

}  // namespace nuv

#endif
