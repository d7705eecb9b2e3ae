// SPDX-License-Identifier: BSD-3-Clause
// Every path's byte kernels and route functions, by path index, and a
// buffer pair for exact-copy checks with guard bytes.
#ifndef NUV_TESTS_VECTOR_OPS_H
#define NUV_TESTS_VECTOR_OPS_H

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "api/path_table.h"
#include "support/guarded.h"
#include "vector/bytes.h"

namespace nuv {
// Route names in failure messages.
inline void PrintTo(ByteRoute r, std::ostream* os) { *os << ByteRouteName(r); }
}  // namespace nuv

namespace nuvtest {

struct ByteOps {
  void* (*copy)(const void*, void*, std::int32_t);
  void* (*clear)(void*, std::int32_t);
  nuv::ByteRoute (*routeCopy)(const void*, const void*, std::int32_t, nuv::CacheSizeFn);
  nuv::ByteRoute (*routeClear)(const void*, std::int32_t, nuv::CacheSizeFn);
  std::int32_t (*streamingCacheSize)();
};

#define NUV_BYTE_OPS(ns, ...) \
  {nuv::ns::CopyBytes, nuv::ns::ClearBytes, nuv::ns::RouteCopy, nuv::ns::RouteClear, nuv::ns::StreamingCacheSize},
inline const ByteOps kByteOps[nuv::kNumPaths] = {NUV_FOR_EACH_PATH(NUV_BYTE_OPS, )};
#undef NUV_BYTE_OPS

// Bytes that differ from their neighbours and from the fill and guard
// patterns, so that a misplaced or missing byte shows.
inline std::vector<unsigned char> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  for (unsigned char& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

// A source region at `srcOffset` past a 64-byte boundary holding `content`,
// and a guarded destination of the same size at `dstOffset`.
struct CopyFixture {
  CopyFixture(const std::vector<unsigned char>& content, std::size_t srcOffset, std::size_t dstOffset)
      : src(content.size(), srcOffset), dst(content.size(), dstOffset) {
    std::memcpy(src.bytes(), content.data(), content.size());
  }
  bool Exact() { return std::memcmp(src.bytes(), dst.bytes(), src.size()) == 0; }
  GuardedBuffer src, dst;
};

// A source at `srcOffset` past a 4 KiB boundary and a destination at
// `dstOffset` (below 4096) past a later one, so that the page offsets that
// some kernels choose their direction by are fixed; 64 guard bytes on both
// sides of the destination.
class PagedCopy {
 public:
  static constexpr unsigned char kPattern = 0xA5;
  PagedCopy(const std::vector<unsigned char>& content, std::size_t srcOffset, std::size_t dstOffset)
      : n_(content.size()), storage_(2 * content.size() + 6 * 4096) {
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(storage_.data());
    const std::uintptr_t page = (base + 4095) & ~std::uintptr_t{4095};
    src_ = reinterpret_cast<unsigned char*>(page + srcOffset);
    const std::uintptr_t dstPage = (page + srcOffset + n_ + 2 * 4096) & ~std::uintptr_t{4095};
    dst_ = reinterpret_cast<unsigned char*>(dstPage + dstOffset);
    std::memcpy(src_, content.data(), n_);
    std::memset(dst_ - 64, kPattern, n_ + 128);
  }
  unsigned char* src() { return src_; }
  unsigned char* dst() { return dst_; }
  bool Exact() const { return std::memcmp(src_, dst_, n_) == 0; }
  bool GuardsIntact() const {
    for (int g = 0; g < 64; ++g)
      if (dst_[-1 - g] != kPattern || dst_[n_ + g] != kPattern) return false;
    return true;
  }

 private:
  std::size_t n_;
  std::vector<unsigned char> storage_;
  unsigned char* src_ = nullptr;
  unsigned char* dst_ = nullptr;
};

inline bool AllZero(const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

}  // namespace nuvtest

#endif
