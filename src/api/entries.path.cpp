// SPDX-License-Identifier: BSD-3-Clause
// The routed implementations of the four filter exports on one code path:
// the argument checks, in their fixed order, then the path's own work.
#include <cstdint>

#include "api/entries.h"
#include "filter/drivers.h"
#include "frame/path.h"
#include "state/init.h"
#include "state/record.h"
#include "state/size.h"

// Screens the arguments of each call and passes good ones on to the state-size, state-building or
// filtering code of the same path. The init calls store the kind of filter that IIR_64f later
// reads back to choose its driver, so a state has to be initialised before it is filtered with.
NUV_PATH_BEGIN

NuvStatus IIRGetStateSize_BiQuad_64f(int numBq, int* pBufferSize) {
  if (!pBufferSize) return nuvStsNullPtrErr;
  if (numBq < 1) return nuvStsIIROrderErr;
  return IIRStateSize(numBq, NuvIIRKindBiQuad, pBufferSize);
}

NuvStatus IIRInit_64f(NuvsIIRState_64f** ppState, const double* pTaps, int order, const double* pDlyLine,
                      unsigned char* pBuf) {
  // pDlyLine is not among the pointers tested: a null one goes on to InitArbitrary.
  if (!pTaps || !ppState || !pBuf) return nuvStsNullPtrErr;
  if (order < 1 || order > kMaxArbitraryOrder) return nuvStsIIROrderErr;
  return InitArbitrary(ppState, pTaps, order, pDlyLine, pBuf, NuvIIRKindArbitrary);
}

NuvStatus IIRInit_BiQuad_64f(NuvsIIRState_64f** ppState, const double* pTaps, int numBq, const double* pDlyLine,
                             unsigned char* pBuf) {
  if (!pTaps || !ppState || !pBuf) return nuvStsNullPtrErr;
  if (numBq < 1 || numBq > kMaxBiQuadSections) return nuvStsIIROrderErr;
  return InitBiQuad(ppState, pTaps, numBq, pDlyLine, pBuf, NuvIIRKindBiQuad);
}

NuvStatus IIR_64f(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* pState) {
  // pState has to be tested before its kind is read below.
  if (!pState || !pSrc || !pDst) return nuvStsNullPtrErr;
  if (len < 1) return nuvStsSizeErr;
  switch (pState->kind) {
    case NuvIIRKindArbitrary: FilterArbitrary(pSrc, pDst, len, pState); return nuvStsNoErr;
    case NuvIIRKindBiQuad: FilterBiQuad(pSrc, pDst, len, pState); return nuvStsNoErr;
    // A state of any other kind is refused with pDst unwritten.
    default: return nuvStsContextMatchErr;
  }
}

NUV_PATH_END
