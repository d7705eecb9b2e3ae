// SPDX-License-Identifier: BSD-3-Clause
// Declarations of every code path's operations, and a table of them by path
// (kPathOps, defined in path_ops.cpp) for the dispatch and for tests that
// force a path. The list of paths and their traits is frame/path.h.
#ifndef NUV_FRAME_PATH_OPS_H
#define NUV_FRAME_PATH_OPS_H

#include <cstdint>

#include "frame/path.h"
#include "nuvs.h"
#include "vector/routes.h"

namespace nuv {

struct ChannelsCall;

// The operations that every code path provides.
NUV_IN_EVERY_PATH(
// Exported operations, with the argument checks of the public interface.
NuvStatus IIRGetStateSize_BiQuad_64f(int numBq, int* pBufferSize);
NuvStatus IIRInit_64f(NuvsIIRState_64f** ppState, const double* pTaps, int order,
                      const double* pDlyLine, unsigned char* pBuf);
NuvStatus IIRInit_BiQuad_64f(NuvsIIRState_64f** ppState, const double* pTaps, int numBq,
                             const double* pDlyLine, unsigned char* pBuf);
NuvStatus IIR_64f(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* pState);

// Copy and clear of double vectors.
NuvStatus CopyVector64f(const double* src, double* dst, int len);
NuvStatus ClearVector64f(double* dst, int len);

// The work behind the checks: arguments are valid when these run.
NuvStatus InitArbitrary(NuvsIIRState_64f** ppState, const double* pTaps, int order,
                        const double* pDlyLine, unsigned char* pBuf, std::uint32_t kind);
NuvStatus InitBiQuad(NuvsIIRState_64f** ppState, const double* pTaps, int numBq,
                     const double* pDlyLine, unsigned char* pBuf, std::uint32_t kind);
void FilterArbitrary(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* pState);
void FilterBiQuad(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* pState);
)

// Every operation and kernel of one path, so that the dispatch and the tests
// reach each of them on every path through kPathOps[p]; null where a path
// has no such kernel.
struct PathOps {
  const char* name;
  // The exported operations.
  NuvStatus (*getStateSizeBiQuad)(int, int*);
  NuvStatus (*init)(NuvsIIRState_64f**, const double*, int, const double*, unsigned char*);
  NuvStatus (*initBiQuad)(NuvsIIRState_64f**, const double*, int, const double*, unsigned char*);
  NuvStatus (*filter)(const double*, double*, int, NuvsIIRState_64f*);
  NuvStatus (*copy)(const double*, double*, int);
  NuvStatus (*clear)(double*, int);
  // The biquad kernels (kernels/biquad_kernels.h).
  void (*biQuadStep)(double, double*, NuvsIIRState_64f*);
  void (*biQuadStepRun)(const double*, double*, int, NuvsIIRState_64f*);
  void (*biQuadNumerPass)(const double*, double*, int, const double*);
  void (*biQuadRecurPass)(const double*, double*, int, const double*);
  void (*biQuadBlockCascade)(const double*, double*, int, NuvsIIRState_64f*);
  // The arbitrary-order kernels (kernels/arbitrary_kernels.h) and the
  // small-order table builder of the AVX paths.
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

// Indexed by CpuPathId.
extern const PathOps kPathOps[kNumPaths];

}  // namespace nuv

#endif
