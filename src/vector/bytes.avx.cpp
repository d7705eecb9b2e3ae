// Byte copy and clear of the AVX path.
#include "frame/path.h"
#include "frame/paths.h"
#include "vector/avx_common.h"

NUV_PATH_BEGIN

// This path never streams.
std::int32_t StreamingCacheSize() { return -1; }

ByteRoute RouteCopy(const void* src, const void* dst, std::int32_t n, CacheSizeFn) {
  return n < 0x8000 ? VectorCopyRoute(src, dst, n) : ByteRoute::kStringCopy;
}

namespace {

__attribute__((noinline)) void CopyLarge(const void* src, void* dst, std::int32_t n) {
  NuvByte* d = static_cast<NuvByte*>(dst);
  const NuvByte* s = static_cast<const NuvByte*>(src);
  if (RouteCopy(src, dst, n, &StreamingCacheSize) == ByteRoute::kStringCopy)
    StringCopy(d, s, n);
  else
    VectorCopy(d, s, n);
  _mm256_zeroupper();
}

}  // namespace

#include "vector/avx_entry.inc"

NUV_PATH_END
