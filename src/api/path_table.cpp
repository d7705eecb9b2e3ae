// SPDX-License-Identifier: BSD-3-Clause
// The path table and its row 0, the lazy entries. Baseline code: the lazy
// entries run before any path is chosen.
#include "api/path_table.h"

#include "api/entries.h"
#include "frame/cpu.h"
#include "kernels/arbitrary_kernels.h"
#include "kernels/biquad_kernels.h"
#include "lanes/lanes_kernels.h"
#include "state/small_order_table.h"
#include "vector/bytes.h"
#include "vector/vector.h"

namespace nuv {
namespace {

// Gathers each path's functions into one constant table and supplies the entries that serve calls
// made before a path is chosen. Such a call lands in row 0, where a lazy entry runs SelectCpuPath,
// reads CpuPath again and repeats the call with the same arguments through the chosen row, whose
// status it returns. The lazy entries are declared ahead of the table, which needs their
// addresses, and defined after it, since they jump through it.
NuvStatus LazySize(int numBq, int* pBufferSize);
NuvStatus LazyInit(NuvsIIRState_64f**, const double*, int, const double*, unsigned char*);
NuvStatus LazyInitBiQuad(NuvsIIRState_64f**, const double*, int, const double*, unsigned char*);
NuvStatus LazyFilter(const double*, double*, int, NuvsIIRState_64f*);

}  // namespace

// The initialisers are positional and must follow the field order of PathOps. Several neighbours
// share one type, such as init and initBiQuad or the numerator and recursive passes, so swapping
// them would still compile and call the wrong function. Of the KEEP and DROP macros exactly one
// must expand to its argument: both or neither would be a syntax error.
#define NUV_PATH_TABLE_ROW(ns, Name, avx, fused, ...)                          \
  {#ns,                                                                        \
   ns::IIRGetStateSize_BiQuad_64f,                                             \
   ns::IIRInit_64f,                                                            \
   ns::IIRInit_BiQuad_64f,                                                     \
   ns::IIR_64f,                                                                \
   ns::CopyVector64f,                                                          \
   ns::ClearVector64f,                                                         \
   ns::BiQuadStep,                                                             \
   ns::BiQuadStepRun,                                                          \
   ns::BiQuadBlockCascade,                                                     \
   ns::ArbitraryStep,                                                          \
   ns::ArbitraryStepRun,                                                       \
   ns::ArbitraryNumeratorPass,                                                 \
   ns::ArbitraryRecursivePass,                                                 \
   NUV_PATH_KEEP_##avx(ns::BuildSmallOrderTable) NUV_PATH_DROP_##avx(nullptr), \
   ns::CopyBytes,                                                              \
   ns::ClearBytes,                                                             \
   ns::RouteCopy,                                                              \
   ns::RouteClear,                                                             \
   ns::StreamingCacheSize,                                                     \
   ns::FilterChannelsOnPath},

// Row 0 fills only the name and the four exported operations; its other 16 fields are null, so
// code that calls a kernel through kPathOps[CpuPath()] must have had a path chosen first. The rows
// after it must come in the order of the path numbers, since path p is read from row p + 1.
const PathOps kPathTable[kNumPaths + 1] = {
    {"lazy",  LazySize, LazyInit, LazyInitBiQuad, LazyFilter, nullptr, nullptr,  // copy, clear
     nullptr, nullptr,  nullptr,                                                 // biquad kernels
     nullptr, nullptr,  nullptr,  nullptr,        nullptr,                       // arbitrary-order kernels, table
     nullptr, nullptr,  nullptr,  nullptr,        nullptr,                       // byte kernels
     nullptr},                                                                   // many channels
    NUV_FOR_EACH_PATH(NUV_PATH_TABLE_ROW, )};

#undef NUV_PATH_TABLE_ROW

namespace {

// After SelectCpuPath, CpuPath is never -1: each lazy entry runs at most once per call.
NuvStatus LazySize(int numBq, int* pBufferSize) {
  // The selection must come before CpuPath is read: an index still at -1 would lead back to this
  // same entry and recurse.
  SelectCpuPath();
  return kPathOps[CpuPath()].getStateSizeBiQuad(numBq, pBufferSize);
}
NuvStatus LazyInit(NuvsIIRState_64f** pp, const double* taps, int order, const double* dly, unsigned char* buf) {
  SelectCpuPath();
  return kPathOps[CpuPath()].init(pp, taps, order, dly, buf);
}
NuvStatus LazyInitBiQuad(NuvsIIRState_64f** pp, const double* taps, int n, const double* dly, unsigned char* buf) {
  SelectCpuPath();
  return kPathOps[CpuPath()].initBiQuad(pp, taps, n, dly, buf);
}
NuvStatus LazyFilter(const double* src, double* dst, int len, NuvsIIRState_64f* st) {
  SelectCpuPath();
  return kPathOps[CpuPath()].filter(src, dst, len, st);
}

}  // namespace
}  // namespace nuv
