// SPDX-License-Identifier: BSD-3-Clause
// A fake processor for the cache-size tests: a vendor, a highest basic leaf,
// the registers of CPUID leaf 2 and the sub-leaves of leaf 4, and a count of
// every question the library asks it. Installed through the processor seam
// for the life of a ScopedFakeCpu, with the cache-size query forgotten before
// and after.
#ifndef NUV_TESTS_CACHE_FAKE_CPU_H
#define NUV_TESTS_CACHE_FAKE_CPU_H

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "frame/cpu.h"
#include "vector/cache_size.h"

namespace nuvtest {

struct FakeCacheCpu {
  bool hasCpuid = true;
  std::uint32_t maxLeaf = 4;
  bool genuine = true;
  nuv::CpuidRegs leaf2{1, 0, 0, 0};
  std::vector<nuv::CpuidRegs> leaf4;  // type 0 beyond the last sub-leaf

  std::atomic<int> questions{0};  // CPUID executions and CPUID-presence tests
  std::atomic<int> leaf2Reads{0};
  std::atomic<int> leaf4Reads{0};
  std::atomic<std::uint32_t> highestLeaf4Subleaf{0};
};

// Sub-leaf of leaf 4 for a cache of the given type and geometry.
inline nuv::CpuidRegs Leaf4Cache(std::uint32_t type, std::uint32_t ways, std::uint32_t partitions,
                                 std::uint32_t lineSize, std::uint32_t sets) {
  return {type | (1u << 5), ((ways - 1) << 22) | ((partitions - 1) << 12) | (lineSize - 1), sets - 1, 0};
}

// Leaf-2 registers holding these descriptor bytes after the count byte 1.
inline nuv::CpuidRegs Leaf2With(std::initializer_list<std::uint8_t> descriptors) {
  std::uint32_t regs[4] = {1, 0, 0, 0};
  int slot = 1;
  for (std::uint8_t d : descriptors) {
    regs[slot / 4] |= static_cast<std::uint32_t>(d) << (8 * (slot % 4));
    ++slot;
  }
  return {regs[0], regs[1], regs[2], regs[3]};
}

class ScopedFakeCpu {
 public:
  explicit ScopedFakeCpu(FakeCacheCpu& cpu) {
    Current() = &cpu;
    nuv::ResetCacheSizeForTest();
    nuv::SetCpuReader(&kReader);
  }
  ~ScopedFakeCpu() {
    nuv::SetCpuReader(nullptr);
    nuv::ResetCacheSizeForTest();
    Current() = nullptr;
  }
  ScopedFakeCpu(const ScopedFakeCpu&) = delete;
  ScopedFakeCpu& operator=(const ScopedFakeCpu&) = delete;

 private:
  static FakeCacheCpu*& Current() {
    static FakeCacheCpu* cpu = nullptr;
    return cpu;
  }
  static bool HasCpuid() {
    ++Current()->questions;
    return Current()->hasCpuid;
  }
  static nuv::CpuidRegs Cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
    FakeCacheCpu& c = *Current();
    ++c.questions;
    switch (leaf) {
      case 0:
        // "GenuineUlvan", or another twelve characters.
        return c.genuine ? nuv::CpuidRegs{c.maxLeaf, 0x756e6547u, 0x6e61766cu, 0x55656e69u}
                         : nuv::CpuidRegs{c.maxLeaf, 0x6e65704fu, 0x21212121u, 0x646e6556u};
      case 2: ++c.leaf2Reads; return c.leaf2;
      case 4: {
        ++c.leaf4Reads;
        std::uint32_t seen = c.highestLeaf4Subleaf.load();
        while (subleaf > seen && !c.highestLeaf4Subleaf.compare_exchange_weak(seen, subleaf)) {
        }
        return subleaf < c.leaf4.size() ? c.leaf4[subleaf] : nuv::CpuidRegs{0, 0, 0, 0};
      }
      default: return {0, 0, 0, 0};
    }
  }
  static std::uint64_t Xgetbv0() { return 0; }
  static constexpr nuv::CpuReader kReader = {&HasCpuid, &Cpuid, &Xgetbv0};
};

// Leaf 4 of a processor with an L1 data cache of 32 KiB, an L1 instruction
// cache of 32 KiB, an L2 of 256 KiB and an L3 of 8 MiB.
inline std::vector<nuv::CpuidRegs> FourLevelLeaf4() {
  return {Leaf4Cache(1, 8, 1, 64, 64), Leaf4Cache(2, 8, 1, 64, 64), Leaf4Cache(3, 4, 1, 64, 1024),
          Leaf4Cache(3, 16, 1, 64, 8192)};
}

// A processor of the right vendor whose largest cache is `cache` bytes, in
// leaf 4 and, when the descriptor table has a row of that size, in leaf 2.
struct FakeCacheOf {
  explicit FakeCacheOf(std::int32_t cache) {
    std::uint8_t descriptor = 0;
    for (int r = 0; r < nuv::kCacheDescriptorRows; ++r)
      if (nuv::CacheDescriptorTable[r].size == static_cast<std::uint32_t>(cache)) {
        descriptor = static_cast<std::uint8_t>(nuv::CacheDescriptorTable[r].descriptor);
        break;
      }
    cpu.maxLeaf = 4;
    cpu.leaf2 = Leaf2With({0x30, descriptor});
    const std::uint32_t sets = static_cast<std::uint32_t>(cache) / (16 * 64);
    cpu.leaf4 = {Leaf4Cache(1, 8, 1, 64, 64), Leaf4Cache(3, 16, 1, 64, sets)};
  }
  FakeCacheCpu cpu;
};

}  // namespace nuvtest

#endif
