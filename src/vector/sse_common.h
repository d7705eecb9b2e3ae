// What the SSE2, SSSE3 and SSE4.2 byte kernels share: the per-call compact
// cache lookup and the clear. Included by each of those paths' own source,
// so every function here is static inline (one copy per path).
#ifndef NUV_VECTOR_SSE_COMMON_H
#define NUV_VECTOR_SSE_COMMON_H

#include "frame/cpu.h"
#include "vector/bytes.h"
#include "vector/cache_size.h"
#include "vector/move.h"
#include "vector/split.h"

// The largest cache named by a leaf-2 descriptor among the compact rows, or
// -1. Nothing is cached: every call reads the processor again. The highest
// basic leaf is checked too, so that a processor without leaf 2 is never
// asked for it.
static inline std::int32_t CompactCacheLookup(const nuv::CompactCacheRow* rows, int count) {
  if (!nuv::HasCpuid() || !nuv::IsGenuineVendorCpu() || nuv::MaxBasicCpuidLeaf() < 2) return -1;
  std::uint8_t bytes[15];
  const int found = nuv::CollectLeaf2Descriptors(bytes);
  for (int r = 0; r < count; ++r)
    for (int i = 0; i < found; ++i)
      if (bytes[i] == rows[r].descriptor) return nuv::DecodeCompactCacheSize(rows[r].size);
  return -1;
}

// Clear of 1 to 15 bytes: two overlapping stores of 8 or 4 bytes, or single bytes.
static inline void SseClearSmall(NuvByte* d, std::int32_t n) {
  if (n >= 8) {
    if (n != 8) Zero8(d);
    Zero8(d + n - 8);
  } else if (n >= 4) {
    if (n != 4) Zero4(d);
    Zero4(d + n - 4);
  } else {
    for (std::int32_t i = 0; i < n; ++i) Zero1(d + i);
  }
}

// Fewer than 64 bytes at a 16-byte aligned destination.
static inline void SseClearShort(NuvByte* d, std::int32_t n) {
  const __m128i z = _mm_setzero_si128();
  while (n >= 16) {
    Store16(d, z);
    d += 16;
    n -= 16;
  }
  SseClearSmall(d, n);
}

static inline nuv::ByteRoute SseClearRoute(const void* dst, std::int32_t n, nuv::CacheSizeFn cacheSize) {
  if (n < 16) return nuv::ByteRoute::kSmall;
  const std::int32_t m = n - BytesToBoundary(dst, 16);
  if (m < 64) return nuv::ByteRoute::kShort;
  if (m > 0x80000) {
    const std::int32_t cache = cacheSize();
    if (cache > 0 && m >= cache) return nuv::ByteRoute::kStreaming;
  }
  return nuv::ByteRoute::kStoreLoop;
}

// The clear of 64 bytes or more after aligning the destination, with its
// streaming test.
__attribute__((noinline)) static void SseClearLarge(void* dst, std::int32_t n, nuv::CacheSizeFn cacheSize) {
  NuvByte* d = static_cast<NuvByte*>(dst);
  const nuv::ByteRoute route = SseClearRoute(dst, n, cacheSize);
  const std::int32_t k = BytesToBoundary(d, 16);
  if (k & 1) Zero1(d), d += 1;
  if (k & 2) Zero2(d), d += 2;
  if (k & 4) Zero4(d), d += 4;
  if (k & 8) Zero8(d), d += 8;
  n -= k;
  const __m128i z = _mm_setzero_si128();
  if (route == nuv::ByteRoute::kStreaming) {
    for (; n >= 16; n -= 16, d += 16) Stream16(d, z);
    _mm_sfence();
  } else {
    for (; n >= 64; n -= 64, d += 64) {
      Store16(d, z);
      Store16(d + 16, z);
      Store16(d + 32, z);
      Store16(d + 48, z);
    }
  }
  SseClearShort(d, n);
}

// The routes kSmall and kShort of SseClearRoute, inline; the rest out of line.
static inline void SseClearInline(void* dst, std::int32_t n, nuv::CacheSizeFn cacheSize) {
  NuvByte* d = static_cast<NuvByte*>(dst);
  if (n < 16) {
    SseClearSmall(d, n);
    return;
  }
  const std::int32_t k = BytesToBoundary(d, 16);
  if (n - k >= 64) {
    SseClearLarge(dst, n, cacheSize);
    return;
  }
  if (k & 1) Zero1(d), d += 1;
  if (k & 2) Zero2(d), d += 2;
  if (k & 4) Zero4(d), d += 4;
  if (k & 8) Zero8(d), d += 8;
  SseClearShort(d, n - k);
}

// True when a count of m bytes reaches half the cache size (more than half
// with `strictly`); an unknown size (0 or less) never does.
static inline bool ReachesHalfCache(std::int32_t m, std::int32_t cache, bool strictly) {
  if (cache <= 0) return false;
  const std::int64_t twice = 2 * static_cast<std::int64_t>(m);
  return strictly ? twice > cache : twice >= cache;
}

// The streaming copy of the SSE2 and SSE4.2 paths at a 16-byte aligned
// destination: chunks of 256 KiB whose source is first read one byte every
// `stride` bytes, then the last part read the same way from its end down,
// all copied by non-temporal stores and closed by a store fence. Returns the
// bytes under 16 that are left for the small-size rule.
static inline std::int32_t SseStreamCopy(NuvByte*& d, const NuvByte*& s, std::int32_t n, std::int32_t stride) {
  constexpr std::int32_t kChunk = 0x40000;
  while (n >= kChunk) {
    ReadAhead(s, kChunk, stride, false);
    for (std::int32_t i = 0; i < kChunk; i += 64) {
      Stream16(d + i, LoadU16(s + i));
      Stream16(d + i + 16, LoadU16(s + i + 16));
      Stream16(d + i + 32, LoadU16(s + i + 32));
      Stream16(d + i + 48, LoadU16(s + i + 48));
    }
    d += kChunk;
    s += kChunk;
    n -= kChunk;
  }
  const std::int32_t units = n & ~15;
  ReadAhead(s, units, stride, true);
  for (std::int32_t i = 0; i < units; i += 16) Stream16(d + i, LoadU16(s + i));
  _mm_sfence();
  d += units;
  s += units;
  return n - units;
}

#endif
