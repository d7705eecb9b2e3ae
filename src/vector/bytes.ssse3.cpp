// SPDX-License-Identifier: BSD-3-Clause
// Byte copy and clear of the SSSE3 path.
#include "frame/path.h"
#include "vector/sse_common.h"
#include "vector/vector.h"

NUV_PATH_BEGIN

#include "vector/compact_cache.inc"

namespace {

constexpr std::int32_t kSmallCopy = 16;

// Fewer than 16 bytes: 8, then 4 bytes forward by the bits of n, then the
// last 1 to 3 bytes singly from the end.
__attribute__((always_inline)) inline void CopySmall(NuvByte* d, const NuvByte* s, std::int32_t n) {
  std::int32_t off = 0;
  if (n & 8) {
    Move8(d, s);
    off = 8;
  }
  if (n & 4) Move4(d + off, s + off);
  for (std::int32_t i = n - 1; i >= (n & ~3); --i) Move1(d + i, s + i);
}

// The main loop and the rest by the bits 64, 32, 16 of n, at a 16-byte
// aligned destination; returns the bytes under 16.
template <__m128i (*Load)(const NuvByte*)>
__attribute__((always_inline)) inline std::int32_t CopyMain(NuvByte*& d, const NuvByte*& s, std::int32_t n) {
  if (n >= 128) {
    NuvByte* const end = d + (n & ~127);
    do {
      for (int j = 0; j < 128; j += 16) Store16(d + j, Load(s + j));
      d += 128;
      s += 128;
    } while (d != end);
  }
  if (n & 64) {
    for (int j = 0; j < 64; j += 16) Store16(d + j, Load(s + j));
    d += 64;
    s += 64;
  }
  if (n & 32) {
    Store16(d, Load(s));
    Store16(d + 16, Load(s + 16));
    d += 32;
    s += 32;
  }
  if (n & 16) {
    Store16(d, Load(s));
    d += 16;
    s += 16;
  }
  return n & 15;
}

// 1, 2, 4 and 8-byte moves as the low bits of the destination require.
__attribute__((always_inline)) inline std::int32_t AlignDestination(NuvByte*& d, const NuvByte*& s, std::int32_t n) {
  const std::int32_t k = BytesToBoundary(d, 16);
  if (k) {
    if (k & 1) Move1(d, s);
    if (k & 2) Move2(d + (k & 1), s + (k & 1));
    if (k & 4) Move4(d + (k & 3), s + (k & 3));
    if (k & 8) Move8(d + (k & 7), s + (k & 7));
    d += k;
    s += k;
  }
  return n - k;
}

// Counts from 16 up to the streaming limit.
constexpr std::int32_t kStreamingConsidered = 0x20000;
__attribute__((always_inline)) inline void CopyNormal(NuvByte* d, const NuvByte* s, std::int32_t n) {
  n = AlignDestination(d, s, n);
  n = Addr(s) % 16 == 0 ? CopyMain<Load16>(d, s, n) : CopyMain<LoadHalves16>(d, s, n);
  if (n > 0) CopySmall(d, s, n);
}

}  // namespace

ByteRoute RouteCopy(const void* src, const void* dst, std::int32_t n, CacheSizeFn cacheSize) {
  if (n < kSmallCopy) return ByteRoute::kSmall;
  const std::int32_t k = BytesToBoundary(dst, 16);
  const std::int32_t m = n - k;
  const std::uintptr_t s = Addr(src) + static_cast<std::uintptr_t>(k);
  if (m > 0x20000 && ReachesHalfCache(m, cacheSize(), true)) return ByteRoute::kStreaming;
  if (m < 128) return ByteRoute::kShort;
  return s % 16 == 0 ? ByteRoute::kAlignedLoads : ByteRoute::kTwoHalves;
}

namespace {

// Counts above the streaming limit, deciding by the route function.
__attribute__((noinline)) void CopyLarge(const void* src, void* dst, std::int32_t n) {
  NuvByte* d = static_cast<NuvByte*>(dst);
  const NuvByte* s = static_cast<const NuvByte*>(src);
  if (RouteCopy(src, dst, n, &StreamingCacheSize) != ByteRoute::kStreaming) {
    CopyNormal(d, s, n);
    return;
  }
  n = AlignDestination(d, s, n);
  for (; n >= 16; n -= 16, d += 16, s += 16) Stream16(d, LoadU16(s));
  _mm_sfence();
  if (n > 0) CopySmall(d, s, n);
}

}  // namespace

#include "vector/sse_entry.inc"

NUV_PATH_END
