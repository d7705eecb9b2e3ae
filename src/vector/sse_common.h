// SPDX-License-Identifier: BSD-3-Clause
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
    Zero1(d);
    if (n >= 2) Zero1(d + 1);
    if (n == 3) Zero1(d + 2);
  }
}

// Fewer than 64 bytes at a 16-byte aligned destination: up to three aligned
// 16-byte stores, the bytes under 16 by the small-size rule.
static inline void SseClearShort(NuvByte* d, std::int32_t n) {
  const __m128i z = _mm_setzero_si128();
  if (n >= 16) {
    Store16(d, z);
    if (n >= 32) {
      Store16(d + 16, z);
      if (n >= 48) Store16(d + 32, z);
    }
  }
  if (n & 15) SseClearSmall(d + (n & 48), n & 15);
}

// k = 16 - (destination mod 16) bytes by 1, 2, 4 and 8-byte stores as the
// bits of k require; returns the aligned destination.
static inline NuvByte* SseClearHead(NuvByte* d, std::int32_t k) {
  if (k & 1) Zero1(d);
  if (k & 2) Zero2(d + (k & 1));
  if (k & 4) Zero4(d + (k & 3));
  if (k & 8) Zero8(d + (k & 7));
  return d + k;
}

// 64 bytes per step with four aligned 16-byte stores while 64 or more remain;
// returns the bytes under 64.
static inline std::int32_t SseClearBlocks(NuvByte*& d, std::int32_t n) {
  if (n < 64) return n;
  const __m128i z = _mm_setzero_si128();
  NuvByte* const end = d + (n & ~63);
  do {
    Store16(d, z);
    Store16(d + 16, z);
    Store16(d + 32, z);
    Store16(d + 48, z);
    d += 64;
  } while (d != end);
  return n & 63;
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

// Counts above 512 KiB, whose aligned part may reach the streaming test:
// out of line, deciding by the route function itself.
__attribute__((noinline)) static void SseClearLarge(void* dst, std::int32_t n, nuv::CacheSizeFn cacheSize) {
  const nuv::ByteRoute route = SseClearRoute(dst, n, cacheSize);
  const std::int32_t k = BytesToBoundary(dst, 16);
  NuvByte* d = SseClearHead(static_cast<NuvByte*>(dst), k);
  n -= k;
  if (route == nuv::ByteRoute::kStreaming) {
    const __m128i z = _mm_setzero_si128();
    for (; n >= 16; n -= 16, d += 16) Stream16(d, z);
    _mm_sfence();
  } else {
    n = SseClearBlocks(d, n);
  }
  SseClearShort(d, n);
}

// Every route but the streaming test inline: a count of at most 512 KiB
// never reaches it, so the routes are decided by the same thresholds here.
__attribute__((always_inline)) static inline void SseClearInline(void* dst, std::int32_t n,
                                                                 nuv::CacheSizeFn cacheSize) {
  NuvByte* d = static_cast<NuvByte*>(dst);
  if (n < 16) {
    SseClearSmall(d, n);
    return;
  }
  if (n > 0x80000) {
    SseClearLarge(dst, n, cacheSize);
    return;
  }
  const std::int32_t k = BytesToBoundary(d, 16);
  if (k) {
    d = SseClearHead(d, k);
    n -= k;
  }
  n = SseClearBlocks(d, n);
  SseClearShort(d, n);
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
