// SPDX-License-Identifier: BSD-3-Clause
// Sections whose poles lie outside the unit circle take the per-sample
// recursion in every block, on every path: the rule on the taps, the bits
// of such a section against the per-sample kernel, and the error of a
// cascade that holds one, against the long-double reference, where the
// block method's error would be tens of times the per-sample recursion's.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "state/method_choice.h"
#include "support/paths.h"
#include "support/reference.h"
#include "unit/biquad_support.h"

namespace {

using biquadtest::Bits;
using biquadtest::GuardedState;

// Normalised taps b0 b1 b2 a1 a2 with the given feedback taps.
bool PerSample(double a1, double a2) {
  const double taps[5] = {1.0, 0.0, 0.0, a1, a2};
  return nuv::BiQuadSectionNeedsPerSample(taps);
}

TEST(BiQuadMethodChoice, PolesOutsideTheUnitCircleTakeThePerSampleRecursion) {
  const double tiny = std::numeric_limits<double>::epsilon();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    double a1, a2;
    bool perSample;
    const char* what;
  };
  const Row rows[] = {
      {-1.8, 0.81, false, "double pole at 0.9"},
      {0.0, 1.0, false, "poles at +-j, on the circle"},
      {-2.0, 1.0, false, "double pole at 1 (a double integrator)"},
      {-1.0, 0.0, false, "pole at 1 and at 0"},
      {0.5, -0.5, false, "poles at -1 and 0.5"},
      {0.0, 1.0 + 2 * tiny, true, "poles just outside the circle at +-j"},
      {-1.5, 0.0, true, "a real pole at 1.5"},
      {2.0, 3.0, true, "tf2zpk([1, 2, 3], [1, 2, 3]): radius sqrt(3)"},
      {-2.0 * 1.0001 * std::cos(0.1), 1.0001 * 1.0001, true, "radius 1.0001"},
      {0.6, -0.4 - 2 * tiny, true, "a real pole just beyond -1"},
      {nan, 0.5, false, "NaN: the block method, NaN outputs either way"},
  };
  for (const Row& r : rows) EXPECT_EQ(PerSample(r.a1, r.a2), r.perSample) << r.what;
}

class BiQuadUnstable : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { NUV_REQUIRE_PATH(GetParam()); }
  int path() const { return GetParam(); }

  // x through a fresh state in calls of `call` samples (1: the per-sample
  // kernel for every sample); the outputs and the final delay line.
  std::vector<double> Filter(const std::vector<double>& taps, const std::vector<double>& x, int call,
                             std::vector<double>* delay) const {
    GuardedState s(static_cast<int>(taps.size() / 6));
    EXPECT_EQ(s.Init(path(), taps), nuvStsNoErr);
    std::vector<double> y(x.size());
    const int len = static_cast<int>(x.size());
    for (int at = 0; at < len; at += call)
      EXPECT_EQ(nuv::kPathOps[path()].filter(x.data() + at, y.data() + at, std::min(call, len - at), s.state),
                nuvStsNoErr);
    *delay = s.Delay();
    return y;
  }
};

// One unstable section: every block, long or short, is the per-sample
// kernel's, bit for bit.
TEST_P(BiQuadUnstable, AnUnstableSectionIsFilteredSampleBySample) {
  const std::vector<double> taps = {1.0, 2.0, 3.0, 1.0, 2.0, 3.0};
  std::vector<double> x(1500);
  for (std::size_t t = 0; t < x.size(); ++t) x[t] = std::sin(0.01 * t);
  std::vector<double> dBlock, dStep;
  const std::vector<double> yBlock = Filter(taps, x, static_cast<int>(x.size()), &dBlock);
  const std::vector<double> yStep = Filter(taps, x, 1, &dStep);
  for (std::size_t t = 0; t < x.size(); ++t) ASSERT_EQ(Bits(yBlock[t]), Bits(yStep[t])) << "output " << t;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Bits(dBlock[i]), Bits(dStep[i])) << "delay value " << i;
}

// A cascade with an unstable section between stable ones, its poles
// cancelled by its zeros so that the output stays bounded while the
// recursion grows as r^t: the error against the long-double reference
// stays within a few times the per-sample recursion's (the sections around
// it take the block method, whose error there is near the per-sample
// one's). The block method on the unstable section was measured at 20 to
// 60 times the per-sample error on such sections.
TEST_P(BiQuadUnstable, ACancelledUnstableSectionKeepsThePerSampleAccuracy) {
  const double r = 1.3, w = 0.05 * M_PI;
  const double a1 = -2 * r * std::cos(w), a2 = r * r;
  const std::vector<double> taps = {0.2, 0.3, 0.2, 1.0, -1.2, 0.5,  //
                                    1.0, a1,  a2,  1.0, a1,   a2,   //
                                    0.3, 0.1, 0.3, 1.0, 0.4,  0.2};
  std::mt19937_64 rng(99);
  const std::vector<double> x = nuvtest::RandomSignal(60, rng);
  std::vector<long double> refDelay(6, 0.0L);
  const std::vector<long double> ref = nuvtest::ReferenceBiQuads(taps, x, refDelay);
  auto err = [&](const std::vector<double>& y) {
    long double peak = 0, worst = 0;
    for (std::size_t t = 0; t < y.size(); ++t) {
      peak = std::max(peak, std::fabs(ref[t]));
      worst = std::max(worst, std::fabs(y[t] - ref[t]));
    }
    return static_cast<double>(worst / peak);
  };
  std::vector<double> dBlock, dStep;
  const double block = err(Filter(taps, x, static_cast<int>(x.size()), &dBlock));
  const double step = err(Filter(taps, x, 1, &dStep));
  EXPECT_GT(step, 0.0);
  EXPECT_LE(block, 3 * step) << "block " << block << ", per sample " << step;
}

INSTANTIATE_TEST_SUITE_P(Paths, BiQuadUnstable, ::testing::Range(0, nuv::kNumPaths), nuvtest::PathName);

}  // namespace
