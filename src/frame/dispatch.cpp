// SPDX-License-Identifier: BSD-3-Clause
// The four filter exports: each is one jump through a table of its own,
// indexed by CpuPath + 1, whose entry 0 (CpuPath -1) selects the path first.
#include "frame/cpu.h"
#include "frame/path_ops.h"
#include "frame/export.h"

namespace nuv {
namespace {

using SizeFn = NuvStatus (*)(int, int*);
using InitFn = NuvStatus (*)(NuvsIIRState_64f**, const double*, int, const double*, unsigned char*);
using FilterFn = NuvStatus (*)(const double*, double*, int, NuvsIIRState_64f*);

// Declared ahead because the tables hold these functions' addresses while their bodies index the
// tables.
NuvStatus LazySize(int numBq, int* pBufferSize);
NuvStatus LazyInit(NuvsIIRState_64f**, const double*, int, const double*, unsigned char*);
NuvStatus LazyInitBiQuad(NuvsIIRState_64f**, const double*, int, const double*, unsigned char*);
NuvStatus LazyFilter(const double*, double*, int, NuvsIIRState_64f*);

// Entry 0 selects the path first; entry p + 1 is path p's operation.
#define NUV_DISPATCH_ROW(ns, Name, avx, fused, op) ns::op,
// The rows must keep the order of the path numbers, since the index is the path plus one: path 0
// is entry 1 and path 4 is entry 5. Function addresses are constant initialisers, so the table is
// filled before any constructor runs.
const SizeFn kSizeTable[kNumPaths + 1] = {LazySize,
                                          NUV_FOR_EACH_PATH(NUV_DISPATCH_ROW, IIRGetStateSize_BiQuad_64f)};
const InitFn kInitTable[kNumPaths + 1] = {LazyInit, NUV_FOR_EACH_PATH(NUV_DISPATCH_ROW, IIRInit_64f)};
// Both init tables have the same element type, so the compiler would accept one in place of the
// other; only the operation named in the row tells them apart.
const InitFn kInitBiQuadTable[kNumPaths + 1] = {LazyInitBiQuad,
                                                NUV_FOR_EACH_PATH(NUV_DISPATCH_ROW, IIRInit_BiQuad_64f)};
const FilterFn kFilterTable[kNumPaths + 1] = {LazyFilter, NUV_FOR_EACH_PATH(NUV_DISPATCH_ROW, IIR_64f)};
#undef NUV_DISPATCH_ROW

// After SelectCpuPath, CpuPath is never -1: each lazy entry runs at most once per call.
NuvStatus LazySize(int numBq, int* pBufferSize) {
  // Selection has to come before the index is read again: with CpuPath still -1 the jump would
  // land back in this function. If path 3 is chosen, the call goes on to entry 4.
  SelectCpuPath();
  return kSizeTable[CpuPath() + 1](numBq, pBufferSize);
}
NuvStatus LazyInit(NuvsIIRState_64f** pp, const double* taps, int order, const double* dly, unsigned char* buf) {
  // Threads making their first calls together may each select. The path is published in one atomic
  // store, so each then reads a whole value.
  SelectCpuPath();
  return kInitTable[CpuPath() + 1](pp, taps, order, dly, buf);
}
NuvStatus LazyInitBiQuad(NuvsIIRState_64f** pp, const double* taps, int n, const double* dly, unsigned char* buf) {
  SelectCpuPath();
  return kInitBiQuadTable[CpuPath() + 1](pp, taps, n, dly, buf);
}
// The arguments are passed on unread, nulls included; the chosen path's operation checks them.
NuvStatus LazyFilter(const double* src, double* dst, int len, NuvsIIRState_64f* st) {
  SelectCpuPath();
  return kFilterTable[CpuPath() + 1](src, dst, len, st);
}

}  // namespace
}  // namespace nuv

NUVS_ENTRY NuvStatus nuvsIIRGetStateSize_BiQuad_64f(int numBq, int* pBufferSize) {
  NUVS_ARG_WORD(numBq);
  NUVS_ARG_WORD(pBufferSize);
  // No branch is needed for the unselected state, because -1 + 1 indexes the lazy entry.
  return nuv::kSizeTable[nuv::CpuPath() + 1](numBq, pBufferSize);
}

NUVS_ENTRY NuvStatus nuvsIIRInit_64f(NuvsIIRState_64f** ppState, const double* pTaps, int order,
                                     const double* pDlyLine, unsigned char* pBuf) {
  NUVS_ARG_WORD(ppState);
  NUVS_ARG_WORD(pTaps);
  NUVS_ARG_WORD(order);
  NUVS_ARG_WORD(pDlyLine);
  NUVS_ARG_WORD(pBuf);
  return nuv::kInitTable[nuv::CpuPath() + 1](ppState, pTaps, order, pDlyLine, pBuf);
}

NUVS_ENTRY NuvStatus nuvsIIRInit_BiQuad_64f(NuvsIIRState_64f** ppState, const double* pTaps, int numBq,
                                            const double* pDlyLine, unsigned char* pBuf) {
  NUVS_ARG_WORD(ppState);
  NUVS_ARG_WORD(pTaps);
  NUVS_ARG_WORD(numBq);
  NUVS_ARG_WORD(pDlyLine);
  NUVS_ARG_WORD(pBuf);
  return nuv::kInitBiQuadTable[nuv::CpuPath() + 1](ppState, pTaps, numBq, pDlyLine, pBuf);
}

NUVS_ENTRY NuvStatus nuvsIIR_64f(const double* pSrc, double* pDst, int len, NuvsIIRState_64f* pState) {
  NUVS_ARG_WORD(pSrc);
  NUVS_ARG_WORD(pDst);
  NUVS_ARG_WORD(len);
  NUVS_ARG_WORD(pState);
  // The jump is taken once per call, not per sample. It depends on CpuPath alone, not on which
  // path initialised the state.
  return nuv::kFilterTable[nuv::CpuPath() + 1](pSrc, pDst, len, pState);
}
