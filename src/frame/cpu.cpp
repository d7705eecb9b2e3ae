// SPDX-License-Identifier: BSD-3-Clause
#include "frame/cpu.h"

#include <atomic>

#include "frame/path.h"

namespace nuv {
namespace {

// CPUID exists when bit 21 (ID) of EFLAGS can be toggled. The original flags
// are restored before the test ends.
bool RealHasCpuid() {
#if defined(__x86_64__)
  std::uint64_t before, after;
  __asm__ volatile(
      "subq $128, %%rsp\n\t"  // step over the red zone before pushing
      "pushfq\n\t"
      "pushfq\n\t"
      "popq %0\n\t"
      "movq %0, %1\n\t"
      "xorq $0x200000, %1\n\t"
      "pushq %1\n\t"
      "popfq\n\t"
      "pushfq\n\t"
      "popq %1\n\t"
      "popfq\n\t"
      "addq $128, %%rsp\n\t"
      : "=&r"(before), "=&r"(after)
      :
      : "cc", "memory");
#else
  std::uint32_t before, after;
  __asm__ volatile(
      "pushfl\n\t"
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl $0x200000, %1\n\t"
      "pushl %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %1\n\t"
      "popfl\n\t"
      : "=&r"(before), "=&r"(after)
      :
      : "cc", "memory");
#endif
  return ((before ^ after) & 0x200000u) != 0;
}

CpuidRegs RealCpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  CpuidRegs r;
  __asm__ volatile("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(subleaf));
  return r;
}

std::uint64_t RealXgetbv0() {
  std::uint32_t lo, hi;
  // XGETBV, encoded as bytes so that no instruction-set flag is needed.
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0u));
  return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

const CpuReader kProcessorReader = {RealHasCpuid, RealCpuid, RealXgetbv0};
std::atomic<const CpuReader*> g_reader{&kProcessorReader};

// Process-wide values, each published with single aligned 32-bit stores.
std::atomic<std::uint32_t> g_featureMask{0};
std::atomic<std::uint32_t> g_featuresDetected{0};

const CpuReader& Reader() { return *g_reader.load(std::memory_order_acquire); }

}  // namespace

std::atomic<std::int32_t> g_cpuPath{-1};
static_assert(sizeof(g_cpuPath) == 4 && std::atomic<std::int32_t>::is_always_lock_free,
              "CpuPath is published with single 32-bit stores");

void SetCpuReader(const CpuReader* reader) {
  g_reader.store(reader ? reader : &kProcessorReader, std::memory_order_release);
}

const CpuReader& ProcessorCpuReader() { return kProcessorReader; }

bool HasCpuid() { return Reader().hasCpuid(); }

CpuidRegs CpuidQuery(std::uint32_t leaf, std::uint32_t subleaf) { return Reader().cpuid(leaf, subleaf); }

std::uint32_t MaxBasicCpuidLeaf() { return CpuidQuery(0, 0).eax; }

namespace {

bool OsSavesAvxStateFrom(const CpuReader& r) {
  const CpuidRegs l1 = r.cpuid(1, 0);
  const std::uint32_t osxsaveAndAvx = cpuid::kEcxOsxsave | cpuid::kEcxAvx;
  if ((l1.ecx & osxsaveAndAvx) != osxsaveAndAvx) return false;
  const std::uint64_t xcr0 = r.xgetbv0();
  const std::uint64_t sseAndAvx = cpuid::kXcrSse | cpuid::kXcrAvx;  // register state the OS saves
  return (xcr0 & sseAndAvx) == sseAndAvx;
}

}  // namespace

bool OsSavesAvxState() { return OsSavesAvxStateFrom(Reader()); }

bool IsGenuineVendorCpu() {
  const CpuidRegs r = CpuidQuery(0, 0);
  // "GenuineUlvan" as the little-endian words of EBX, EDX, ECX.
  return r.ebx == 0x756e6547u /* Genu */ && r.edx == 0x55656e69u /* ineU */ && r.ecx == 0x6e61766cu /* lvan */;
}

CpuFeatureMask FeaturesFrom(const CpuReader& r) {
  using namespace cpuid;
  const std::uint32_t maxLeaf = r.cpuid(0, 0).eax;
  const std::uint32_t ecx1 = r.cpuid(1, 0).ecx;
  CpuFeatureMask m = 0;
  if (ecx1 & kEcxSse3) m |= kFeatSse3;
  if (ecx1 & kEcxSsse3) m |= kFeatSsse3;
  if (ecx1 & kEcxMovbe) m |= kFeatMovbe;
  if (ecx1 & kEcxSse41) m |= kFeatSse41;
  if (ecx1 & kEcxSse42) m |= kFeatSse42;
  if (ecx1 & kEcxAvx) m |= kFeatAvx;
  if ((ecx1 & kEcxOsxsave) && (ecx1 & kEcxAvx) && OsSavesAvxStateFrom(r)) m |= kFeatAvxState;

  if (maxLeaf >= 7) {
    const std::uint32_t ebx7 = r.cpuid(7, 0).ebx;
    if (ebx7 & kEbx512F) m |= kFeatAvx512F;
    if (ebx7 & kEbx512CD) m |= kFeatAvx512CD;
    if (ebx7 & kEbx512ER) m |= kFeatAvx512ER;
    if (ebx7 & kEbx512PF) m |= kFeatAvx512PF;
    if (ebx7 & kEbx512BW) m |= kFeatAvx512BW;
    if (ebx7 & kEbx512DQ) m |= kFeatAvx512DQ;
    if (ebx7 & kEbx512VL) m |= kFeatAvx512VL;
    const std::uint32_t group = kEbxAvx2 | kEbxBmi1 | kEbxBmi2;
    if ((ecx1 & kEcxFma) && (ebx7 & group) == group) m |= kFeatAvx2Group;
  }
  return m;
}

bool DetectCpuFeatures(CpuFeatureMask* mask) {
  if (g_featuresDetected.load(std::memory_order_acquire)) {
    *mask = g_featureMask.load(std::memory_order_relaxed);
    return true;
  }
  if (!HasCpuid()) return false;
  const CpuFeatureMask m = FeaturesFrom(Reader());

  // The mask before the flag: a reader that sees the flag sees the mask.
  g_featureMask.store(m, std::memory_order_relaxed);
  g_featuresDetected.store(1, std::memory_order_release);
  *mask = m;
  return true;
}

namespace {

// The extensions beyond SSE2 that each path's objects may contain: exactly
// what the path's compiler flags enable (-mssse3 brings SSE3 with it, as in
// movddup; -msse4.2 brings SSSE3 and SSE4.1, as in palignr and blendvpd). The
// AVX objects are VEX-encoded throughout and need AVX alone; the AVX2 objects
// use FMA, AVX2 and, on 32-bit x86, BMI2 (shlx). Real processors report all of these with
// the features that the rules test; processors masked by a virtual machine
// or an emulator may not. One constant per path, by its namespace's name;
// kPathNeeds puts them in the order of the list of paths.
constexpr CpuFeatureMask kNeeds_sse2 = 0;
constexpr CpuFeatureMask kNeeds_ssse3 = kFeatSse3 | kFeatSsse3;
constexpr CpuFeatureMask kNeeds_sse42 = kFeatSse3 | kFeatSsse3 | kFeatSse41 | kFeatSse42;
constexpr CpuFeatureMask kNeeds_avx = kFeatAvx | kFeatAvxState;
constexpr CpuFeatureMask kNeeds_avx2 = kFeatAvx | kFeatAvxState | kFeatAvx2Group;

#define NUV_PATH_NEEDS_ROW(ns, ...) kNeeds_##ns,
constexpr CpuFeatureMask kPathNeeds[] = {NUV_FOR_EACH_PATH(NUV_PATH_NEEDS_ROW, )};
#undef NUV_PATH_NEEDS_ROW
static_assert(sizeof(kPathNeeds) / sizeof(kPathNeeds[0]) == kNumPaths, "the needs of every path");
static_assert(kPathNeeds[0] == 0, "the first path of the list runs on any processor: the search down ends there");

int RulePathForFeatures(CpuFeatureMask m) {
  const CpuFeatureMask skx = kFeatAvx512F | kFeatAvx512CD | kFeatAvx512BW | kFeatAvx512DQ | kFeatAvx512VL;
  const CpuFeatureMask knl = kFeatAvx512F | kFeatAvx512CD | kFeatAvx512ER | kFeatAvx512PF;
  if ((m & skx) == skx) return PathAvx2;
  if ((m & knl) == knl) return PathAvx2;
  if (m & kFeatAvx2Group) return PathAvx2;
  if (m & kFeatAvx) return PathAvx;
  if (m & kFeatSse42) return PathSse42;
  if (m & (kFeatSse41 | kFeatMovbe | kFeatSsse3)) return PathSsse3;
  return PathSse2;
}

}  // namespace

int PathForFeatures(CpuFeatureMask m) {
  const CpuFeatureMask avxFamily = kFeatAvx | kFeatAvx2Group | kFeatAvx512F | kFeatAvx512CD | kFeatAvx512ER |
                                   kFeatAvx512PF | kFeatAvx512BW | kFeatAvx512DQ | kFeatAvx512VL;
  if ((m & avxFamily) && !(m & kFeatAvxState)) m &= ~avxFamily;

  int path = RulePathForFeatures(m);
  while ((m & kPathNeeds[path]) != kPathNeeds[path]) --path;
  return path;
}

void SelectCpuPath() {
  CpuFeatureMask m = 0;
  const int path = DetectCpuFeatures(&m) ? PathForFeatures(m) : PathSse2;
  g_cpuPath.store(path, std::memory_order_release);
}

void ResetCpuSelectionForTest() {
  g_featuresDetected.store(0, std::memory_order_release);
  g_featureMask.store(0, std::memory_order_relaxed);
  g_cpuPath.store(-1, std::memory_order_release);
}

void StoreCpuPathForTest(int path) { g_cpuPath.store(path, std::memory_order_release); }

}  // namespace nuv
