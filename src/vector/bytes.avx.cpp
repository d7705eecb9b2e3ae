// SPDX-License-Identifier: BSD-3-Clause
// Byte copy and clear of the AVX path.
#include "frame/path.h"
#include "vector/avx_common.h"
#include "vector/vector.h"

NUV_PATH_BEGIN

// This path never streams.
std::int32_t StreamingCacheSize() { return -1; }

ByteRoute RouteCopy(const void* src, const void* dst, std::int32_t n, CacheSizeFn) {
  return n < 0x8000 ? VectorCopyRoute(src, dst, n) : ByteRoute::kStringCopy;
}

namespace {

// From 32 KiB, where RouteCopy gives the string copy whatever the addresses.
__attribute__((noinline)) void CopyLarge(const void* src, void* dst, std::int32_t n) {
  StringCopy(static_cast<NuvByte*>(dst), static_cast<const NuvByte*>(src), n);
}

}  // namespace

#include "vector/avx_entry.inc"

NUV_PATH_END
