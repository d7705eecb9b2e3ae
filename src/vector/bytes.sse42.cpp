// SPDX-License-Identifier: BSD-3-Clause
// Byte copy and clear of the SSE4.2 path.
#include <tmmintrin.h>

#include "frame/path.h"
#include "vector/sse_common.h"
#include "vector/vector.h"

NUV_PATH_BEGIN

#include "vector/compact_cache.inc"

namespace {

constexpr std::int32_t kSmallCopy = 64;

// Fewer than 64 bytes: 32 (four 8-byte moves), 16, 8, 4 bytes forward by the
// bits of n, then the last 1 to 3 bytes singly from the end.
__attribute__((always_inline)) inline void CopySmall(NuvByte* d, const NuvByte* s, std::int32_t n) {
  std::int32_t off = 0;
  if (n & 32) {
    Move8(d, s);
    Move8(d + 8, s + 8);
    Move8(d + 16, s + 16);
    Move8(d + 24, s + 24);
    off = 32;
  }
  if (n & 16) Move16(d + off, s + off), off += 16;
  if (n & 8) Move8(d + off, s + off), off += 8;
  if (n & 4) Move4(d + off, s + off);
  for (std::int32_t i = n - 1; i >= (n & ~3); --i) Move1(d + i, s + i);
}

// Both pointers 16-byte aligned, from the start: 64 bytes per step, then 32,
// 16, 8, 4, 2, 1 by the bits of n.
__attribute__((always_inline)) inline void CopyForward(NuvByte* d, const NuvByte* s, std::int32_t n) {
  for (; n >= 64; n -= 64, d += 64, s += 64) {
    Store16(d, Load16(s));
    Store16(d + 16, Load16(s + 16));
    Store16(d + 32, Load16(s + 32));
    Store16(d + 48, Load16(s + 48));
  }
  if (n & 32) Store16(d, Load16(s)), Store16(d + 16, Load16(s + 16)), d += 32, s += 32;
  if (n & 16) Store16(d, Load16(s)), d += 16, s += 16;
  if (n & 8) Move8(d, s), d += 8, s += 8;
  if (n & 4) Move4(d, s), d += 4, s += 4;
  if (n & 2) Move2(d, s), d += 2, s += 2;
  if (n & 1) Move1(d, s);
}

// Both pointers 16-byte aligned, from the end: the bytes of bits 0 to 5 of n
// first, each at the current end, then 64-byte blocks towards the start.
// Once bits 0 to 3 are gone the current end is 16-byte aligned again.
__attribute__((always_inline)) inline void CopyBackward(NuvByte* d, const NuvByte* s, std::int32_t n) {
  std::int32_t end = n;
  if (n & 63) {
    if (n & 1) end -= 1, Move1(d + end, s + end);
    if (n & 2) end -= 2, Move2(d + end, s + end);
    if (n & 4) end -= 4, Move4(d + end, s + end);
    if (n & 8) end -= 8, Move8(d + end, s + end);
    if (n & 16) end -= 16, Store16(d + end, Load16(s + end));
    if (n & 32) end -= 32, Store16(d + end + 16, Load16(s + end + 16)), Store16(d + end, Load16(s + end));
  }
  for (NuvByte* e = d + end; e != d;) {
    e -= 64;
    const NuvByte* f = s + (e - d);
    Store16(e + 48, Load16(f + 48));
    Store16(e + 32, Load16(f + 32));
    Store16(e + 16, Load16(f + 16));
    Store16(e, Load16(f));
  }
}

// Source 4, 8 or 12 bytes past a 16-byte boundary, destination aligned: the
// first 16 bytes by one unaligned move, then aligned loads shifted together.
// The loop reads up to 16 - Shift bytes past its 64 bytes, so it runs while
// at least 80 remain, all of them inside the source.
template <int Shift>
__attribute__((always_inline)) inline void CopyShifted(NuvByte* d, const NuvByte* s, std::int32_t n) {
  Move16(d, s);
  d += 16;
  s += 16;
  n -= 16;
  const NuvByte* a = s - Shift;
  __m128i prev = Load16(a);
  for (; n >= 80; n -= 64, d += 64, a += 64) {
    const __m128i x1 = Load16(a + 16), x2 = Load16(a + 32), x3 = Load16(a + 48), x4 = Load16(a + 64);
    Store16(d, _mm_alignr_epi8(x1, prev, Shift));
    Store16(d + 16, _mm_alignr_epi8(x2, x1, Shift));
    Store16(d + 32, _mm_alignr_epi8(x3, x2, Shift));
    Store16(d + 48, _mm_alignr_epi8(x4, x3, Shift));
    prev = x4;
  }
  s = a + Shift;
  if (n >= 64) {
    Store16(d, LoadU16(s));
    Store16(d + 16, LoadU16(s + 16));
    Store16(d + 32, LoadU16(s + 32));
    Store16(d + 48, LoadU16(s + 48));
    d += 64, s += 64, n -= 64;
  }
  if (n > 0) CopySmall(d, s, n);
}

__attribute__((always_inline)) inline void CopyUnaligned(NuvByte* d, const NuvByte* s, std::int32_t n) {
  for (; n >= 64; n -= 64, d += 64, s += 64) {
    Store16(d, LoadU16(s));
    Store16(d + 16, LoadU16(s + 16));
    Store16(d + 32, LoadU16(s + 32));
    Store16(d + 48, LoadU16(s + 48));
  }
  if (n > 0) CopySmall(d, s, n);
}

}  // namespace

// Page offsets of 16-byte aligned pointers: forward when the source is at
// most 160 bytes ahead of the destination within the page (or wraps to just
// behind it).
static inline bool CopiesForward(std::uintptr_t s, std::uintptr_t d) {
  const std::int32_t delta = static_cast<std::int32_t>(s & 4095) - static_cast<std::int32_t>(d & 4095);
  return (delta > 0 && delta <= 160) || delta < -3936;
}

ByteRoute RouteCopy(const void* src, const void* dst, std::int32_t n, CacheSizeFn cacheSize) {
  if (n < kSmallCopy) return ByteRoute::kSmall;
  const std::int32_t k = BytesToBoundary(dst, 16);
  const std::int32_t m = n - k;
  const std::uintptr_t s = Addr(src) + static_cast<std::uintptr_t>(k);
  const std::uintptr_t d = Addr(dst) + static_cast<std::uintptr_t>(k);
  if (m >= 0x100000 && (k == 0 || s % 16 != 0) && ReachesHalfCache(m, cacheSize(), false)) return ByteRoute::kStreaming;
  if (s % 16 == 0) return CopiesForward(s, d) ? ByteRoute::kForward : ByteRoute::kBackward;
  return s % 4 == 0 ? ByteRoute::kShiftedLoads : ByteRoute::kUnalignedLoads;
}

namespace {

// The routes below the streaming test once the destination is aligned, by
// the thresholds of RouteCopy.
__attribute__((always_inline)) inline void CopyAlignedDestination(NuvByte* d, const NuvByte* s, std::int32_t n) {
  if (Addr(s) % 16 == 0) {
    if (CopiesForward(Addr(s), Addr(d)))
      CopyForward(d, s, n);
    else
      CopyBackward(d, s, n);
  } else if (Addr(s) % 4 == 0) {
    switch (Addr(s) % 16) {
      case 4: CopyShifted<4>(d, s, n); break;
      case 8: CopyShifted<8>(d, s, n); break;
      default: CopyShifted<12>(d, s, n); break;
    }
  } else {
    CopyUnaligned(d, s, n);
  }
}

__attribute__((always_inline)) inline std::int32_t AlignDestination(NuvByte*& d, const NuvByte*& s, std::int32_t n) {
  const std::int32_t k = BytesToBoundary(d, 16);
  if (k) {
    Move16(d, s);
    d += k;
    s += k;
  }
  return n - k;
}

// Counts from 64 below 1 MiB, which never reach the streaming test.
constexpr std::int32_t kStreamingConsidered = 0xFFFFF;
__attribute__((always_inline)) inline void CopyNormal(NuvByte* d, const NuvByte* s, std::int32_t n) {
  n = AlignDestination(d, s, n);
  CopyAlignedDestination(d, s, n);
}

// From 1 MiB, deciding by the route function.
__attribute__((noinline)) void CopyLarge(const void* src, void* dst, std::int32_t n) {
  NuvByte* d = static_cast<NuvByte*>(dst);
  const NuvByte* s = static_cast<const NuvByte*>(src);
  const bool streaming = RouteCopy(src, dst, n, &StreamingCacheSize) == ByteRoute::kStreaming;
  n = AlignDestination(d, s, n);
  if (streaming) {
    n = SseStreamCopy(d, s, n, 64);
    if (n > 0) CopySmall(d, s, n);
  } else {
    CopyAlignedDestination(d, s, n);
  }
}

}  // namespace

#include "vector/sse_entry.inc"

NUV_PATH_END
