// The four filter exports: each is one jump through a table of its own,
// indexed by CpuPath + 1, whose entry 0 (CpuPath -1) selects the path first.
#include "frame/cpu.h"
#include "frame/paths.h"
#include "frame/export.h"

namespace nuv {
namespace {

using SizeFn = NuvStatus (*)(int, int*);
using InitFn = NuvStatus (*)(NuvsIIRState_64f**, const double*, int, const double*, unsigned char*);
using FilterFn = NuvStatus (*)(const double*, double*, int, NuvsIIRState_64f*);

NuvStatus LazySize(int numBq, int* pBufferSize);
NuvStatus LazyInit(NuvsIIRState_64f**, const double*, int, const double*, unsigned char*);
NuvStatus LazyInitBiQuad(NuvsIIRState_64f**, const double*, int, const double*, unsigned char*);
NuvStatus LazyFilter(const double*, double*, int, NuvsIIRState_64f*);

const SizeFn kSizeTable[6] = {LazySize,
                              sse2::IIRGetStateSize_BiQuad_64f,
                              ssse3::IIRGetStateSize_BiQuad_64f,
                              sse42::IIRGetStateSize_BiQuad_64f,
                              avx::IIRGetStateSize_BiQuad_64f,
                              avx2::IIRGetStateSize_BiQuad_64f};
const InitFn kInitTable[6] = {LazyInit,         sse2::IIRInit_64f, ssse3::IIRInit_64f,
                              sse42::IIRInit_64f, avx::IIRInit_64f,  avx2::IIRInit_64f};
const InitFn kInitBiQuadTable[6] = {LazyInitBiQuad,           sse2::IIRInit_BiQuad_64f,
                                    ssse3::IIRInit_BiQuad_64f, sse42::IIRInit_BiQuad_64f,
                                    avx::IIRInit_BiQuad_64f,   avx2::IIRInit_BiQuad_64f};
const FilterFn kFilterTable[6] = {LazyFilter,     sse2::IIR_64f, ssse3::IIR_64f,
                                  sse42::IIR_64f, avx::IIR_64f,  avx2::IIR_64f};

// After SelectCpuPath, CpuPath is never -1: each lazy entry runs at most once per call.
NuvStatus LazySize(int numBq, int* pBufferSize) {
  SelectCpuPath();
  return kSizeTable[CpuPath() + 1](numBq, pBufferSize);
}
NuvStatus LazyInit(NuvsIIRState_64f** pp, const double* taps, int order, const double* dly, unsigned char* buf) {
  SelectCpuPath();
  return kInitTable[CpuPath() + 1](pp, taps, order, dly, buf);
}
NuvStatus LazyInitBiQuad(NuvsIIRState_64f** pp, const double* taps, int n, const double* dly, unsigned char* buf) {
  SelectCpuPath();
  return kInitBiQuadTable[CpuPath() + 1](pp, taps, n, dly, buf);
}
NuvStatus LazyFilter(const double* src, double* dst, int len, NuvsIIRState_64f* st) {
  SelectCpuPath();
  return kFilterTable[CpuPath() + 1](src, dst, len, st);
}

}  // namespace
}  // namespace nuv

NUVS_ENTRY NuvStatus nuvsIIRGetStateSize_BiQuad_64f(int numBq, int* pBufferSize) {
  NUVS_ARG_WORD(numBq);
  NUVS_ARG_WORD(pBufferSize);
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
  return nuv::kFilterTable[nuv::CpuPath() + 1](pSrc, pDst, len, pState);
}
