// SPDX-License-Identifier: BSD-3-Clause
#include "vector/cache_size.h"

#include <atomic>

#include "frame/cpu.h"

namespace nuv {

constexpr std::uint32_t KiB = 1024, MiB = 1024 * 1024;

const CacheDescriptor CacheDescriptorTable[kCacheDescriptorRows + 1] = {
    {0xEC, 24 * MiB},  {0xEB, 18 * MiB},  {0x4D, 16 * MiB},  {0xEA, 12 * MiB},
    {0x4C, 12 * MiB},  {0xE4, 8 * MiB},   {0xDE, 8 * MiB},   {0x4B, 8 * MiB},
    {0x47, 8 * MiB},   {0x4E, 6 * MiB},   {0x4A, 6 * MiB},   {0xE3, 4 * MiB},
    {0xDD, 4 * MiB},   {0xD8, 4 * MiB},   {0x49, 4 * MiB},   {0x29, 4 * MiB},
    {0x46, 4 * MiB},   {0x48, 3 * MiB},   {0xE2, 2 * MiB},   {0xDC, 2 * MiB},
    {0xD7, 2 * MiB},   {0xD2, 2 * MiB},   {0x25, 2 * MiB},   {0x7D, 2 * MiB},
    {0x85, 2 * MiB},   {0x45, 2 * MiB},   {0xD6, 1 * MiB},   {0xD1, 1 * MiB},
    {0x23, 1 * MiB},   {0x87, 1 * MiB},   {0x7C, 1 * MiB},   {0x78, 1 * MiB},
    {0x84, 1 * MiB},   {0x44, 1 * MiB},   {0xD0, 512 * KiB}, {0x22, 512 * KiB},
    {0x7B, 512 * KiB}, {0x80, 512 * KiB}, {0x86, 512 * KiB}, {0x3E, 512 * KiB},
    {0x7F, 512 * KiB}, {0x83, 512 * KiB}, {0x43, 512 * KiB}, {0x3D, 384 * KiB},
    {0x21, 256 * KiB}, {0x7A, 256 * KiB}, {0x82, 256 * KiB}, {0x3C, 256 * KiB},
    {0x3F, 256 * KiB}, {0x42, 256 * KiB}, {0x3A, 192 * KiB}, {0x79, 128 * KiB},
    {0x39, 128 * KiB}, {0x3B, 128 * KiB}, {0x41, 128 * KiB}, {0, 0},
};

namespace {

constexpr NuvStatus kNotQueried = 1;

// Published status first, size second: a reader that sees a size of 0 or
// more also sees its status.
std::atomic<std::int32_t> g_cacheSize{-1};
std::atomic<std::int32_t> g_cacheStatus{kNotQueried};

void Publish(std::int32_t size, NuvStatus status) {
  g_cacheStatus.store(status, std::memory_order_release);
  g_cacheSize.store(size, std::memory_order_release);
}

// The largest data or unified cache of leaf 4, 0 when it lists none. A
// product of 2 GiB or more no longer fits the signed 32-bit size: it is
// kept as the largest positive value rather than wrapping negative.
std::int32_t Leaf4CacheSize() {
  std::int32_t largest = 0;
  for (std::uint32_t i = 0; i < 32; ++i) {
    const CpuidRegs r = CpuidQuery(4, i);
    const std::uint32_t type = r.eax & 0x1Fu;
    if (type == 0) break;
    if (type == 2) continue;  // instruction cache
    const std::uint64_t ways = (r.ebx >> 22) + 1ull;
    const std::uint64_t partitions = ((r.ebx >> 12) & 0x3FFu) + 1ull;
    const std::uint64_t line = (r.ebx & 0xFFFu) + 1ull;
    const std::uint64_t sets = static_cast<std::uint64_t>(r.ecx) + 1ull;
    const std::uint64_t product = ways * partitions * line * sets;
    const std::int32_t size = product > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<std::int32_t>(product);
    if (size > largest) largest = size;
  }
  return largest;
}

NuvStatus RunQuery(std::int32_t* out) {
  if (!HasCpuid()) {
    Publish(-1, nuvStsNotSupportedCpu);
    *out = -1;
    return nuvStsNotSupportedCpu;
  }
  const std::uint32_t maxLeaf = MaxBasicCpuidLeaf();
  if (maxLeaf < 2 || !IsGenuineVendorCpu()) {
    Publish(-1, nuvStsNotSupportedCpu);
    *out = -1;
    return nuvStsNotSupportedCpu;
  }
  std::int32_t size = -1;
  if (maxLeaf >= 4) {
    const std::int32_t largest = Leaf4CacheSize();
    if (largest > 0) size = largest;
  } else {
    size = LookupLeaf2CacheSize(CacheDescriptorTable);
  }
  if (size >= 0) {
    Publish(size, nuvStsNoErr);
    *out = size;
    return nuvStsNoErr;
  }
  Publish(0, nuvStsUnknownCacheSize);
  *out = 0;
  return nuvStsUnknownCacheSize;
}

}  // namespace

NuvStatus GetCacheSize(std::int32_t* size) {
  if (!size) return nuvStsNullPtrErr;
  const std::int32_t cached = g_cacheSize.load(std::memory_order_acquire);
  if (cached >= 0) {
    *size = cached;
    return g_cacheStatus.load(std::memory_order_acquire);
  }
  const NuvStatus status = g_cacheStatus.load(std::memory_order_acquire);
  if (status == nuvStsNotSupportedCpu) {
    *size = -1;
    return status;
  }
  // Status 1: nobody has asked yet. Status 0 or 37 with the size still -1: a
  // concurrent first query has published its status but not yet its size;
  // answering -1 with that status would be wrong, so compute the same values
  // here.
  return RunQuery(size);
}

int CollectLeaf2Descriptors(std::uint8_t bytes[15]) {
  const CpuidRegs r = CpuidQuery(2, 0);
  if ((r.eax & 0xFFu) != 1u) return -1;
  int count = 0;
  const std::uint32_t regs[4] = {r.eax, r.ebx, r.ecx, r.edx};
  for (int k = 0; k < 4; ++k) {
    const std::uint32_t v = (regs[k] & 0x80000000u) ? 0u : regs[k];  // bit 31: no descriptors
    if (v == 0) continue;
    for (int b = (k == 0 ? 1 : 0); b < 4; ++b) bytes[count++] = static_cast<std::uint8_t>(v >> (8 * b));
  }
  return count > 0 ? count : -1;
}

std::int32_t LookupLeaf2CacheSize(const CacheDescriptor* table) {
  std::uint8_t bytes[15];
  const int count = CollectLeaf2Descriptors(bytes);
  if (count < 0) return -1;
  for (const CacheDescriptor* row = table; row->descriptor != 0; ++row) {
    const std::uint8_t d = static_cast<std::uint8_t>(row->descriptor);
    for (int i = 0; i < count; ++i)
      if (bytes[i] == d) return static_cast<std::int32_t>(row->size);
  }
  return -1;
}

void ResetCacheSizeForTest() { StoreCacheStateForTest(-1, kNotQueried); }

void StoreCacheStateForTest(std::int32_t size, NuvStatus status) {
  g_cacheStatus.store(status, std::memory_order_release);
  g_cacheSize.store(size, std::memory_order_release);
}

}  // namespace nuv
