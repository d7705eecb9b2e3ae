// SPDX-License-Identifier: BSD-3-Clause
// The per-sample kernel of every code path, called directly: its evaluation
// order, bit for bit, and the pass-through section.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kernels/biquad_kernels.h"
#include "support/dyadic.h"
#include "support/paths.h"
#include "unit/biquad_support.h"

namespace {

using biquadtest::Bits;
using biquadtest::GuardedState;

// The test parameter is a path index into `nuv::kPathOps`, so each test body runs once per index.
class BiQuadStepKernel : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { NUV_REQUIRE_PATH(GetParam()); }
  int path() const { return GetParam(); }
};

// One section, one sample, in the grouping that each path family uses.
double SectionStep(int path, const double* t, double x, double& d0, double& d1) {
  // Five normalised taps per section; a0 has already been divided out, so it takes no part in the
  // step.
  const double b0 = t[0], b1 = t[1], b2 = t[2], a1 = t[3], a2 = t[4];
  double y;
  // The choice goes by the order of the path numbers, so a path added below or above these falls
  // into a branch by its position.
  if (path <= nuv::PathSse42) {
    y = (b0 * x) + d0;
    // This needs the old d1, so it must be computed before the next line overwrites d1. Feedback
    // and d1 are summed first here, whereas the AVX grouping sums the feed-forward product and d1
    // first; the two can round differently.
    const double n0 = (b1 * x) + (((-a1) * y) + d1);
    d1 = (b2 * x) + ((-a2) * y);
    d0 = n0;
  } else if (path == nuv::PathAvx) {
    y = (b0 * x) + d0;
    const double n0 = ((b1 * x) + d1) - (a1 * y);
    d1 = (b2 * x) - (a2 * y);
    d0 = n0;
  } else {
    // Fused: n0 is rounded twice here against four times in the other branches. In d1 only b2 * x
    // is rounded on its own.
    y = std::fma(b0, x, d0);
    const double n0 = std::fma(-a1, y, std::fma(b1, x, d1));
    d1 = std::fma(-a2, y, b2 * x);
    d0 = n0;
  }
  return y;
}

TEST_P(BiQuadStepKernel, EvaluationOrderBitForBit) {
  for (int sections : {1, 2, 5}) {
    std::mt19937_64 rng(100 + sections);
    const std::vector<double> taps = nuvtest::RandomStableBiQuads(sections, rng);
    std::vector<double> delay = nuvtest::RandomSignal(2 * sections, rng);
    GuardedState st(sections, 3);
    ASSERT_EQ(st.Init(path(), taps, delay.data()), nuvStsNoErr);
    // The expected values use the taps as the state stores them, five per section from six given,
    // so the rounding of the normalisation cannot cause a mismatch.
    const std::vector<double> norm = st.Read(st.state->taps, 5 * sections);
    const std::vector<double> x = nuvtest::RandomSignal(64, rng);
    for (size_t i = 0; i < x.size(); ++i) {
      double v = x[i];
      // Each section's output is the next one's input. The delay pairs are updated in place, so
      // `delay` holds the expected delay line for the following sample too.
      for (int s = 0; s < sections; ++s) v = SectionStep(path(), &norm[5 * s], v, delay[2 * s], delay[2 * s + 1]);
      double out = 12345;
      nuv::kPathOps[path()].biQuadStep(x[i], &out, st.state);
      // Comparing bits tells -0.0 from 0.0, which == would not.
      ASSERT_EQ(Bits(out), Bits(v)) << sections << " sections, sample " << i;
      const std::vector<double> got = st.Delay();
      for (int k = 0; k < 2 * sections; ++k) ASSERT_EQ(Bits(got[k]), Bits(delay[k])) << "slot " << k;
    }
    EXPECT_TRUE(st.buf.GuardsIntact());
  }
}

// Dyadic cascades, whose sums are often exact zeros: each path keeps the
// sign of every one (the fused path's negated operands are exact).
TEST_P(BiQuadStepKernel, DyadicCascadesKeepTheSignsOfZeros) {
  std::mt19937_64 rng(200);
  for (int sections : {1, 2, 3}) {
    for (int trial = 0; trial < 100; ++trial) {
      const std::vector<double> taps = nuvtest::DyadicBiQuads(sections, rng);
      std::vector<double> delay = nuvtest::DyadicSignal(2 * sections, rng);
      GuardedState st(sections);
      ASSERT_EQ(st.Init(path(), taps, delay.data()), nuvStsNoErr);
      const std::vector<double> norm = st.Read(st.state->taps, 5 * sections);
      for (double x : nuvtest::DyadicSignal(8, rng)) {
        double v = x;
        for (int s = 0; s < sections; ++s) v = SectionStep(path(), &norm[5 * s], v, delay[2 * s], delay[2 * s + 1]);
        double out = 12345;
        nuv::kPathOps[path()].biQuadStep(x, &out, st.state);
        ASSERT_EQ(Bits(out), Bits(v)) << sections << " sections, trial " << trial;
        const std::vector<double> got = st.Delay();
        for (int k = 0; k < 2 * sections; ++k)
          ASSERT_EQ(Bits(got[k]), Bits(delay[k])) << sections << " sections, trial " << trial << ", slot " << k;
      }
    }
  }
}

TEST_P(BiQuadStepKernel, PassThroughSectionKeepsInputAndZeroDelay) {
  GuardedState st(1);
  ASSERT_EQ(st.Init(path(), {1, 0, 0, 1, 0, 0}), nuvStsNoErr);
  std::mt19937_64 rng(5);
  for (double x : nuvtest::RandomSignal(20, rng)) {
    double y = 0;
    nuv::kPathOps[path()].biQuadStep(x, &y, st.state);
    // With b0 = a0 = 1 and all else zero, y = 1 * x + 0. The delay check goes by value, so a zero
    // of either sign passes.
    EXPECT_EQ(y, x);
    for (double d : st.Delay()) EXPECT_EQ(d, 0.0);
  }
}

// The output slot may lie at any byte address.
TEST_P(BiQuadStepKernel, WritesOnlyTheOutputSlotAtAnyAddress) {
  GuardedState st(2);
  // The state runs on across the offsets: the first output is 1, the second 2.75.
  ASSERT_EQ(st.Init(path(), {1, 0.5, 0.25, 2, 0.5, 0.25, 1, 1, 1, 1, -0.5, 0.125}), nuvStsNoErr);
  for (std::size_t offset : {0u, 1u, 3u, 8u}) {
    // Exactly one double long, so a write past either end would touch a guard.
    nuvtest::GuardedBuffer out(8, offset);
    nuv::kPathOps[path()].biQuadStep(2.0, reinterpret_cast<double*>(out.bytes()), st.state);
    EXPECT_TRUE(out.GuardsIntact());
    EXPECT_NE(biquadtest::LoadAt(out.bytes()), 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, BiQuadStepKernel, ::testing::Range(0, nuv::kNumPaths), nuvtest::PathName);

}  // namespace
