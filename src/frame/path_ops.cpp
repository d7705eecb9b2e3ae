// SPDX-License-Identifier: BSD-3-Clause
#include "frame/path_ops.h"

#include "kernels/arbitrary_kernels.h"
#include "kernels/biquad_kernels.h"
#include "lanes/lanes_kernels.h"
#include "state/small_order_table.h"
#include "vector/bytes.h"

namespace nuv {

// Builds one table row per code path, so that a caller holding a path index reaches that path's
// functions through pointers. The row macro turns a path's namespace into its name string and into
// the addresses of that namespace's functions. Entries are matched to the fields of PathOps by
// position alone, so both must change together. A wrong order among neighbours of the same
// signature, such as BiQuadNumerPass and BiQuadRecurPass, still compiles and calls the wrong
// kernel. The KEEP and DROP pair shares one trailing comma, so exactly one of the two may leave an
// expression, the table builder or nullptr.
#define NUV_PATH_OPS_ROW(ns, Name, avx, fused, ...)                                                     \
  {#ns,                                                                                                 \
   ns::IIRGetStateSize_BiQuad_64f,                                                                      \
   ns::IIRInit_64f,                                                                                     \
   ns::IIRInit_BiQuad_64f,                                                                              \
   ns::IIR_64f,                                                                                         \
   ns::CopyVector64f,                                                                                   \
   ns::ClearVector64f,                                                                                  \
   ns::BiQuadStep,                                                                                      \
   ns::BiQuadStepRun,                                                                                   \
   ns::BiQuadNumerPass,                                                                                 \
   ns::BiQuadRecurPass,                                                                                 \
   ns::BiQuadBlockCascade,                                                                              \
   ns::ArbitraryStep,                                                                                   \
   ns::ArbitraryStepRun,                                                                                \
   ns::ArbitraryNumeratorPass,                                                                          \
   ns::ArbitraryRecursivePass,                                                                          \
   NUV_PATH_KEEP_##avx(ns::BuildSmallOrderTable) NUV_PATH_DROP_##avx(nullptr),                          \
   ns::CopyBytes,                                                                                       \
   ns::ClearBytes,                                                                                      \
   ns::RouteCopy,                                                                                       \
   ns::RouteClear,                                                                                      \
   ns::StreamingCacheSize,                                                                              \
   ns::FilterChannelsOnPath},

// Rows land in the order in which the path list names them, and that order must equal CpuPathId,
// since the id is the index. Too many rows fail to compile, but too few leave the last ones
// zeroed, with null names and pointers. The extern declaration in the header gives this const
// array external linkage.
const PathOps kPathOps[kNumPaths] = {NUV_FOR_EACH_PATH(NUV_PATH_OPS_ROW, )};

#undef NUV_PATH_OPS_ROW

}  // namespace nuv
