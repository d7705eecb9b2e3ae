// Byte copy and clear of the AVX path.
#include "frame/path.h"
#include "vector/avx_common.h"

NUV_PATH_BEGIN

// This path never streams.
std::int32_t StreamingCacheSize() { return -1; }

ByteRoute RouteCopy(const void* src, const void* dst, std::int32_t n, CacheSizeFn) {
  return n < 0x8000 ? VectorCopyRoute(src, dst, n) : ByteRoute::kStringCopy;
}

void* CopyBytes(const void* src, void* dst, std::int32_t n) {
  NuvByte* d = static_cast<NuvByte*>(dst);
  const NuvByte* s = static_cast<const NuvByte*>(src);
  if (n < 0x8000)
    VectorCopy(d, s, n);
  else
    StringCopy(d, s, n);
  _mm256_zeroupper();
  return dst;
}

ByteRoute RouteClear(const void*, std::int32_t n, CacheSizeFn) { return AvxClearRoute(n); }

void* ClearBytes(void* dst, std::int32_t n) { return AvxClearBytes(dst, n); }

NUV_PATH_END
