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

namespace {

// The small-size rule of the vector copy inline, everything else out of line.
inline void CopyBytesInline(const void* src, void* dst, std::int32_t n) {
  if (n < 256) {
    VectorCopySmall(static_cast<NuvByte*>(dst), static_cast<const NuvByte*>(src), n);
    _mm256_zeroupper();
  } else {
    CopyLarge(src, dst, n);
  }
}

inline void ClearBytesInline(void* dst, std::int32_t n) { AvxClearInline(dst, n); }

}  // namespace

void* CopyBytes(const void* src, void* dst, std::int32_t n) {
  CopyBytesInline(src, dst, n);
  return dst;
}

ByteRoute RouteClear(const void*, std::int32_t n, CacheSizeFn) { return AvxClearRoute(n); }

void* ClearBytes(void* dst, std::int32_t n) {
  ClearBytesInline(dst, n);
  return dst;
}

#include "vector/vector_entry.inc"

NUV_PATH_END
