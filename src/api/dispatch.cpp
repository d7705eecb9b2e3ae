// SPDX-License-Identifier: BSD-3-Clause
// The four filter exports: each is one jump through the chosen path's row of
// the path table, kPathOps[CpuPath()]; before the choice CpuPath is -1 and
// kPathOps[-1] is row 0, the lazy entries, which choose the path first.
#include "api/export.h"
#include "api/path_table.h"
#include "frame/cpu.h"

NUVS_ENTRY NuvStatus nuvsIIRGetStateSize_BiQuad_64f(int numBq, int* pBufferSize) {
  NUVS_ARG_WORD(numBq);
  NUVS_ARG_WORD(pBufferSize);
  return nuv::kPathOps[nuv::CpuPath()].getStateSizeBiQuad(numBq, pBufferSize);
}

NUVS_ENTRY NuvStatus nuvsIIRInit_64f(NuvsIIRState_64f** ppState, const double* pTaps, int order,
                                     const double* pDlyLine, unsigned char* pBuf) {
  NUVS_ARG_WORD(ppState);
  NUVS_ARG_WORD(pTaps);
  NUVS_ARG_WORD(order);
  NUVS_ARG_WORD(pDlyLine);
  NUVS_ARG_WORD(pBuf);
  return nuv::kPathOps[nuv::CpuPath()].init(ppState, pTaps, order, pDlyLine, pBuf);
}

NUVS_ENTRY NuvStatus nuvsIIRInit_BiQuad_64f(NuvsIIRState_64f** ppState, const double* pTaps, int numBq,
                                            const double* pDlyLine, unsigned char* pBuf) {
  NUVS_ARG_WORD(ppState);
  NUVS_ARG_WORD(pTaps);
  NUVS_ARG_WORD(numBq);
  NUVS_ARG_WORD(pDlyLine);
  NUVS_ARG_WORD(pBuf);
  return nuv::kPathOps[nuv::CpuPath()].initBiQuad(ppState, pTaps, numBq, pDlyLine, pBuf);
}

NUVS_ENTRY NuvStatus nuvsIIR_64f(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* pState) {
  NUVS_ARG_WORD(pSrc);
  NUVS_ARG_WORD(pDst);
  NUVS_ARG_WORD(len);
  NUVS_ARG_WORD(pState);
  return nuv::kPathOps[nuv::CpuPath()].filter(pSrc, pDst, len, pState);
}
