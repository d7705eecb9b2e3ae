// Byte copy and clear of the SSSE3 path.
#include "frame/path.h"
#include "frame/paths.h"
#include "vector/sse_common.h"

NUV_PATH_BEGIN

const CompactCacheRow kCompactCacheTable[43] =
#include "vector/compact_rows.inc"
    ;

std::int32_t StreamingCacheSize() { return CompactCacheLookup(kCompactCacheTable, 43); }

namespace {

constexpr std::int32_t kSmallCopy = 16;


// Fewer than 16 bytes: 8, then 4 bytes forward by the bits of n, then the
// last 1 to 3 bytes singly from the end.
inline void CopySmall(NuvByte* d, const NuvByte* s, std::int32_t n) {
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
std::int32_t CopyMain(NuvByte*& d, const NuvByte*& s, std::int32_t n) {
  for (; n >= 128; n -= 128, d += 128, s += 128)
    for (int j = 0; j < 128; j += 16) Store16(d + j, Load(s + j));
  for (std::int32_t part = 64; part >= 16; part >>= 1) {
    if (n & part) {
      for (int j = 0; j < part; j += 16) Store16(d + j, Load(s + j));
      d += part;
      s += part;
    }
  }
  return n & 15;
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

__attribute__((noinline)) void CopyLarge(const void* src, void* dst, std::int32_t n) {
  NuvByte* d = static_cast<NuvByte*>(dst);
  const NuvByte* s = static_cast<const NuvByte*>(src);
  const ByteRoute route = RouteCopy(src, dst, n, &StreamingCacheSize);
  // 1, 2, 4 and 8-byte moves as the low bits of the destination require.
  const std::int32_t k = BytesToBoundary(d, 16);
  if (k & 1) Move1(d, s), d += 1, s += 1;
  if (k & 2) Move2(d, s), d += 2, s += 2;
  if (k & 4) Move4(d, s), d += 4, s += 4;
  if (k & 8) Move8(d, s), d += 8, s += 8;
  n -= k;
  if (route == ByteRoute::kStreaming) {
    for (; n >= 16; n -= 16, d += 16, s += 16) Stream16(d, LoadU16(s));
    _mm_sfence();
  } else if (Addr(s) % 16 == 0) {
    n = CopyMain<Load16>(d, s, n);
  } else {
    n = CopyMain<LoadHalves16>(d, s, n);
  }
  if (n > 0) CopySmall(d, s, n);
}

}  // namespace

#include "vector/sse_entry.inc"

NUV_PATH_END
