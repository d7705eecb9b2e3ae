#include "support/paths.h"

#include "frame/cpu.h"

namespace nuvtest {

int BestRunnablePath() {
  static const int best = [] {
    const nuv::CpuReader& r = nuv::ProcessorCpuReader();
    // Detection of the real processor without touching the library's caches.
    nuv::CpuFeatureMask m = 0;
    const nuv::CpuidRegs l0 = r.cpuid(0, 0);
    const nuv::CpuidRegs l1 = r.cpuid(1, 0);
    const std::uint32_t ecx = l1.ecx;
    if (ecx & (1u << 0)) m |= nuv::kFeatSse3;
    if (ecx & (1u << 9)) m |= nuv::kFeatSsse3;
    if (ecx & (1u << 22)) m |= nuv::kFeatMovbe;
    if (ecx & (1u << 19)) m |= nuv::kFeatSse41;
    if (ecx & (1u << 20)) m |= nuv::kFeatSse42;
    if (ecx & (1u << 28)) m |= nuv::kFeatAvx;
    if ((ecx & (1u << 27)) && (ecx & (1u << 28)) && (r.xgetbv0() & 6u) == 6u) m |= nuv::kFeatAvxState;
    if (l0.eax >= 7) {
      const std::uint32_t ebx7 = r.cpuid(7, 0).ebx;
      const std::uint32_t group = (1u << 5) | (1u << 3) | (1u << 8);
      if ((ecx & (1u << 12)) && (ebx7 & group) == group) m |= nuv::kFeatAvx2Group;
    }
    return nuv::PathForFeatures(m);
  }();
  return best;
}

std::string PathName(const ::testing::TestParamInfo<int>& info) { return nuv::kPathOps[info.param].name; }

}  // namespace nuvtest
