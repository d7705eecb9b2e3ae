// SPDX-License-Identifier: BSD-3-Clause
// Every code path's implementations of the four filter exports, with the
// argument checks of the public interface (entries.path.cpp); the dispatch
// jumps to them through the path table.
#ifndef NUV_API_ENTRIES_H
#define NUV_API_ENTRIES_H

#include "frame/path.h"
#include "nuvs.h"

namespace nuv {

// clang-format off
NUV_IN_EVERY_PATH(
NuvStatus IIRGetStateSize_BiQuad_64f(int numBq, int* pBufferSize);
NuvStatus IIRInit_64f(NuvsIIRState_64f** ppState, const double* pTaps, int order,
                      const double* pDlyLine, unsigned char* pBuf);
NuvStatus IIRInit_BiQuad_64f(NuvsIIRState_64f** ppState, const double* pTaps, int numBq,
                             const double* pDlyLine, unsigned char* pBuf);
NuvStatus IIR_64f(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* pState);
)
// clang-format on

}  // namespace nuv

#endif
