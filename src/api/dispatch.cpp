// SPDX-License-Identifier: BSD-3-Clause
// The four filter exports: each is one jump through the chosen path's row of
// the path table, kPathOps[CpuPath()]; before the choice CpuPath is -1 and
// kPathOps[-1] is row 0, the lazy entries, which choose the path first.
#include "api/export.h"
#include "api/path_table.h"
#include "frame/cpu.h"

NUV_ENTRY NuvStatus nuvsIIRGetStateSize_BiQuad_64f(int numBq, int* pBufferSize) {
  NUV_ARG_WORD(numBq);
  NUV_ARG_WORD(pBufferSize);
  return nuv::kPathOps[nuv::CpuPath()].getStateSizeBiQuad(numBq, pBufferSize);
}

NUV_ENTRY NuvStatus nuvsIIRInit_64f(NuvsIIRState_64f** ppState, const double* pTaps, int order, const double* pDlyLine,
                                    unsigned char* pBuf) {
  NUV_ARG_WORD(ppState);
  NUV_ARG_WORD(pTaps);
  NUV_ARG_WORD(order);
  NUV_ARG_WORD(pDlyLine);
  NUV_ARG_WORD(pBuf);
  return nuv::kPathOps[nuv::CpuPath()].init(ppState, pTaps, order, pDlyLine, pBuf);
}

NUV_ENTRY NuvStatus nuvsIIRInit_BiQuad_64f(NuvsIIRState_64f** ppState, const double* pTaps, int numBq,
                                           const double* pDlyLine, unsigned char* pBuf) {
  NUV_ARG_WORD(ppState);
  NUV_ARG_WORD(pTaps);
  NUV_ARG_WORD(numBq);
  NUV_ARG_WORD(pDlyLine);
  NUV_ARG_WORD(pBuf);
  return nuv::kPathOps[nuv::CpuPath()].initBiQuad(ppState, pTaps, numBq, pDlyLine, pBuf);
}

NUV_ENTRY NuvStatus nuvsIIR_64f(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* pState) {
  NUV_ARG_WORD(pSrc);
  NUV_ARG_WORD(pDst);
  NUV_ARG_WORD(len);
  NUV_ARG_WORD(pState);
  return nuv::kPathOps[nuv::CpuPath()].filter(pSrc, pDst, len, pState);
}
