// SPDX-License-Identifier: BSD-3-Clause
// Byte copy and clear of the SSE2 path.
#include "frame/path.h"
#include "vector/sse_common.h"
#include "vector/vector.h"

NUV_PATH_BEGIN

#include "vector/compact_cache.inc"

namespace {

constexpr std::int32_t kSmallCopy = 64;

// Fewer than 64 bytes: 4-byte moves from the end down, the first and the last
// 4 bytes moved separately (overlapping); under 4 bytes, single bytes from the end.
__attribute__((always_inline)) inline void CopySmall(NuvByte* d, const NuvByte* s, std::int32_t n) {
  if (n < 4) {
    for (std::int32_t i = n - 1; i >= 0; --i) Move1(d + i, s + i);
    return;
  }
  Move4(d + n - 4, s + n - 4);
  for (std::int32_t off = n - 8; off > 0; off -= 4) Move4(d + off, s + off);
  Move4(d, s);
}

// 64 bytes per step with four aligned 16-byte stores while 64 or more
// remain; returns the bytes under 64.
template <__m128i (*Load)(const NuvByte*)>
__attribute__((always_inline)) inline std::int32_t CopyBlocks64(NuvByte*& d, const NuvByte*& s, std::int32_t n) {
  if (n < 64) return n;
  NuvByte* const end = d + (n & ~63);
  do {
    Store16(d, Load(s));
    Store16(d + 16, Load(s + 16));
    Store16(d + 32, Load(s + 32));
    Store16(d + 48, Load(s + 48));
    d += 64;
    s += 64;
  } while (d != end);
  return n & 63;
}

// Aligns the destination and runs the main loop with the loads that the
// source's alignment allows, the thresholds of RouteCopy below its streaming
// test; returns the bytes left for the small-size rule.
__attribute__((always_inline)) inline std::int32_t CopyAligned(NuvByte*& d, const NuvByte*& s, std::int32_t n) {
  const std::int32_t k = BytesToBoundary(d, 16);
  if (k) {
    Move16(d, s);
    d += k;
    s += k;
    n -= k;
  }
  if (Addr(s) % 16 == 0) {
    n = CopyBlocks64<Load16>(d, s, n);
    if (n >= 16) {
      Store16(d, Load16(s));
      if (n >= 32) {
        Store16(d + 16, Load16(s + 16));
        if (n >= 48) Store16(d + 32, Load16(s + 32));
      }
      d += n & 48;
      s += n & 48;
      n &= 15;
    }
    return n;
  }
  if (Addr(s) % 8 != 0 && Addr(s) % 4 == 0) return CopyBlocks64<LoadWords16>(d, s, n);
  return CopyBlocks64<LoadHalves16>(d, s, n);
}

// Counts from 64 up to the streaming limit.
constexpr std::int32_t kStreamingConsidered = 0x20000;
__attribute__((always_inline)) inline void CopyNormal(NuvByte* d, const NuvByte* s, std::int32_t n) {
  n = CopyAligned(d, s, n);
  if (n > 0) CopySmall(d, s, n);
}

}  // namespace

ByteRoute RouteCopy(const void* src, const void* dst, std::int32_t n, CacheSizeFn cacheSize) {
  if (n < kSmallCopy) return ByteRoute::kSmall;
  const std::int32_t k = BytesToBoundary(dst, 16);
  const std::int32_t m = n - k;
  const std::uintptr_t s = Addr(src) + static_cast<std::uintptr_t>(k);
  if (m > 0x20000 && ReachesHalfCache(m, cacheSize(), false)) return ByteRoute::kStreaming;
  if (s % 16 == 0) return ByteRoute::kAlignedLoads;
  if (s % 8 != 0 && s % 4 == 0) return ByteRoute::kFourWords;
  return ByteRoute::kTwoHalves;
}

namespace {

// Counts above the streaming limit, deciding by the route function.
__attribute__((noinline)) void CopyLarge(const void* src, void* dst, std::int32_t n) {
  NuvByte* d = static_cast<NuvByte*>(dst);
  const NuvByte* s = static_cast<const NuvByte*>(src);
  if (RouteCopy(src, dst, n, &StreamingCacheSize) == ByteRoute::kStreaming) {
    const std::int32_t k = BytesToBoundary(d, 16);
    if (k) {
      Move16(d, s);
      d += k;
      s += k;
      n -= k;
    }
    n = SseStreamCopy(d, s, n, 32);
  } else {
    n = CopyAligned(d, s, n);
  }
  if (n > 0) CopySmall(d, s, n);
}

}  // namespace

#include "vector/sse_entry.inc"

NUV_PATH_END
