// SPDX-License-Identifier: BSD-3-Clause
// Declarations of every code path's byte kernels.
#ifndef NUV_VECTOR_BYTES_H
#define NUV_VECTOR_BYTES_H

#include <cstdint>

#include "frame/path.h"
#include "vector/cache_size.h"
#include "vector/routes.h"

namespace nuv {

// The counts are at least 1; source and destination never overlap.
// clang-format off
NUV_IN_EVERY_PATH(
void* CopyBytes(const void* src, void* dst, std::int32_t n);
void* ClearBytes(void* dst, std::int32_t n);

// The route CopyBytes / ClearBytes take for these arguments, asking
// `cacheSize` only when the call reaches a streaming test.
ByteRoute RouteCopy(const void* src, const void* dst, std::int32_t n, CacheSizeFn cacheSize);
ByteRoute RouteClear(const void* dst, std::int32_t n, CacheSizeFn cacheSize);

// The cache size that this path's kernels stream against (0 or less: unknown).
std::int32_t StreamingCacheSize();
)
// clang-format on

// The compact descriptor rows of the SSE paths: descriptor byte and size byte
// c, the size being (c >> 4) * 2^((c & 15) + 18) bytes.
struct CompactCacheRow {
  std::uint8_t descriptor;
  std::uint8_t size;
};

static inline std::int32_t DecodeCompactCacheSize(std::uint8_t c) {
  const std::uint64_t size = static_cast<std::uint64_t>(c >> 4) << ((c & 15) + 18);
  return size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(size);
}

NUV_IN_SSE_PATHS(extern const CompactCacheRow kCompactCacheTable[kCompactCacheRows];)

}  // namespace nuv

#endif
