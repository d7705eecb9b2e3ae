// SPDX-License-Identifier: BSD-3-Clause
// The size of the processor's largest cache, found once per process from the
// deterministic cache parameters (CPUID leaf 4) or the cache descriptors
// (CPUID leaf 2), and the descriptor table with its leaf-2 lookup. Baseline
// code: it runs on any processor and reads it through the seam of frame/cpu.h.
#ifndef NUV_VECTOR_CACHE_SIZE_H
#define NUV_VECTOR_CACHE_SIZE_H

#include <cstdint>

#include "nuvs.h"

namespace nuv {

// Status codes of the query beyond those of the public header.
constexpr NuvStatus nuvStsNotSupportedCpu = 36;
constexpr NuvStatus nuvStsUnknownCacheSize = 37;

struct CacheDescriptor {
  std::uint32_t descriptor;  // only the low byte is compared; 0 ends a table
  std::uint32_t size;        // bytes
};

// Ordered by falling size, so that the first match names the largest cache.
constexpr int kCacheDescriptorRows = 55;
extern const CacheDescriptor CacheDescriptorTable[kCacheDescriptorRows + 1];

// The first rows, 512 KiB and up, that the SSE-path kernels keep in compact form.
constexpr int kCompactCacheRows = 43;

// Stores the size in *size and returns 0, 36 or 37; -8 for a null pointer.
NuvStatus GetCacheSize(std::int32_t* size);

// The size of the first row of `table` whose descriptor CPUID leaf 2 reports, or -1.
std::int32_t LookupLeaf2CacheSize(const CacheDescriptor* table);

// The descriptor bytes that CPUID leaf 2 reports, at most 15; -1 when leaf 2
// must be read more than once (or not at all) or reports no descriptor.
int CollectLeaf2Descriptors(std::uint8_t bytes[15]);

// Test seams: back to (size -1, status 1), or any pair a concurrent first
// query can leave visible.
void ResetCacheSizeForTest();
void StoreCacheStateForTest(std::int32_t size, NuvStatus status);

}  // namespace nuv

#endif
