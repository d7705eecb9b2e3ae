// Declarations of every code path's byte kernels.
#ifndef NUV_VECTOR_BYTES_H
#define NUV_VECTOR_BYTES_H

#include <cstdint>

#include "vector/routes.h"

namespace nuv {
namespace sse2 {
#include "vector/bytes_api.inc"
}
namespace ssse3 {
#include "vector/bytes_api.inc"
}
namespace sse42 {
#include "vector/bytes_api.inc"
}
namespace avx {
#include "vector/bytes_api.inc"
}
namespace avx2 {
#include "vector/bytes_api.inc"
}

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

namespace sse2 {
extern const CompactCacheRow kCompactCacheTable[43];
}
namespace ssse3 {
extern const CompactCacheRow kCompactCacheTable[43];
}
namespace sse42 {
extern const CompactCacheRow kCompactCacheTable[43];
}

}  // namespace nuv

#endif
