// SPDX-License-Identifier: BSD-3-Clause
// Processor detection and the choice of code path, fed with fake processors.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "frame/cpu.h"
#include "frame/path.h"
#include "support/paths.h"
#include "unit/cpu_fake.h"

namespace {

using namespace nuvtest;
using nuv::CpuFeatureMask;

constexpr std::uint64_t kXcrOs = kXcrX87 | kXcrSse | kXcrAvx;  // an OS that saves the AVX registers
// The four SSE extensions that the SSE4.2 path asks for together. Rows below clear one of them or
// leave some out: SSE4.2 without SSE4.1 still earns the SSSE3 path, but without SSE3 the choice
// drops to SSE2.
constexpr std::uint32_t kSse42Line = kEcxSse3 | kEcxSsse3 | kEcxSse41 | kEcxSse42;
constexpr std::uint32_t kSandy = kSse42Line | kEcxOsxsave | kEcxAvx;
// FMA counts as part of the AVX2 group but is reported in leaf 1, so it sits here and not in
// kAvx2Group. A row needs both constants to describe a processor with the whole group.
constexpr std::uint32_t kHaswell = kSandy | kEcxFma | kEcxMovbe;
// The leaf 7 share of the AVX2 group. Without FMA from leaf 1 it yields no feature bit at all, as
// the Avx2GroupWithoutFma row of kBitCases expects.
constexpr std::uint32_t kAvx2Group = kEbxAvx2 | kEbxBmi1 | kEbxBmi2;
// Neither this constant nor kKnl includes the AVX2 group, so a row that wants a complete AVX-512
// processor must add kAvx2Group itself.
constexpr std::uint32_t kSkx = kEbx512F | kEbx512CD | kEbx512BW | kEbx512DQ | kEbx512VL;
constexpr std::uint32_t kKnl = kEbx512F | kEbx512CD | kEbx512ER | kEbx512PF;

// One processor and the path expected for it. The register fields are passed to Profile() in the
// order in which they are declared here.
struct PathCase {
  const char* name;
  // With maxLeaf below 7 the fake still answers leaf 7 with ebx7, so a row can place feature bits
  // where a correct detection must not look.
  std::uint32_t maxLeaf, ecx1, ebx7;
  std::uint64_t xcr0;
  int path;
};

// The names become test name suffixes, so gtest needs them to be unique and free of spaces and
// punctuation. Example: Avx2GroupLeaf6 has every bit of the AVX2 group, but its highest leaf is 6,
// so the leaf 7 bits must not count and AVX is expected; Avx2Group has the same registers with
// leaf 13 and expects AVX2.
const PathCase kPathCases[] = {
    {"Sse2Only", 2, 0, 0, 0, nuv::PathSse2},
    {"Sse3Only", 5, kEcxSse3, 0, 0, nuv::PathSse2},
    {"Ssse3", 10, kEcxSse3 | kEcxSsse3, 0, 0, nuv::PathSsse3},
    {"MovbeAndSsse3NoSse41", 10, kEcxSse3 | kEcxSsse3 | kEcxMovbe, 0, 0, nuv::PathSsse3},
    {"Sse41NoSse42", 10, kEcxSse3 | kEcxSsse3 | kEcxSse41, 0, 0, nuv::PathSsse3},
    {"Sse42", 11, kSse42Line, 0, 0, nuv::PathSse42},
    // Masked processors (virtual machines, emulators): a rule's path only when
    // the processor reports every extension of that path's objects (SSE3 and
    // SSSE3 for the SSSE3 path; those, SSE4.1 and SSE4.2 for the SSE4.2 path;
    // the AVX2 group for the AVX2 path), else the next path down.
    {"MovbeOnly", 10, kEcxMovbe, 0, 0, nuv::PathSse2},
    {"MovbeAndSse3NoSsse3", 10, kEcxSse3 | kEcxMovbe, 0, 0, nuv::PathSse2},
    {"Sse41Only", 10, kEcxSse41, 0, 0, nuv::PathSse2},
    {"Sse41AndSse3NoSsse3", 10, kEcxSse3 | kEcxSse41, 0, 0, nuv::PathSse2},
    {"Ssse3WithoutSse3", 10, kEcxSsse3 | kEcxMovbe, 0, 0, nuv::PathSse2},
    {"Sse42Only", 11, kEcxSse42, 0, 0, nuv::PathSse2},
    {"Sse42AndSse3NoSsse3", 11, kEcxSse3 | kEcxSse41 | kEcxSse42, 0, 0, nuv::PathSse2},
    {"Sse42WithoutSse41", 11, kEcxSse3 | kEcxSsse3 | kEcxSse42, 0, 0, nuv::PathSsse3},
    {"Sse42WithoutSse3", 11, kSse42Line & ~kEcxSse3, 0, 0, nuv::PathSse2},
    {"Avx", 13, kSandy, 0, kXcrOs, nuv::PathAvx},
    // The AVX objects are VEX-encoded: AVX alone runs them.
    {"AvxWithoutSseLine", 13, kEcxOsxsave | kEcxAvx, 0, kXcrOs, nuv::PathAvx},
    // The AVX family counts only when the OS saves the AVX registers.
    {"AvxWithoutOsxsave", 13, kSandy & ~kEcxOsxsave, 0, kXcrOs, nuv::PathSse42},
    {"AvxAvx2WithoutXcr0AvxState", 13, kHaswell, kAvx2Group, kXcrX87 | kXcrSse, nuv::PathSse42},
    {"AvxWithoutXcr0SseState", 13, kSandy, 0, kXcrX87 | kXcrAvx, nuv::PathSse42},
    {"AvxWithoutOsStateFallsBelowSse42", 13, kEcxSse3 | kEcxSsse3 | kEcxSse41 | kEcxOsxsave | kEcxAvx, 0,
     kXcrX87 | kXcrSse, nuv::PathSsse3},
    {"AvxWithoutOsStateNothingElse", 13, kEcxOsxsave | kEcxAvx, 0, kXcrX87, nuv::PathSse2},
    {"Avx2Group", 13, kHaswell, kAvx2Group, kXcrOs, nuv::PathAvx2},
    {"Avx2GroupWithoutBmi2", 13, kHaswell, kEbxAvx2 | kEbxBmi1, kXcrOs, nuv::PathAvx},
    {"Avx2GroupWithoutBmi1", 13, kHaswell, kEbxAvx2 | kEbxBmi2, kXcrOs, nuv::PathAvx},
    {"Avx2GroupWithoutAvx2", 13, kHaswell, kEbxBmi1 | kEbxBmi2, kXcrOs, nuv::PathAvx},
    {"Avx2GroupWithoutFma", 13, kHaswell & ~kEcxFma, kAvx2Group, kXcrOs, nuv::PathAvx},
    {"Avx2GroupWithoutAvxBit", 13, kSse42Line | kEcxOsxsave | kEcxFma, kAvx2Group, kXcrOs, nuv::PathSse42},
    {"Avx2GroupLeaf6", 6, kHaswell, kAvx2Group, kXcrOs, nuv::PathAvx},
    {"Avx2GroupLeaf6NoAvx", 6, kSse42Line | kEcxFma, kAvx2Group, kXcrOs, nuv::PathSse42},
    // AVX-512 processors, which all report the AVX2 group as well.
    {"Avx512Skylake", 13, kHaswell, kSkx | kAvx2Group, kXcrOs, nuv::PathAvx2},
    {"Avx512SkylakeFullXcr0", 13, kHaswell, kSkx | kAvx2Group, kXcrOs | kXcrAvx512, nuv::PathAvx2},
    {"Avx512Knights", 13, kHaswell, kKnl | kAvx2Group, kXcrOs, nuv::PathAvx2},
    // Rules 1 and 2 name the AVX2 path without the AVX2 group, whose FMA
    // instructions fill that path's objects: a masked AVX-512 processor
    // without the whole group gets the AVX path.
    {"Avx512SkylakeWithoutAvx2Group", 13, kSandy, kSkx, kXcrOs, nuv::PathAvx},
    {"Avx512SkylakeWithoutFma", 13, kHaswell & ~kEcxFma, kSkx | kAvx2Group, kXcrOs, nuv::PathAvx},
    {"Avx512SkylakeWithoutBmi2", 13, kHaswell, kSkx | kEbxAvx2 | kEbxBmi1, kXcrOs, nuv::PathAvx},
    {"Avx512KnightsWithoutAvx2Group", 13, kSandy, kKnl, kXcrOs, nuv::PathAvx},
    {"Avx512KnightsWithoutAvx2", 13, kHaswell, kKnl | kEbxBmi1 | kEbxBmi2, kXcrOs, nuv::PathAvx},
    {"Avx512SkylakeWithoutVL", 13, kSandy, kSkx & ~kEbx512VL, kXcrOs, nuv::PathAvx},
    {"Avx512SkylakeWithoutCD", 13, kSandy, kSkx & ~kEbx512CD, kXcrOs, nuv::PathAvx},
    {"Avx512SkylakeWithoutBW", 13, kSandy, kSkx & ~kEbx512BW, kXcrOs, nuv::PathAvx},
    {"Avx512SkylakeWithoutDQ", 13, kSandy, kSkx & ~kEbx512DQ, kXcrOs, nuv::PathAvx},
    {"Avx512KnightsWithoutPF", 13, kSandy, kKnl & ~kEbx512PF, kXcrOs, nuv::PathAvx},
    {"Avx512KnightsWithoutER", 13, kSandy, kKnl & ~kEbx512ER, kXcrOs, nuv::PathAvx},
    {"Avx512KnightsWithoutF", 13, kSandy, kKnl & ~kEbx512F, kXcrOs, nuv::PathAvx},
    {"Avx512SkylakeWithoutAvxState", 13, kSandy, kSkx | kAvx2Group, kXcrX87 | kXcrSse, nuv::PathSse42},
    {"Avx512KnightsWithoutOsxsave", 13, kSandy & ~kEcxOsxsave, kKnl | kAvx2Group, kXcrOs, nuv::PathSse42},
    {"Avx512Leaf6", 6, kSandy, kSkx | kKnl, kXcrOs, nuv::PathAvx},
};

// FakeCpuTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class CpuPathChoice : public FakeCpuTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(CpuPathChoice, SelectsThePathOfTheProfile) {
  const PathCase& c = GetParam();
  // Install also zeroes the read counters and empties the selection, so every count checked below
  // belongs to this profile.
  Install(Profile(c.maxLeaf, c.ecx1, c.ebx7, c.xcr0));
  ASSERT_EQ(nuv::CpuPath(), -1);
  nuv::SelectCpuPath();
  EXPECT_EQ(nuv::CpuPath(), c.path);
  // Comparing two booleans checks both directions: a highest leaf of 13 requires a leaf 7 read,
  // and a highest leaf of 6 forbids one.
  EXPECT_EQ(FakeCpu::counts().cpuidLeaf7 > 0, c.maxLeaf >= 7) << "leaf 7 is read only when it exists";
  // The fake counts an XGETBV whenever OSXSAVE is clear in its leaf 1, which turns what would be a
  // fault on real hardware into a number to test.
  EXPECT_EQ(FakeCpu::counts().xgetbvWithoutOsxsave, 0) << "XGETBV without OSXSAVE faults";

  // The same choice from the mask that the detection reports.
  CpuFeatureMask mask = 0;
  ASSERT_TRUE(nuv::DetectCpuFeatures(&mask));
  EXPECT_EQ(nuv::PathForFeatures(mask), c.path);
}

// The detection without its cache gives the same choice, reads only the
// reader it is given, and leaves nothing behind: no path is chosen and the
// cached detection still asks the processor.
TEST_P(CpuPathChoice, FeaturesFromReadsOnlyItsReader) {
  const PathCase& c = GetParam();
  Install(Profile(c.maxLeaf, c.ecx1, c.ebx7, c.xcr0));
  // PathForFeatures works on the mask alone, so this line reaches a path without going through the
  // stored selection; the check for -1 below confirms it.
  EXPECT_EQ(nuv::PathForFeatures(nuv::FeaturesFrom(*FakeCpu::reader())), c.path);
  EXPECT_EQ(FakeCpu::counts().cpuidLeaf7 > 0, c.maxLeaf >= 7) << "leaf 7 is read only when it exists";
  EXPECT_EQ(FakeCpu::counts().xgetbvWithoutOsxsave, 0) << "XGETBV without OSXSAVE faults";
  EXPECT_EQ(nuv::CpuPath(), -1);
  // If FeaturesFrom had filled the cache, the detection below would be answered from it and this
  // count would stay the same. The check asks for growth, not for an exact number, so it does not
  // depend on how many leaves are queried.
  const int reads = FakeCpu::counts().cpuid;
  CpuFeatureMask mask = 0;
  ASSERT_TRUE(nuv::DetectCpuFeatures(&mask));
  EXPECT_GT(FakeCpu::counts().cpuid, reads) << "FeaturesFrom filled the detection cache";

  // The processor's own reader, with the fake installed, reads the processor.
  const int fakeReads = FakeCpu::counts().cpuid;
  // The result is dropped because it depends on the machine that runs the test. What matters is
  // that the fake's counter stands still.
  nuv::FeaturesFrom(nuv::ProcessorCpuReader());
  EXPECT_EQ(FakeCpu::counts().cpuid, fakeReads);
}

// The generator uses the row's name in place of an index, so a failure reads as .../Avx2GroupLeaf6
// and can be found in the table directly.
INSTANTIATE_TEST_SUITE_P(Profiles, CpuPathChoice, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

// Each feature bit of the mask comes from its own register bit and nothing else.
struct BitCase {
  const char* name;
  std::uint32_t ecx1, ebx7;
  // The whole expected mask, not a subset: a row with 0 says that its register bits must leave no
  // trace.
  CpuFeatureMask bits;
};

// Every row runs with XCR0 set to kXcrOs, so the AVX state bit depends on the leaf 1 bits alone.
// AVX by itself gives kFeatAvx, AVX with OSXSAVE adds kFeatAvxState, and OSXSAVE by itself gives
// nothing.
const BitCase kBitCases[] = {
    {"Sse3", kEcxSse3, 0, nuv::kFeatSse3},
    {"Ssse3", kEcxSsse3, 0, nuv::kFeatSsse3},
    {"Movbe", kEcxMovbe, 0, nuv::kFeatMovbe},
    {"Sse41", kEcxSse41, 0, nuv::kFeatSse41},
    {"Sse42", kEcxSse42, 0, nuv::kFeatSse42},
    {"Avx", kEcxAvx, 0, nuv::kFeatAvx},
    {"AvxState", kEcxAvx | kEcxOsxsave, 0, nuv::kFeatAvx | nuv::kFeatAvxState},
    {"OsxsaveAlone", kEcxOsxsave, 0, 0},
    {"Avx2Group", kEcxFma, kAvx2Group, nuv::kFeatAvx2Group},
    {"FmaAlone", kEcxFma, 0, 0},
    {"Avx2GroupWithoutFma", 0, kAvx2Group, 0},
    {"Avx512F", 0, kEbx512F, nuv::kFeatAvx512F},
    {"Avx512CD", 0, kEbx512CD, nuv::kFeatAvx512CD},
    {"Avx512ER", 0, kEbx512ER, nuv::kFeatAvx512ER},
    {"Avx512PF", 0, kEbx512PF, nuv::kFeatAvx512PF},
    {"Avx512BW", 0, kEbx512BW, nuv::kFeatAvx512BW},
    {"Avx512DQ", 0, kEbx512DQ, nuv::kFeatAvx512DQ},
    {"Avx512VL", 0, kEbx512VL, nuv::kFeatAvx512VL},
    {"FmaAndPartOfTheGroupAreNotFeatures", kEcxFma, kEbxAvx2 | kEbxBmi1, 0},
};

class CpuFeatureBits : public FakeCpuTest, public ::testing::WithParamInterface<BitCase> {};

TEST_P(CpuFeatureBits, MaskHoldsExactlyTheFeature) {
  const BitCase& c = GetParam();
  Install(Profile(13, c.ecx1, c.ebx7, kXcrOs));
  // A nonzero start value makes the rows that expect 0 meaningful: a detection that left the mask
  // unwritten, or merged its bits into the old value, would fail here.
  CpuFeatureMask mask = 0xDEADBEEF;
  ASSERT_TRUE(nuv::DetectCpuFeatures(&mask));
  EXPECT_EQ(mask, c.bits) << std::hex << mask;
}

INSTANTIATE_TEST_SUITE_P(Bits, CpuFeatureBits, ::testing::ValuesIn(kBitCases),
                         [](const ::testing::TestParamInfo<BitCase>& i) { return std::string(i.param.name); });

TEST_F(FakeCpuTest, UnlistedBitsStayZero) {
  // All registers are filled with ones, so a bit copied through by mistake shows up in the mask.
  // The highest leaf of 0xFFFFFFFF also needs an unsigned comparison: read as a signed number it
  // would be -1, below 7, and the leaf 7 features would be missing.
  Install(Profile(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, ~std::uint64_t{0}));
  CpuFeatureMask mask = 0;
  ASSERT_TRUE(nuv::DetectCpuFeatures(&mask));
  // Fifteen bits in all, one for each distinct feature constant in kBitCases. A newly added
  // feature bit changes this number.
  EXPECT_EQ(mask, CpuFeatureMask{0x07F083F8}) << std::hex << mask;  // bits 3-9, 15, 20-26
}

TEST_F(FakeCpuTest, NoCpuidGivesSse2AndLeavesTheCacheEmpty) {
  // The registers describe a full AVX2 processor and just the CPUID flag is off, so a detection
  // that ignored the flag would choose AVX2 and not SSE2.
  FakeProfile none = Profile(13, kHaswell, kAvx2Group, kXcrOs);
  none.hasCpuid = false;
  Install(none);
  CpuFeatureMask mask = 0;
  EXPECT_FALSE(nuv::DetectCpuFeatures(&mask));
  nuv::SelectCpuPath();
  EXPECT_EQ(nuv::CpuPath(), nuv::PathSse2);
  EXPECT_EQ(FakeCpu::counts().cpuid, 0);
  EXPECT_EQ(FakeCpu::counts().xgetbv, 0);

  // Nothing was cached: a later detection asks the processor again.
  FakeCpu::profile().hasCpuid = true;
  // The flag was changed in place, without Install, because Install would reset the selection
  // itself and hide a failed detection that had been cached.
  ASSERT_TRUE(nuv::DetectCpuFeatures(&mask));
  EXPECT_GT(FakeCpu::counts().cpuid, 0);
  EXPECT_EQ(nuv::PathForFeatures(mask), nuv::PathAvx2);
  // Selecting again replaces the SSE2 path stored above, so a path that is already chosen does not
  // block a new selection.
  nuv::SelectCpuPath();
  EXPECT_EQ(nuv::CpuPath(), nuv::PathAvx2);
}

TEST_F(FakeCpuTest, DetectionIsCachedAfterTheFirstSuccess) {
  Install(Profile(13, kHaswell, kAvx2Group, kXcrOs));
  CpuFeatureMask first = 0;
  ASSERT_TRUE(nuv::DetectCpuFeatures(&first));
  // A copy, since counts() returns a reference to the live counters; a reference would move with
  // them and the comparisons below would hold trivially.
  const FakeCounts afterFirst = FakeCpu::counts();
  EXPECT_GT(afterFirst.cpuid, 0);
  EXPECT_EQ(afterFirst.xgetbv, 1);

  // A different processor now: the cache answers, the processor is not read.
  FakeCpu::profile() = Profile(2, 0, 0, 0);
  // The profile was swapped in place so that the cache survives. The new processor has highest
  // leaf 2 and no features, so any fresh read would change the mask.
  CpuFeatureMask again = 0;
  ASSERT_TRUE(nuv::DetectCpuFeatures(&again));
  EXPECT_EQ(again, first);
  nuv::SelectCpuPath();
  nuv::SelectCpuPath();
  EXPECT_EQ(nuv::CpuPath(), nuv::PathAvx2);
  EXPECT_EQ(FakeCpu::counts().hasCpuid, afterFirst.hasCpuid);
  EXPECT_EQ(FakeCpu::counts().cpuid, afterFirst.cpuid);
  EXPECT_EQ(FakeCpu::counts().xgetbv, afterFirst.xgetbv);

  // Forgetting the cache reads the new processor.
  nuv::ResetCpuSelectionForTest();
  EXPECT_EQ(nuv::CpuPath(), -1);
  // The reset leaves the fake's profile alone, so this selection sees the processor with highest
  // leaf 2 and falls to SSE2.
  nuv::SelectCpuPath();
  EXPECT_EQ(nuv::CpuPath(), nuv::PathSse2);
}

TEST_F(FakeCpuTest, IdentificationRoutinesReadTheSeam) {
  FakeProfile p;
  p.hasCpuid = false;
  Install(p);
  EXPECT_FALSE(nuv::HasCpuid());
  FakeCpu::profile().hasCpuid = true;
  EXPECT_TRUE(nuv::HasCpuid());

  // Four different values, so that two registers swapped on the way through CpuidQuery cannot go
  // unnoticed.
  FakeCpu::profile().leaf7 = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
  const nuv::CpuidRegs r = nuv::CpuidQuery(7, 0);
  EXPECT_EQ(FakeCpu::counts().lastLeaf, 7u);
  EXPECT_EQ(FakeCpu::counts().lastSubleaf, 0u);
  EXPECT_EQ(r.eax, 0x11111111u);
  EXPECT_EQ(r.ebx, 0x22222222u);
  EXPECT_EQ(r.ecx, 0x33333333u);
  EXPECT_EQ(r.edx, 0x44444444u);
  // The fake answers leaf 4 with zeros; the call serves to show that a nonzero subleaf is passed
  // on and not replaced by 0.
  nuv::CpuidQuery(4, 3);
  EXPECT_EQ(FakeCpu::counts().lastLeaf, 4u);
  EXPECT_EQ(FakeCpu::counts().lastSubleaf, 3u);

  // The values lie on both sides of 7, and 0x80000008 has the top bit set, so the leaf must come
  // back as an unsigned number without clamping.
  for (std::uint32_t leaf : {1u, 6u, 7u, 0x16u, 0x80000008u}) {
    FakeCpu::profile().leaf0 = VendorLeaf(leaf, "GenuineIntel");
    EXPECT_EQ(nuv::MaxBasicCpuidLeaf(), leaf);
  }
}

TEST_F(FakeCpuTest, OsSavesAvxStateNeedsOsxsaveAvxAndBothXcr0Bits) {
  // The second row shows that the x87 bit of XCR0 is not required, and the third that further
  // state bits do no harm. The last three rows have a full XCR0 but lack OSXSAVE, AVX or both.
  struct Case {
    std::uint32_t ecx1;
    std::uint64_t xcr0;
    bool saves;
  } cases[] = {
      {kEcxOsxsave | kEcxAvx, kXcrX87 | kXcrSse | kXcrAvx, true},
      {kEcxOsxsave | kEcxAvx, kXcrSse | kXcrAvx, true},
      {kEcxOsxsave | kEcxAvx, kXcrOs | kXcrAvx512, true},
      {kEcxOsxsave | kEcxAvx, kXcrX87 | kXcrSse, false},
      {kEcxOsxsave | kEcxAvx, kXcrX87 | kXcrAvx, false},
      {kEcxOsxsave | kEcxAvx, 0, false},
      {kEcxAvx, kXcrOs, false},
      {kEcxOsxsave, kXcrOs, false},
      {0, kXcrOs, false},
  };
  for (const Case& c : cases) {
    Install(Profile(13, c.ecx1, 0, c.xcr0));
    EXPECT_EQ(nuv::OsSavesAvxState(), c.saves) << std::hex << "ecx " << c.ecx1 << " xcr0 " << c.xcr0;
    // For the rows without OSXSAVE the answer must come from leaf 1 alone, before XCR0 is asked
    // for.
    EXPECT_EQ(FakeCpu::counts().xgetbvWithoutOsxsave, 0);
  }
}

TEST_F(FakeCpuTest, GenuineVendorIsReadFromEbxEdxEcx) {
  struct Case {
    const char* vendor;  // EBX, EDX, ECX
    bool genuine;
  } cases[] = {
      {"GenuineUlvan", true},  {"GenuineIntel", false}, {"AuthenticAMD", false},
      {"GenuineUlvaN", false}, {"genuineUlvan", false}, {"ineUGenulvan", false},
  };
  for (const Case& c : cases) {
    // VendorLeaf puts characters 0-3 in EBX, 4-7 in EDX and 8-11 in ECX, so "GenuineUlvan" becomes
    // "Genu", "ineU", "lvan". The row "ineUGenulvan" has the right words with the first two
    // exchanged. The leaf is replaced in place, so the answer has to follow the current registers
    // on every call.
    FakeCpu::profile().leaf0 = VendorLeaf(13, c.vendor);
    EXPECT_EQ(nuv::IsGenuineVendorCpu(), c.genuine) << c.vendor;
  }
  // The right words in the order EBX, ECX, EDX are not the vendor.
  nuv::CpuidRegs swapped = VendorLeaf(13, "GenuineUlvan");
  // Now EBX holds "Genu", ECX "ineU" and EDX "lvan": the string reads correctly in the wrong
  // register order.
  std::swap(swapped.ecx, swapped.edx);
  FakeCpu::profile().leaf0 = swapped;
  EXPECT_FALSE(nuv::IsGenuineVendorCpu());
}

TEST(CpuProcessor, RealProcessorHasCpuidAndAPath) {
  // This is a plain TEST without the FakeCpuTest fixture, so it selects the real processor and
  // empties the selection itself.
  nuv::SetCpuReader(nullptr);
  nuv::ResetCpuSelectionForTest();
  EXPECT_TRUE(nuv::HasCpuid());  // the toggle of the ID flag on this processor
  CpuFeatureMask mask = 0;
  ASSERT_TRUE(nuv::DetectCpuFeatures(&mask));
  nuv::SelectCpuPath();
  EXPECT_EQ(nuv::CpuPath(), nuv::PathForFeatures(mask));
  // The expected path cannot be a constant, because it depends on the machine; the test support's
  // own answer serves as the second opinion.
  EXPECT_EQ(nuv::CpuPath(), nuvtest::BestRunnablePath());
  nuv::ResetCpuSelectionForTest();
}

}  // namespace
