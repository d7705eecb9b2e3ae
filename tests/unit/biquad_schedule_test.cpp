// SPDX-License-Identifier: BSD-3-Clause
// The interleaved schedules of the biquad driver against the plain ones,
// bit for bit, on every path: the driver (which interleaves the work of
// consecutive sections in the block method, and of consecutive samples in
// the per-sample method) must leave exactly the outputs and delay values of
// a reference driver that runs the block method section after section and
// the per-sample kernel sample after sample with the same path's kernels
// (BiQuadBlockSection, BiQuadStep; a section whose poles lie outside the
// unit circle through the per-sample kernel of that section alone).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernels/biquad_kernels.h"
#include "reference/block_kernels.h"
#include "state/method_choice.h"
#include "support/dyadic.h"
#include "support/guarded.h"
#include "support/paths.h"
#include "unit/biquad_support.h"

namespace {

using biquadtest::Bits;
using biquadtest::GuardedState;
using biquadtest::LoadAt;
using biquadtest::StoreAt;

struct Reference {
  void (*step)(double, double*, NuvsIIRState_64f*);
  void (*section)(const double*, double*, int, NuvsIIRState_64f*, int);
  void (*stepSections)(const double*, double*, int, NuvsIIRState_64f*, int, int);
};
#define NUV_BIQUAD_REFERENCE(ns, ...) \
  {nuv::ns::BiQuadStep, nuv::ns::BiQuadBlockSection, nuv::ns::BiQuadStepRunSections},
const Reference kReference[nuv::kNumPaths] = {NUV_FOR_EACH_PATH(NUV_BIQUAD_REFERENCE, )};
#undef NUV_BIQUAD_REFERENCE

// One call of the plain schedule: blocks of at most 1024 samples; the block
// method section after section when a block holds more than four samples
// per section (section 0 from src into dst, the others in place in dst),
// a section with a pole outside the unit circle sample after sample alone,
// else every sample through the per-sample kernel.
void ReferenceFilter(const Reference& r, const double* src, double* dst, int len, NuvsIIRState_64f* st) {
  const int sections = st->numSections;
  const double* taps = nuv::StateRegion(st, st->taps);
  while (len > 0) {
    const int n = len < 1024 ? len : 1024;
    if (n > 4 * sections) {
      for (int j = 0; j < sections; ++j) {
        if (nuv::BiQuadSectionNeedsPerSample(taps + 5 * j))
          r.stepSections(j == 0 ? src : dst, dst, n, st, j, j + 1);
        else
          r.section(j == 0 ? src : dst, dst, n, st, j);
      }
    } else {
      for (int i = 0; i < n; ++i) {
        double v;
        std::memcpy(&v, src + i, sizeof v);
        r.step(v, dst + i, st);
      }
    }
    src += n;
    dst += n;
    len -= n;
  }
}

// Where the source and the destination lie: byte offsets from a 64-byte
// boundary (0: 16-byte aligned, 8: 8 bytes past, odd: not even 8-byte
// aligned), or one vector filtered in place.
struct Placement {
  std::size_t src, dst;
  bool inPlace;
};
const Placement kPlacements[] = {{0, 0, false}, {0, 8, false}, {8, 0, false}, {8, 8, false}, {0, 3, false},
                                 {5, 0, false}, {1, 9, false}, {0, 0, true},  {8, 8, true},  {7, 7, true}};

std::string Describe(int sections, const std::vector<int>& calls, const Placement& p) {
  std::string s = std::to_string(sections) + " sections, calls";
  for (int c : calls) s += " " + std::to_string(c);
  s += p.inPlace ? ", in place at " + std::to_string(p.src)
                 : ", src at " + std::to_string(p.src) + ", dst at " + std::to_string(p.dst);
  return s;
}

// A random test cascade per section count, made once (its gain scaling is
// not cheap for long cascades).
const std::vector<double>& Cascade(int sections) {
  static std::map<int, std::vector<double>> cache;
  auto it = cache.find(sections);
  if (it == cache.end()) {
    std::mt19937_64 rng(77 + sections);
    it = cache.emplace(sections, biquadtest::TestCascade(sections, rng)).first;
  }
  return it->second;
}

class BiQuadSchedule : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { NUV_REQUIRE_PATH(GetParam()); }
  int path() const { return GetParam(); }

  // Filters x through two states initialised alike, one call of each length
  // in `calls` after another: one with the library's driver, one with the
  // reference driver. Compares every output and the final delay line bits.
  void Check(int sections, const std::vector<int>& calls, const Placement& pl) {
    SCOPED_TRACE(Describe(sections, calls, pl));
    std::mt19937_64 rng(1000 + 7 * sections + calls.size());
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<double> delay(2 * sections);
    for (double& d : delay) d = u(rng);
    int len = 0;
    for (int c : calls) len += c;
    std::vector<double> x = nuvtest::RandomSignal(len, rng);
    // A run of zeros of both signs: feed-forward sums of signed zeros are
    // where a changed order of operations would show in the sign bit.
    for (int i = len / 3; i < len / 3 + 24 && i < len; ++i) x[i] = (i & 1) ? -0.0 : 0.0;
    Compare(sections, Cascade(sections), delay, x, calls, pl);
  }

  // Filters x (the sum of `calls` long) through two states initialised
  // alike with `taps` and `delay`, the library's driver and the reference.
  void Compare(int sections, const std::vector<double>& taps, const std::vector<double>& delay,
               const std::vector<double>& x, const std::vector<int>& calls, const Placement& pl) {
    const int len = static_cast<int>(x.size());
    GuardedState tuned(sections), plain(sections);
    ASSERT_EQ(tuned.Init(path(), taps, delay.data()), nuvStsNoErr);
    ASSERT_EQ(plain.Init(path(), taps, delay.data()), nuvStsNoErr);

    const std::size_t bytes = 8 * static_cast<std::size_t>(len);
    nuvtest::GuardedBuffer srcT(bytes, pl.src), dstT(bytes, pl.dst), srcP(bytes, pl.src), dstP(bytes, pl.dst);
    for (int i = 0; i < len; ++i) {
      StoreAt(srcT.bytes() + 8 * i, x[i]);
      StoreAt(srcP.bytes() + 8 * i, x[i]);
    }
    double* inT = reinterpret_cast<double*>(srcT.bytes());
    double* inP = reinterpret_cast<double*>(srcP.bytes());
    double* outT = pl.inPlace ? inT : reinterpret_cast<double*>(dstT.bytes());
    double* outP = pl.inPlace ? inP : reinterpret_cast<double*>(dstP.bytes());
    int at = 0;
    for (int c : calls) {
      ASSERT_EQ(nuv::kPathOps[path()].filter(inT + at, outT + at, c, tuned.state), nuvStsNoErr);
      ReferenceFilter(kReference[path()], inP + at, outP + at, c, plain.state);
      at += c;
    }
    const unsigned char* yT = reinterpret_cast<const unsigned char*>(outT);
    const unsigned char* yP = reinterpret_cast<const unsigned char*>(outP);
    int mismatches = 0;
    for (int i = 0; i < len && mismatches < 5; ++i)
      if (Bits(LoadAt(yT + 8 * i)) != Bits(LoadAt(yP + 8 * i))) {
        ADD_FAILURE() << "output " << i << ": " << LoadAt(yT + 8 * i) << " vs " << LoadAt(yP + 8 * i);
        ++mismatches;
      }
    const std::vector<double> dT = tuned.Delay(), dP = plain.Delay();
    for (int i = 0; i < 2 * sections; ++i) EXPECT_EQ(Bits(dT[i]), Bits(dP[i])) << "delay value " << i;
    EXPECT_TRUE(srcT.GuardsIntact() && dstT.GuardsIntact());
  }
};

// Block lengths around the limits of the block method for S sections and of
// the block size: 4S (per sample), 4S+1 (the shortest block method block),
// a few more so that every remainder of the groups of four and eight
// occurs, and the longest blocks.
std::vector<int> Lengths(int sections) {
  std::vector<int> lengths;
  for (int d : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13})
    if (4 * sections + d <= 1024) lengths.push_back(4 * sections + d);
  for (int n : {97, 255, 511, 1021, 1022, 1023, 1024, 1025, 2049})
    if (n > 4 * sections + 13) lengths.push_back(n);
  return lengths;
}

std::vector<int> SectionCounts() {
  std::vector<int> counts;
  for (int s = 1; s <= 20; ++s) counts.push_back(s);
  for (int s : {63, 64, 255}) counts.push_back(s);
  return counts;
}

TEST_P(BiQuadSchedule, OneCallAtEveryBlockLengthAndPlacement) {
  for (int sections : SectionCounts())
    for (int n : Lengths(sections))
      for (const Placement& pl : kPlacements) {
        Check(sections, {n}, pl);
        if (HasFailure()) return;
      }
}

// Calls of changing lengths carry the delay line from block to block and
// move every block's start to a new alignment relative to the vector.
TEST_P(BiQuadSchedule, ChunkedCallsCarryTheDelayLineBitForBit) {
  for (int sections : SectionCounts()) {
    const int b = 4 * sections;
    const std::vector<std::vector<int>> chunkings = {
        {1, b + 1, 3, 1024, b + 2, 64, 7, 1030}, {b, b + 1, 480, 2 * b + 5, 1, 1023}, {64, 64, 64, 64, 5, 1100}};
    for (const std::vector<int>& calls : chunkings)
      for (const Placement& pl : kPlacements) {
        Check(sections, calls, pl);
        if (HasFailure()) return;
      }
  }
}

// Dyadic cascades and signals, many of whose sums are exact zeros: the
// interleaved schedules keep the sign of every one, in one call and in
// chunks, at a 16-byte boundary, at odd addresses and in place.
TEST_P(BiQuadSchedule, DyadicCascadesKeepTheSignsOfThePlainSchedule) {
  std::mt19937_64 rng(4000 + path());
  for (int sections : {1, 2, 3, 4, 6, 9}) {
    for (int trial = 0; trial < 60; ++trial) {
      const int len = 4 * sections + 1 + trial % 20;
      const std::vector<double> taps = nuvtest::DyadicBiQuads(sections, rng);
      const std::vector<double> delay = nuvtest::DyadicSignal(2 * sections, rng);
      const std::vector<double> x = nuvtest::DyadicSignal(len, rng);
      const std::vector<int> calls = trial % 2 ? std::vector<int>{len} : std::vector<int>{1, len - 1};
      for (const Placement& pl : {kPlacements[0], kPlacements[6], kPlacements[7]}) {
        SCOPED_TRACE(Describe(sections, calls, pl) + ", dyadic trial " + std::to_string(trial));
        Compare(sections, taps, delay, x, calls, pl);
        if (HasFailure()) return;
      }
    }
  }
}

// The same for calls of at most four samples per section, long enough for
// the AVX paths to run the sections in vector lanes (from sixteen samples
// and eight more than sections), across the passes of sixteen sections.
TEST_P(BiQuadSchedule, DyadicCascadesKeepTheSignsOfThePerSampleRoute) {
  std::mt19937_64 rng(5000 + path());
  for (int sections : {4, 6, 9, 16, 17, 23}) {
    for (int trial = 0; trial < 40; ++trial) {
      const int shortest = sections + 8 > 16 ? sections + 8 : 16;
      const int len = shortest + trial % (4 * sections - shortest + 1);
      const std::vector<double> taps = nuvtest::DyadicBiQuads(sections, rng);
      const std::vector<double> delay = nuvtest::DyadicSignal(2 * sections, rng);
      const std::vector<double> x = nuvtest::DyadicSignal(len, rng);
      const std::vector<int> calls = trial % 2 ? std::vector<int>{len} : std::vector<int>{len - 1, 1};
      for (const Placement& pl : {kPlacements[0], kPlacements[6], kPlacements[7]}) {
        SCOPED_TRACE(Describe(sections, calls, pl) + ", dyadic trial " + std::to_string(trial));
        Compare(sections, taps, delay, x, calls, pl);
        if (HasFailure()) return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, BiQuadSchedule, ::testing::Range(0, nuv::kNumPaths), nuvtest::PathName);

}  // namespace
