// SPDX-License-Identifier: BSD-3-Clause
// Byte copy and clear of the AVX2 path.
#include "frame/path.h"
#include "vector/avx_common.h"
#include "vector/cache_size.h"
#include "vector/vector.h"

NUV_PATH_BEGIN

// The process-wide cache size, when the query knows it.
std::int32_t StreamingCacheSize() {
  std::int32_t size = -1;
  return GetCacheSize(&size) == nuvStsNoErr ? size : -1;
}

namespace {

// Non-temporal 64-byte steps from a 64-byte aligned destination, the leading
// and trailing bytes by the vector copy, and a store fence.
void StreamingCopy(NuvByte* d, const NuvByte* s, std::int32_t n) {
  const std::int32_t k = BytesToBoundary(d, 64);
  if (k) {
    VectorCopy(d, s, k);
    d += k;
    s += k;
    n -= k;
  }
  for (; n >= 64; n -= 64, d += 64, s += 64) {
    Stream32(d, LoadU32(s));
    Stream32(d + 32, LoadU32(s + 32));
  }
  if (n > 0) VectorCopy(d, s, n);
  _mm_sfence();
}

// From the end: the bytes past the destination's last 64-byte boundary, then
// the aligned body in 64-byte steps (upper half first), then the head.
void PageBackwardCopy(NuvByte* d, const NuvByte* s, std::int32_t n) {
  const std::int32_t tail = static_cast<std::int32_t>((Addr(d) + static_cast<std::uint32_t>(n)) & 63);
  const std::int32_t body = n - tail;
  if (tail) VectorCopy(d + body, s + body, tail);
  const std::int32_t head = BytesToBoundary(d, 64);
  for (std::int32_t off = body - 64; off >= head; off -= 64) {
    Store32(d + off + 32, LoadU32(s + off + 32));
    Store32(d + off, LoadU32(s + off));
  }
  if (head) VectorCopy(d, s, head);
}

}  // namespace

ByteRoute RouteCopy(const void* src, const void* dst, std::int32_t n, CacheSizeFn cacheSize) {
  if (n < 0x8000) return VectorCopyRoute(src, dst, n);
  if (n > 0x400000) {
    const std::int32_t cache = cacheSize();
    if (cache > 0 && 2 * static_cast<std::int64_t>(n) >= cache) return ByteRoute::kStreaming;
  }
  // How far the destination's page offset lies above the source's, wrapped.
  const std::uint32_t e = static_cast<std::uint32_t>(Addr(dst) & 4095) - static_cast<std::uint32_t>(Addr(src) & 4095);
  return e >= 160 ? ByteRoute::kStringCopy : ByteRoute::kPageBackward;
}

namespace {

__attribute__((noinline)) void CopyLarge(const void* src, void* dst, std::int32_t n) {
  NuvByte* d = static_cast<NuvByte*>(dst);
  const NuvByte* s = static_cast<const NuvByte*>(src);
  switch (RouteCopy(src, dst, n, &StreamingCacheSize)) {
    case ByteRoute::kStreaming: StreamingCopy(d, s, n); break;
    case ByteRoute::kStringCopy: StringCopy(d, s, n); break;
    case ByteRoute::kPageBackward: PageBackwardCopy(d, s, n); break;
    default: VectorCopy(d, s, n); break;
  }
  _mm256_zeroupper();
}

}  // namespace

#include "vector/avx_entry.inc"

NUV_PATH_END
