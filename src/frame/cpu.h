// SPDX-License-Identifier: BSD-3-Clause
// Processor identification, feature detection and the choice of code path.
//
// The processor is read through a seam (CpuReader): the real CPUID and XGETBV
// by default, register values fed by a test otherwise. Baseline code: it runs
// on any processor.
#ifndef NUV_FRAME_CPU_H
#define NUV_FRAME_CPU_H

#include <atomic>
#include <cstdint>

namespace nuv {

struct CpuidRegs {
  std::uint32_t eax, ebx, ecx, edx;
};

// Bits of the CPUID leaves and of XCR0 that detection reads, by name.
namespace cpuid {
// CPUID(1, 0) ECX
constexpr std::uint32_t kEcxSse3 = 1u << 0, kEcxSsse3 = 1u << 9, kEcxFma = 1u << 12, kEcxSse41 = 1u << 19,
                        kEcxSse42 = 1u << 20, kEcxMovbe = 1u << 22, kEcxOsxsave = 1u << 27, kEcxAvx = 1u << 28;
// CPUID(1, 0) EDX
constexpr std::uint32_t kEdxSse2 = 1u << 26;
// CPUID(7, 0) EBX
constexpr std::uint32_t kEbxBmi1 = 1u << 3, kEbxAvx2 = 1u << 5, kEbxBmi2 = 1u << 8, kEbx512F = 1u << 16,
                        kEbx512DQ = 1u << 17, kEbx512PF = 1u << 26, kEbx512ER = 1u << 27, kEbx512CD = 1u << 28,
                        kEbx512BW = 1u << 30, kEbx512VL = 1u << 31;
// XCR0
constexpr std::uint64_t kXcrX87 = 1, kXcrSse = 2, kXcrAvx = 4, kXcrAvx512 = 0xE0;
}  // namespace cpuid

struct CpuReader {
  bool (*hasCpuid)();
  CpuidRegs (*cpuid)(std::uint32_t leaf, std::uint32_t subleaf);
  std::uint64_t (*xgetbv0)();  // XCR0; called only when OSXSAVE is reported
};

// The reader that all routines below use; null restores the processor's own.
void SetCpuReader(const CpuReader* reader);
const CpuReader& ProcessorCpuReader();

bool HasCpuid();
CpuidRegs CpuidQuery(std::uint32_t leaf, std::uint32_t subleaf);
std::uint32_t MaxBasicCpuidLeaf();
bool OsSavesAvxState();
bool IsGenuineVendorCpu();

using CpuFeatureMask = std::uint32_t;
enum CpuFeatureBit : std::uint32_t {
  kFeatSse3 = 1u << 3,  // not a rule of its own: the SSSE3 and SSE4.2 objects use it
  kFeatSsse3 = 1u << 4,
  kFeatMovbe = 1u << 5,
  kFeatSse41 = 1u << 6,
  kFeatSse42 = 1u << 7,
  kFeatAvx = 1u << 8,
  kFeatAvxState = 1u << 9,
  kFeatAvx2Group = 1u << 15,
  kFeatAvx512F = 1u << 20,
  kFeatAvx512CD = 1u << 21,
  kFeatAvx512ER = 1u << 22,
  kFeatAvx512PF = 1u << 23,
  kFeatAvx512BW = 1u << 24,
  kFeatAvx512DQ = 1u << 25,
  kFeatAvx512VL = 1u << 26,
};

// The features that a processor with CPUID reports through `reader`: reads
// that reader only (leaf 0, leaf 1, XCR0 only when OSXSAVE is reported, leaf 7
// only when it exists) and touches no cache.
CpuFeatureMask FeaturesFrom(const CpuReader& reader);

// Detection with its process-wide cache. False when there is no CPUID.
bool DetectCpuFeatures(CpuFeatureMask* mask);

// The path for a feature mask: the masking of the AVX family and the rules,
// then down to the best path whose objects use only reported extensions.
int PathForFeatures(CpuFeatureMask mask);

// Chooses the path and publishes it in CpuPath.
void SelectCpuPath();

// CpuPath: -1 until chosen, then 0 to 4. Read inline, so that an export
// costs one load of it and one indirect jump.
extern std::atomic<std::int32_t> g_cpuPath;
static inline int CpuPath() { return g_cpuPath.load(std::memory_order_acquire); }

// Test seams: forget the detection cache and the chosen path, or force a path.
void ResetCpuSelectionForTest();
void StoreCpuPathForTest(int path);

}  // namespace nuv

#endif
