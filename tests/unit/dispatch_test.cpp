// SPDX-License-Identifier: BSD-3-Clause
// The routing of the four filter exports: the lazy entry that selects the
// path on the first call, the forced path, and the argument checks that every
// path makes before any work, with nothing written when a check fails.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/path_table.h"
#include "frame/cpu.h"
#include "nuvs.h"
#include "state/record.h"
#include "state/size.h"
#include "support/guarded.h"
#include "support/paths.h"
#include "unit/cpu_fake.h"

namespace {

using namespace nuvtest;

// The four routed operations, either the exports or one path's own.
struct Api {
  // The signatures equal those of the exports, so one check can run unchanged against the exports
  // or against a single path.
  NuvStatus (*size)(int, int*);
  NuvStatus (*init)(NuvsIIRState_64f**, const double*, int, const double*, unsigned char*);
  NuvStatus (*initBiQuad)(NuvsIIRState_64f**, const double*, int, const double*, unsigned char*);
  NuvStatus (*filter)(const double*, double*, int, NuvsIIRState_64f*);
};

const Api kExports = {nuvsIIRGetStateSize_BiQuad_64f, nuvsIIRInit_64f, nuvsIIRInit_BiQuad_64f, nuvsIIR_64f};

// Takes the operations straight from row p of kPathOps, without any selection. p must be a valid
// row, and the processor must be able to run that path before its operations are called. init and
// initBiQuad have the same type, so swapping them here would still compile.
Api PathApi(int p) {
  const nuv::PathOps& o = nuv::kPathOps[p];
  return {o.getStateSizeBiQuad, o.init, o.initBiQuad, o.filter};
}

constexpr int kSections = 2;
constexpr int kOrder = 3;
constexpr int kLen = 40;
constexpr unsigned char kFill = 0xCD;
constexpr std::uint32_t kForeignKind = 0x49493135u;

// The larger of the two state sizes, so that one buffer serves both initialisations.
int BufferBytes() {
  int bq = 0, arb = 0;
  nuv::IIRStateSize(kSections, nuv::NuvIIRKindBiQuad, &bq);
  nuv::IIRStateSize(kOrder, nuv::NuvIIRKindArbitrary, &arb);
  return bq > arb ? bq : arb;
}

// Every pointer that an export may write through, prefilled with known
// values, plus the inputs. Untouched() tells whether any of it changed.
struct Scene {
  // The offset shifts only the state buffer, which lets a test hand the initialisations
  // differently placed buffers.
  explicit Scene(std::size_t offset = 0)
      : buf(BufferBytes(), offset, kFill), dst(kLen * sizeof(double), 0, kFill), state(64, 0, 0) {
    // Six taps per section: 0.125, 0.25, 0.375, 1, 0.625, 0.75. The fourth is the 1.0 set apart by
    // the index test.
    for (int i = 0; i < 6 * kSections; ++i) taps.push_back(i % 6 == 3 ? 1.0 : 0.125 * (i % 6 + 1));
    // A unit impulse followed by a decaying tail: 1, 0.5, 0.25, and so on.
    for (int i = 0; i < kLen; ++i) src.push_back(i == 0 ? 1.0 : 0.5 / i);
    dly.assign(2 * kSections, 0.25);
    std::memcpy(state.bytes(), &kForeignKind, sizeof kForeignKind);
    // Must follow the write of the kind word, or Untouched() would take that write for a change
    // made by the call.
    std::memcpy(stateCopy, state.bytes(), sizeof stateCopy);
  }
  // Checks the contents of the output buffers as well as their guards, so a write inside the
  // bounds is found too. It holds only for calls that are expected to fail, since a successful one
  // fills its output.
  bool Untouched() {
    bool ok = outSize == kSizeSentinel && ppState == Sentinel() && buf.GuardsIntact() && dst.GuardsIntact() &&
              state.GuardsIntact() && std::memcmp(stateCopy, state.bytes(), sizeof stateCopy) == 0;
    for (std::size_t i = 0; i < buf.size(); ++i) ok = ok && buf.bytes()[i] == kFill;
    for (std::size_t i = 0; i < dst.size(); ++i) ok = ok && dst.bytes()[i] == kFill;
    return ok;
  }
  // Non-null but of no valid kind: good enough for the checks that come before the kind check, and
  // the cause of failure for the kind check itself.
  NuvsIIRState_64f* foreign() { return reinterpret_cast<NuvsIIRState_64f*>(state.bytes()); }
  // A made-up address that is only compared and never followed. It differs from null, so an export
  // that clears the pointer on failure is noticed.
  static NuvsIIRState_64f* Sentinel() { return reinterpret_cast<NuvsIIRState_64f*>(std::uintptr_t{0x5EE0}); }

  static constexpr int kSizeSentinel = 0x7EADBEEF;
  int outSize = kSizeSentinel;
  NuvsIIRState_64f* ppState = Sentinel();
  GuardedBuffer buf, dst, state;  // state: a buffer whose first word is no state kind
  // Has the same 64 bytes as the state buffer; the constructor and Untouched() compare and copy by
  // this size, so both must change together.
  unsigned char stateCopy[64];
  std::vector<double> taps, src, dly;
};

struct CheckCase {
  const char* name;
  NuvStatus status;
  // Receives the operations as an argument, so the same case runs directly on a path and through
  // the exports. The Scene supplies its pointers and must be fresh for each run.
  std::function<NuvStatus(const Api&, Scene&)> call;
};

// Each check of each export in its order, and the precedence between them.
const std::vector<CheckCase>& CheckCases() {
  // Built once and kept until the program ends, which lets FindCase hand out references into it.
  static const std::vector<CheckCase> cases = {
      {"SizeNullPointer", nuvStsNullPtrErr, [](const Api& a, Scene&) { return a.size(3, nullptr); }},
      {"SizeNullPointerBeforeCount", nuvStsNullPtrErr, [](const Api& a, Scene&) { return a.size(0, nullptr); }},
      {"SizeCountZero", nuvStsIIROrderErr, [](const Api& a, Scene& s) { return a.size(0, &s.outSize); }},
      {"SizeCountNegative", nuvStsIIROrderErr, [](const Api& a, Scene& s) { return a.size(-3, &s.outSize); }},
      {"SizeCountMin", nuvStsIIROrderErr, [](const Api& a, Scene& s) { return a.size(INT_MIN, &s.outSize); }},
      {"SizeCountTooLarge", nuvStsIIROrderErr,
       [](const Api& a, Scene& s) { return a.size(nuv::kMaxBiQuadSections + 1, &s.outSize); }},
      {"InitNullTaps", nuvStsNullPtrErr,
       [](const Api& a, Scene& s) { return a.init(&s.ppState, nullptr, kOrder, nullptr, s.buf.bytes()); }},
      {"InitNullState", nuvStsNullPtrErr,
       [](const Api& a, Scene& s) { return a.init(nullptr, s.taps.data(), kOrder, nullptr, s.buf.bytes()); }},
      {"InitNullBuffer", nuvStsNullPtrErr,
       [](const Api& a, Scene& s) { return a.init(&s.ppState, s.taps.data(), kOrder, s.dly.data(), nullptr); }},
      {"InitNullBufferBeforeOrder", nuvStsNullPtrErr,
       [](const Api& a, Scene& s) { return a.init(&s.ppState, s.taps.data(), 0, nullptr, nullptr); }},
      {"InitOrderZero", nuvStsIIROrderErr,
       [](const Api& a, Scene& s) { return a.init(&s.ppState, s.taps.data(), 0, s.dly.data(), s.buf.bytes()); }},
      {"InitOrderNegative", nuvStsIIROrderErr,
       [](const Api& a, Scene& s) { return a.init(&s.ppState, s.taps.data(), -7, nullptr, s.buf.bytes()); }},
      {"InitOrderTooLarge", nuvStsIIROrderErr,
       [](const Api& a, Scene& s) {
         return a.init(&s.ppState, s.taps.data(), nuv::kMaxArbitraryOrder + 1, nullptr, s.buf.bytes());
       }},
      {"BiQuadNullTaps", nuvStsNullPtrErr,
       [](const Api& a, Scene& s) { return a.initBiQuad(&s.ppState, nullptr, kSections, nullptr, s.buf.bytes()); }},
      {"BiQuadNullState", nuvStsNullPtrErr,
       [](const Api& a, Scene& s) { return a.initBiQuad(nullptr, s.taps.data(), kSections, nullptr, s.buf.bytes()); }},
      {"BiQuadNullBuffer", nuvStsNullPtrErr,
       [](const Api& a, Scene& s) { return a.initBiQuad(&s.ppState, s.taps.data(), kSections, nullptr, nullptr); }},
      {"BiQuadNullBufferBeforeCount", nuvStsNullPtrErr,
       [](const Api& a, Scene& s) { return a.initBiQuad(&s.ppState, s.taps.data(), -1, nullptr, nullptr); }},
      {"BiQuadCountZero", nuvStsIIROrderErr,
       [](const Api& a, Scene& s) { return a.initBiQuad(&s.ppState, s.taps.data(), 0, nullptr, s.buf.bytes()); }},
      {"BiQuadCountMin", nuvStsIIROrderErr,
       [](const Api& a, Scene& s) {
         // INT_MIN can't be negated in an int, so the count has to be refused before any
         // arithmetic is done with it.
         return a.initBiQuad(&s.ppState, s.taps.data(), INT_MIN, s.dly.data(), s.buf.bytes());
       }},
      {"BiQuadCountTooLarge", nuvStsIIROrderErr,
       [](const Api& a, Scene& s) {
         return a.initBiQuad(&s.ppState, s.taps.data(), nuv::kMaxBiQuadSections + 1, nullptr, s.buf.bytes());
       }},
      {"FilterNullState", nuvStsNullPtrErr,
       [](const Api& a, Scene& s) { return a.filter(s.src.data(), s.dst.doubles(), kLen, nullptr); }},
      {"FilterNullSource", nuvStsNullPtrErr,
       [](const Api& a, Scene& s) { return a.filter(nullptr, s.dst.doubles(), kLen, s.foreign()); }},
      {"FilterNullDestination", nuvStsNullPtrErr,
       [](const Api& a, Scene& s) { return a.filter(s.src.data(), nullptr, kLen, s.foreign()); }},
      {"FilterNullDestinationBeforeLength", nuvStsNullPtrErr,
       [](const Api& a, Scene& s) { return a.filter(s.src.data(), nullptr, 0, s.foreign()); }},
      {"FilterNullStateBeforeLength", nuvStsNullPtrErr,
       [](const Api& a, Scene& s) { return a.filter(s.src.data(), s.dst.doubles(), -1, nullptr); }},
      {"FilterLengthZeroBeforeKind", nuvStsSizeErr,
       [](const Api& a, Scene& s) { return a.filter(s.src.data(), s.dst.doubles(), 0, s.foreign()); }},
      {"FilterLengthNegative", nuvStsSizeErr,
       [](const Api& a, Scene& s) { return a.filter(s.src.data(), s.dst.doubles(), INT_MIN, s.foreign()); }},
      {"FilterForeignKind", nuvStsContextMatchErr,
       [](const Api& a, Scene& s) { return a.filter(s.src.data(), s.dst.doubles(), kLen, s.foreign()); }},
      {"FilterZeroKind", nuvStsContextMatchErr,
       [](const Api& a, Scene& s) {
         // The test itself changes the state here, so the copy gets the same change; otherwise
         // Untouched() would report it.
         std::memset(s.state.bytes(), 0, 4);
         std::memset(s.stateCopy, 0, 4);
         // The pointers and the length of 1 are valid, which leaves the kind as the only reason to
         // fail.
         return a.filter(s.src.data(), s.dst.doubles(), 1, s.foreign());
       }},
  };
  return cases;
}

const CheckCase& FindCase(const std::string& name) {
  for (const CheckCase& c : CheckCases())
    if (name == c.name) return c;
  // Records a failure without leaving the test, then returns the first case so that the caller
  // still has a valid reference.
  ADD_FAILURE() << "no case " << name;
  return CheckCases().front();
}

class ArgumentChecks : public FakeCpuTest, public ::testing::WithParamInterface<int> {};

TEST_P(ArgumentChecks, FailFirstInOrderAndWriteNothing) {
  const int p = GetParam();
  // Has to come before the first call, because PathApi(p) runs the path's code directly.
  NUV_REQUIRE_PATH(p);
  for (const CheckCase& c : CheckCases()) {
    Scene direct;
    EXPECT_EQ(c.call(PathApi(p), direct), c.status) << c.name;
    EXPECT_TRUE(direct.Untouched()) << c.name;

    // The same through the exports with the path forced: no selection runs.
    nuv::StoreCpuPathForTest(p);
    // A new scene, so that a write by the export can't be confused with one left by the direct
    // call.
    Scene routed;
    EXPECT_EQ(c.call(kExports, routed), c.status) << c.name;
    EXPECT_TRUE(routed.Untouched()) << c.name;
    EXPECT_EQ(nuv::CpuPath(), p);
  }
  // Covers the whole loop: neither the direct calls nor the forced exports may consult the fake. A
  // selection run by mistake would raise one of these counters.
  EXPECT_EQ(FakeCpu::counts().hasCpuid + FakeCpu::counts().cpuid, 0) << "a forced path reads no processor";
}

// Range leaves out its upper end, so the parameters are 0 to kNumPaths - 1, the rows of kPathOps.
INSTANTIATE_TEST_SUITE_P(Paths, ArgumentChecks, ::testing::Range(0, nuv::kNumPaths), PathName);

// A processor profile for each path.
struct PathProfile {
  // The path that selection is expected to choose for this profile.
  int path;
  FakeProfile profile;
};

// Each feature set builds on the one before, and each profile stops short of what the next path
// needs. The AVX profile has no leaf 7 bits, for example, so it stays at PathAvx; adding FMA,
// AVX2, BMI1 and BMI2 leads to PathAvx2.
std::vector<PathProfile> ProfilesForEveryPath() {
  const std::uint32_t sse42 = kEcxSse3 | kEcxSsse3 | kEcxSse41 | kEcxSse42;
  const std::uint32_t avx = sse42 | kEcxOsxsave | kEcxAvx;
  // The register state bits for x87, SSE and AVX. AVX code needs the operating system to have
  // enabled the SSE and AVX state, besides the processor's own feature bits.
  const std::uint64_t xcr0 = kXcrX87 | kXcrSse | kXcrAvx;
  return {
      {nuv::PathSse2, Profile(5, kEcxSse3, 0, 0)},
      {nuv::PathSsse3, Profile(10, kEcxSse3 | kEcxSsse3, 0, 0)},
      {nuv::PathSse42, Profile(11, sse42, 0, 0)},
      {nuv::PathAvx, Profile(13, avx, 0, xcr0)},
      {nuv::PathAvx2, Profile(13, avx | kEcxFma, kEbxAvx2 | kEbxBmi1 | kEbxBmi2, xcr0)},
  };
}

TEST_F(FakeCpuTest, PathIsUnchosenUntilTheFirstRoutedCall) {
  // -1 stands for no path chosen, the condition that SetUp leaves behind.
  EXPECT_EQ(nuv::CpuPath(), -1);
  // The message lookup is not routed: it selects nothing.
  EXPECT_NE(nuvGetStatusString(nuvStsNullPtrErr), nullptr);
  EXPECT_EQ(nuv::CpuPath(), -1);
  EXPECT_EQ(FakeCpu::counts().hasCpuid + FakeCpu::counts().cpuid, 0);
}

// Every export's first call goes through its lazy entry: it selects the path
// of the processor, then runs that path's operation, whose result a later
// call repeats without reading the processor again.
TEST_F(FakeCpuTest, FirstCallOfEachExportSelectsThePath) {
  for (const PathProfile& pp : ProfilesForEveryPath()) {
    // The fake only changes what detection sees. The chosen path's code still runs on the real
    // processor, so a path it can't execute has to be passed over.
    if (!PathCanRun(pp.path)) continue;
    for (const char* name :
         {"SizeCountZero", "InitOrderZero", "BiQuadNullTaps", "FilterLengthZeroBeforeKind", "FilterForeignKind"}) {
      const CheckCase& c = FindCase(name);
      // Runs for each case, not just each path: it clears the selection and the counters. Without
      // it only the first case would pass through a lazy entry.
      Install(pp.profile);
      ASSERT_EQ(nuv::CpuPath(), -1);
      Scene first;
      EXPECT_EQ(c.call(kExports, first), c.status) << c.name;
      EXPECT_TRUE(first.Untouched()) << c.name;
      EXPECT_EQ(nuv::CpuPath(), pp.path) << c.name;
      const int reads = FakeCpu::counts().cpuid;
      EXPECT_GT(reads, 0);
      Scene later;
      EXPECT_EQ(c.call(kExports, later), c.status) << c.name;
      // The number of CPUID reads must stay where the first call left it, which shows that the
      // chosen path was kept.
      EXPECT_EQ(FakeCpu::counts().cpuid, reads) << c.name;
    }
  }
}

// A filtering call made before any path is chosen gives what a later call
// gives on an identical state.
TEST_F(FakeCpuTest, LazyFilterMatchesLaterCalls) {
  for (const PathProfile& pp : ProfilesForEveryPath()) {
    if (!PathCanRun(pp.path)) continue;
    Scene a, b;
    const Api path = PathApi(pp.path);
    NuvsIIRState_64f *sa = nullptr, *sb = nullptr;
    // Both states are made by the path's own operation, not by an export, so making them chooses
    // no path.
    const NuvStatus ia = path.initBiQuad(&sa, a.taps.data(), kSections, a.dly.data(), a.buf.bytes());
    const NuvStatus ib = path.initBiQuad(&sb, b.taps.data(), kSections, b.dly.data(), b.buf.bytes());
    ASSERT_EQ(ia, ib);
    if (ia != nuvStsNoErr) GTEST_SKIP() << "no biquad state can be made on path " << nuv::kPathOps[pp.path].name;
    // Clears the selection just before filtering, so the next call is the first routed one and the
    // call on sb finds the path chosen.
    Install(pp.profile);
    const NuvStatus first = nuvsIIR_64f(a.src.data(), a.dst.doubles(), kLen, sa);
    EXPECT_EQ(nuv::CpuPath(), pp.path);
    const NuvStatus later = nuvsIIR_64f(b.src.data(), b.dst.doubles(), kLen, sb);
    EXPECT_EQ(first, nuvStsNoErr);
    EXPECT_EQ(later, first);
    // Compares bytes rather than values within a tolerance: the same path on the same input must
    // give identical bits.
    EXPECT_EQ(std::memcmp(a.dst.bytes(), b.dst.bytes(), a.dst.size()), 0);
    // The two buffers lie at different addresses, so this comparison would fail if a state record
    // held absolute pointers.
    EXPECT_EQ(std::memcmp(a.buf.bytes(), b.buf.bytes(), a.buf.size()), 0) << "state and delay line";
    EXPECT_TRUE(a.dst.GuardsIntact() && b.dst.GuardsIntact());
  }
}

TEST_F(FakeCpuTest, LazySizeQueryMatchesLaterCallsOnEveryPath) {
  for (const PathProfile& pp : ProfilesForEveryPath()) {
    if (!PathCanRun(pp.path)) continue;
    for (int sections : {1, 3, 1000, nuv::kMaxBiQuadSections}) {
      Install(pp.profile);
      // Three different starting values, so results that were never written can't pass as equal.
      int first = -1, later = -2, expected = -3;
      ASSERT_EQ(nuvsIIRGetStateSize_BiQuad_64f(sections, &first), nuvStsNoErr);
      EXPECT_EQ(nuv::CpuPath(), pp.path);
      ASSERT_EQ(nuvsIIRGetStateSize_BiQuad_64f(sections, &later), nuvStsNoErr);
      // IIRStateSize is called directly and gives a reference that doesn't depend on routing.
      ASSERT_EQ(nuv::IIRStateSize(sections, nuv::NuvIIRKindBiQuad, &expected), nuvStsNoErr);
      EXPECT_EQ(first, later);
      EXPECT_EQ(first, expected) << sections;
    }
  }
}

// The initialisations through the lazy entry and through a forced path leave
// exactly what the path's own operation leaves, at every buffer offset.
TEST_F(FakeCpuTest, InitialisationsThroughTheExportsMatchThePath) {
  using InitFn = NuvStatus (*)(NuvsIIRState_64f**, const double*, int, const double*, unsigned char*);
  struct Form {
    const char* name;
    InitFn exported;
    // Selects the Api field that matches the export. Both initialisations share one type, so the
    // compiler can't notice a wrong pairing of these two members.
    InitFn Api::*op;
    // An order for the arbitrary form, a number of sections for the biquad form.
    int count;
  } forms[] = {{"arbitrary", nuvsIIRInit_64f, &Api::init, kOrder},
               {"biquad", nuvsIIRInit_BiQuad_64f, &Api::initBiQuad, kSections}};
  for (const PathProfile& pp : ProfilesForEveryPath()) {
    if (!PathCanRun(pp.path)) continue;
    for (const Form& f : forms) {
      for (std::size_t offset : {0u, 1u, 17u, 31u}) {
        Install(pp.profile);
        // All three scenes use the same offset, so that where the state is placed within the
        // buffers can be compared.
        Scene viaExport(offset), viaPath(offset), viaForced(offset);
        const NuvStatus lazy =
            f.exported(&viaExport.ppState, viaExport.taps.data(), f.count, viaExport.dly.data(), viaExport.buf.bytes());
        ASSERT_EQ(nuv::CpuPath(), pp.path);
        const NuvStatus direct = (PathApi(pp.path).*f.op)(&viaPath.ppState, viaPath.taps.data(), f.count,
                                                          viaPath.dly.data(), viaPath.buf.bytes());
        // The reset drops the path chosen by the lazy call. It has to come before the store, since
        // resetting afterwards would clear the forced path again.
        nuv::ResetCpuSelectionForTest();
        nuv::StoreCpuPathForTest(pp.path);
        const NuvStatus forced =
            f.exported(&viaForced.ppState, viaForced.taps.data(), f.count, viaForced.dly.data(), viaForced.buf.bytes());
        EXPECT_EQ(lazy, direct) << f.name;
        EXPECT_EQ(forced, direct) << f.name;
        for (Scene* s : {&viaExport, &viaForced}) {
          EXPECT_TRUE(s->buf.GuardsIntact()) << f.name;
          // The whole buffer is compared, including bytes the initialisation didn't write, which
          // hold kFill in both scenes.
          EXPECT_EQ(std::memcmp(s->buf.bytes(), viaPath.buf.bytes(), s->buf.size()), 0) << f.name << " " << offset;
          // When both initialisations failed, the pointers are still sentinels and their distance
          // from the buffers means nothing. If only one was set, the comparison below runs and
          // fails.
          const bool bothSentinel = s->ppState == Scene::Sentinel() && viaPath.ppState == Scene::Sentinel();
          if (!bothSentinel) {
            // The scenes have different addresses, so the state's position is compared as a
            // distance from the start of its own buffer.
            EXPECT_EQ(reinterpret_cast<unsigned char*>(s->ppState) - s->buf.bytes(),
                      reinterpret_cast<unsigned char*>(viaPath.ppState) - viaPath.buf.bytes())
                << f.name;
          }
        }
      }
    }
  }
}

}  // namespace
