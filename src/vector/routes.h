// SPDX-License-Identifier: BSD-3-Clause
// The loop that a byte copy or clear takes. Every path's kernels decide their
// route with a pure function of the byte count, the addresses and the cache
// size (RouteCopy / RouteClear in vector/bytes.h) and then run it, so the
// decision can be observed without timing anything.
#ifndef NUV_VECTOR_ROUTES_H
#define NUV_VECTOR_ROUTES_H

#include <cstdint>

namespace nuv {

enum class ByteRoute : int {
  kSmall,             // the small-size rule alone
  kShort,             // after aligning the destination, too short for the main loop
  kAlignedLoads,      // main loop, source aligned like the destination
  kTwoHalves,         // main loop, each 16 bytes gathered from two 8-byte loads
  kFourWords,         // main loop, each 16 bytes gathered from four 4-byte loads
  kForward,           // both aligned, copied from the start towards the end
  kBackward,          // both aligned, copied from the end towards the start
  kShiftedLoads,      // aligned loads shifted together by the source's offset
  kUnalignedLoads,    // main loop with unaligned loads of the full width
  kSixteenByteLoads,  // 32-byte aligned destination, 64-byte blocks of 16-byte loads
  kVectorBackward,    // 32-byte vector copy from the end towards the start
  kStringCopy,        // the processor's repeated move
  kPageBackward,      // 64-byte blocks from the end, for nearby page offsets
  kStreaming,         // non-temporal stores past the cache, then a store fence
  kStoreLoop,         // the clear's main loop of aligned stores
  kStringStore,       // the processor's repeated byte store
};

// The cache size that a streaming decision compares with; 0 or less: unknown.
// Called only when a call reaches its streaming test.
using CacheSizeFn = std::int32_t (*)();

static inline const char* ByteRouteName(ByteRoute r) {
  static const char* const kNames[] = {
      "Small",        "Short",        "AlignedLoads",   "TwoHalves",        "FourWords",      "Forward",
      "Backward",     "ShiftedLoads", "UnalignedLoads", "SixteenByteLoads", "VectorBackward", "StringCopy",
      "PageBackward", "Streaming",    "StoreLoop",      "StringStore",
  };
  return kNames[static_cast<int>(r)];
}

}  // namespace nuv

#endif
