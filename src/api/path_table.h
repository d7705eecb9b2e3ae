// SPDX-License-Identifier: BSD-3-Clause
// The path table: one row per code path with every operation and kernel of
// that path, and before them row 0, the lazy entries, which choose the path
// on a first call that comes before the process-attach hook. The exports
// jump through kPathOps[CpuPath()]; tests and benchmarks reach each path's
// kernels through kPathOps[p]. The list of paths is frame/path.h.
#ifndef NUV_API_PATH_TABLE_H
#define NUV_API_PATH_TABLE_H

#include <cstddef>
#include <cstdint>

#include "frame/path.h"
#include "nuvs.h"
#include "vector/routes.h"

namespace nuv {

struct ChannelsCall;

// Null where a path has no such kernel, and in row 0 but for the exported
// operations. A row is aligned to its own size, a power of two, so that an
// export scales its index with one shift.
constexpr std::size_t kPathRowBytes = 32 * sizeof(void*);
struct alignas(kPathRowBytes) PathOps {
  const char* name;
  // The exported operations (api/entries.h).
  NuvStatus (*getStateSizeBiQuad)(int, int*);
  NuvStatus (*init)(NuvsIIRState_64f**, const double*, int, const double*, unsigned char*);
  NuvStatus (*initBiQuad)(NuvsIIRState_64f**, const double*, int, const double*, unsigned char*);
  NuvStatus (*filter)(const double*, double*, int, NuvsIIRState_64f*);
  // Copy and clear of double vectors (vector/vector.h).
  NuvStatus (*copy)(const double*, double*, int);
  NuvStatus (*clear)(double*, int);
  // The biquad kernels (kernels/biquad_kernels.h).
  void (*biQuadStep)(double, double*, NuvsIIRState_64f*);
  void (*biQuadStepRun)(const double*, double*, int, NuvsIIRState_64f*);
  void (*biQuadBlockCascade)(const double*, double*, int, NuvsIIRState_64f*);
  // The arbitrary-order kernels (kernels/arbitrary_kernels.h) and the
  // small-order table builder of the AVX paths (state/small_order_table.h).
  void (*arbitraryStep)(double, double*, NuvsIIRState_64f*);
  void (*arbitraryStepRun)(const double*, double*, int, NuvsIIRState_64f*);
  void (*arbitraryNumeratorPass)(const double*, double*, int, const double*, int);
  void (*arbitraryRecursivePass)(const double*, double*, int, const double*, int);
  std::int32_t (*buildSmallOrderTable)(std::int32_t, const double*, double*);
  // The byte kernels (vector/bytes.h).
  void* (*copyBytes)(const void*, void*, std::int32_t);
  void* (*clearBytes)(void*, std::int32_t);
  ByteRoute (*routeCopy)(const void*, const void*, std::int32_t, CacheSizeFn);
  ByteRoute (*routeClear)(const void*, std::int32_t, CacheSizeFn);
  std::int32_t (*streamingCacheSize)();
  // Many channels in the lanes of a vector (lanes/lanes_kernels.h).
  void (*filterChannels)(const ChannelsCall&);
};
static_assert(sizeof(PathOps) == kPathRowBytes, "a row fills its stride: beyond 32 pointers, double kPathRowBytes");

// Row 0: the lazy entries; row p + 1: path p. Hidden, so that an export
// reaches it directly rather than through the global offset table.
extern const PathOps kPathTable[kNumPaths + 1] __attribute__((visibility("hidden")));

// Indexed by CpuPathId, and by -1 for the lazy entries.
constexpr const PathOps* kPathOps = kPathTable + 1;

}  // namespace nuv

#endif
