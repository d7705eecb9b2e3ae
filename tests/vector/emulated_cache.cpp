// SPDX-License-Identifier: BSD-3-Clause
// Run on an emulated processor that calls itself "GenuineUlvan" (and reports
// an L3 cache of 16 MiB in leaf 4, and descriptor 0x4D in leaf 2): the cache
// query must find 16 MiB, every path's streaming decision must see it, and a
// 16 MiB copy and clear must stream (or take the string instructions on the
// AVX path) with an exact result.
//
//   vector_emulated_cache
//
// Exit status 0 when all holds; a message and status 1 otherwise.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/path_table.h"
#include "vector/bytes.h"
#include "vector/cache_size.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what, int path = -1) {
  if (ok) return;
  ++g_failures;
  std::fprintf(stderr, "vector_emulated_cache: FAILED: %s%s%s\n", what, path >= 0 ? " on path " : "",
               path >= 0 ? nuv::kPathOps[path].name : "");
}

struct Ops {
  void* (*copy)(const void*, void*, std::int32_t);
  void* (*clear)(void*, std::int32_t);
  nuv::ByteRoute (*routeCopy)(const void*, const void*, std::int32_t, nuv::CacheSizeFn);
  nuv::ByteRoute (*routeClear)(const void*, std::int32_t, nuv::CacheSizeFn);
  std::int32_t (*cacheSize)();
  nuv::ByteRoute copyRoute, clearRoute;
};

#define NUV_OPS(ns, copyRoute, clearRoute)                                                                         \
  {                                                                                                                \
    nuv::ns::CopyBytes, nuv::ns::ClearBytes, nuv::ns::RouteCopy, nuv::ns::RouteClear, nuv::ns::StreamingCacheSize, \
        nuv::ByteRoute::copyRoute, nuv::ByteRoute::clearRoute                                                      \
  }
const Ops kOps[nuv::kNumPaths] = {
    NUV_OPS(sse2, kStreaming, kStreaming),   NUV_OPS(ssse3, kStreaming, kStreaming),
    NUV_OPS(sse42, kStreaming, kStreaming),  NUV_OPS(avx, kStringCopy, kStringStore),
    NUV_OPS(avx2, kStreaming, kStringStore),
};

}  // namespace

int main() {
  constexpr std::int32_t k16MiB = 16 * 1024 * 1024;
  std::int32_t size = 0;
  Check(nuv::GetCacheSize(&size) == nuvStsNoErr, "cache query status");
  Check(size == k16MiB, "cache size of 16 MiB");
  if (size != k16MiB) std::fprintf(stderr, "vector_emulated_cache: the query found %d bytes\n", size);

  // A destination 64-byte aligned, a source 8 bytes past a 64-byte boundary.
  std::vector<unsigned char> storage(2 * static_cast<std::size_t>(k16MiB) + 4096);
  const std::uintptr_t base = (reinterpret_cast<std::uintptr_t>(storage.data()) + 63) & ~std::uintptr_t{63};
  unsigned char* src = reinterpret_cast<unsigned char*>(base + 8);
  unsigned char* dst = reinterpret_cast<unsigned char*>(base + k16MiB + 1024);
  std::uint32_t x = 12345;
  for (std::int32_t i = 0; i < k16MiB; ++i) {
    x = x * 1664525u + 1013904223u;
    src[i] = static_cast<unsigned char>(x >> 24);
  }

  for (int p = 0; p < nuv::kNumPaths; ++p) {
    const Ops& ops = kOps[p];
    if (p != nuv::PathAvx) Check(ops.cacheSize() == k16MiB, "streaming decision sees 16 MiB", p);
    Check(ops.routeCopy(src, dst, k16MiB, ops.cacheSize) == ops.copyRoute, "route of a 16 MiB copy", p);
    std::memset(dst, 0xCD, k16MiB);
    ops.copy(src, dst, k16MiB);
    Check(std::memcmp(src, dst, k16MiB) == 0, "exact 16 MiB copy", p);
    Check(ops.routeClear(dst, k16MiB, ops.cacheSize) == ops.clearRoute, "route of a 16 MiB clear", p);
    ops.clear(dst, k16MiB);
    bool zero = true;
    for (std::int32_t i = 0; i < k16MiB; ++i) zero = zero && dst[i] == 0;
    Check(zero, "exact 16 MiB clear", p);
  }

  if (g_failures == 0) std::printf("vector_emulated_cache: 16 MiB found, copies and clears exact\n");
  return g_failures == 0 ? 0 : 1;
}
