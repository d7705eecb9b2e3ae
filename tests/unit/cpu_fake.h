// SPDX-License-Identifier: BSD-3-Clause
// A fake processor for the detection and dispatch tests: register values for
// the CPUID leaves and XCR0, installed through the library's processor seam,
// with a count of every read.
#ifndef NUV_TEST_CPU_FAKE_H
#define NUV_TEST_CPU_FAKE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "frame/cpu.h"
#include "frame/path.h"

namespace nuvtest {

// The register bits by name, as detection reads them.
using namespace nuv::cpuid;

struct FakeProfile {
  bool hasCpuid = true;
  nuv::CpuidRegs leaf0{};
  nuv::CpuidRegs leaf1{};
  nuv::CpuidRegs leaf7{};
  std::uint64_t xcr0 = 0;
};

// Registers of CPUID(0, 0) for a highest basic leaf and a 12-character vendor.
inline nuv::CpuidRegs VendorLeaf(std::uint32_t maxLeaf, const char* vendor) {
  nuv::CpuidRegs r{maxLeaf, 0, 0, 0};
  std::memcpy(&r.ebx, vendor, 4);
  std::memcpy(&r.edx, vendor + 4, 4);
  std::memcpy(&r.ecx, vendor + 8, 4);
  return r;
}

// The profile of a processor with the given feature registers.
inline FakeProfile Profile(std::uint32_t maxLeaf, std::uint32_t ecx1, std::uint32_t ebx7, std::uint64_t xcr0) {
  FakeProfile p;
  p.leaf0 = VendorLeaf(maxLeaf, "GenuineIntel");
  p.leaf1 = {0x000306C3u, 0x00100800u, ecx1, kEdxSse2 | 0x078BFBFFu};
  // Also answered when the highest basic leaf is below 7, as a processor
  // answers an unsupported leaf with the data of another: a detection that
  // reads it there is caught by the result.
  p.leaf7 = {0, ebx7, 0, 0};
  p.xcr0 = xcr0;
  return p;
}

struct FakeCounts {
  int hasCpuid = 0;
  int cpuid = 0;
  int cpuidLeaf7 = 0;
  int xgetbv = 0;
  int xgetbvWithoutOsxsave = 0;  // would fault on a real processor
  std::uint32_t lastLeaf = 0, lastSubleaf = 0;
};

// The one fake processor of the test binary (the seam takes plain functions).
class FakeCpu {
 public:
  static FakeProfile& profile() { return profile_; }
  static FakeCounts& counts() { return counts_; }
  static const nuv::CpuReader* reader() { return &kReader; }

 private:
  static bool HasCpuid() {
    ++counts_.hasCpuid;
    return profile_.hasCpuid;
  }
  static nuv::CpuidRegs Cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
    ++counts_.cpuid;
    counts_.lastLeaf = leaf;
    counts_.lastSubleaf = subleaf;
    switch (leaf) {
      case 0: return profile_.leaf0;
      case 1: return profile_.leaf1;
      case 7: ++counts_.cpuidLeaf7; return subleaf == 0 ? profile_.leaf7 : nuv::CpuidRegs{};
      default: return nuv::CpuidRegs{};
    }
  }
  static std::uint64_t Xgetbv0() {
    ++counts_.xgetbv;
    if (!(profile_.leaf1.ecx & kEcxOsxsave)) ++counts_.xgetbvWithoutOsxsave;
    return profile_.xcr0;
  }

  static inline FakeProfile profile_{};
  static inline FakeCounts counts_{};
  static constexpr nuv::CpuReader kReader{HasCpuid, Cpuid, Xgetbv0};
};

// Installs a fresh fake processor with an empty detection cache and no
// chosen path, and puts the real processor and an empty selection back after
// the test.
class FakeCpuTest : public ::testing::Test {
 protected:
  void SetUp() override { Install(FakeProfile{}); }
  void TearDown() override {
    nuv::SetCpuReader(nullptr);
    nuv::ResetCpuSelectionForTest();
  }
  static void Install(const FakeProfile& p) {
    FakeCpu::profile() = p;
    FakeCpu::counts() = FakeCounts{};
    nuv::SetCpuReader(FakeCpu::reader());
    nuv::ResetCpuSelectionForTest();
  }
};

}  // namespace nuvtest

#endif
