// SPDX-License-Identifier: BSD-3-Clause
// The small-order direct kernel of the AVX paths (orders 2 to 8), directly
// and through the driver.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "arbitrary_fixture.h"
#include "kernels/arbitrary_kernels.h"
#include "reference/block_kernels.h"

namespace {

using arbtest::Arb;
using DirectFn = void (*)(const double*, double*, int, const NuvsIIRState_64f*);

struct AvxPath {
  int path;
  DirectFn direct;
};
const AvxPath kAvxPaths[] = {{nuv::PathAvx, nuv::avx::SmallOrderDirect}, {nuv::PathAvx2, nuv::avx2::SmallOrderDirect}};

class SmallOrderDirect : public ::testing::TestWithParam<AvxPath> {
 protected:
  void SetUp() override { NUV_REQUIRE_PATH(GetParam().path); }
};

// Order 2, taps 1, 2, 1, 1, -1.5, 0.5, zero delay line, the block 1, 0, ..., 0
// of seven samples: two outputs from the per-sample recursion, four from one
// group, one from the remainder; all exact.
TEST_P(SmallOrderDirect, SevenSampleImpulseBlock) {
  const int p = GetParam().path;
  const std::vector<double> want{1, 3.5, 5.75, 6.875, 7.4375, 7.71875, 7.859375};
  for (bool inPlace : {false, true}) {
    Arb a(p, {1, 2, 1, 1, -1.5, 0.5});
    ASSERT_EQ(a.status, nuvStsNoErr);
    std::vector<double> x{1, 0, 0, 0, 0, 0, 0}, y(7, -99.0);
    double* dst = inPlace ? x.data() : y.data();
    ASSERT_EQ(a.Filter(x.data(), dst, 7), nuvStsNoErr);
    EXPECT_EQ(std::vector<double>(dst, dst + 7), want) << (inPlace ? "in place" : "separate");
    EXPECT_EQ(a.DelayLine(), (std::vector<double>{7.9296875, -3.9296875}));
    EXPECT_EQ(a.delay()[2], 0.0);
  }
}

// The kernel against the long-double difference equation seeded with the
// same N outputs: m from 1 to 3 runs no group (the remainder alone), longer
// m runs steps of four and then 0 to 3 remainder outputs (m = 8 .. 15 and
// 33 .. 36 take every remainder after one and after several steps). The kernel writes
// out[0 .. m-1] only and leaves out[-N .. -1] as they were. Bound as in the
// fixture, 4 (2N+8) eps H^2 M: the table's lanes are the four-step unrolled
// recursion, whose coefficients are bounded by H times the taps.
TEST_P(SmallOrderDirect, MatchesTheDifferenceEquationAndWritesOnlyItsOutputs) {
  const int p = GetParam().path;
  std::mt19937_64 rng(17 + p);
  for (int order = 2; order <= 8; ++order) {
    const std::vector<double> taps = nuvtest::RandomStableDirect(order, rng, 0.9);
    Arb a(p, taps);
    ASSERT_EQ(a.status, nuvStsNoErr);
    const double* b = a.taps();
    const double* an = a.taps() + order;
    const long double h = arbtest::ImpulseGain(taps);
    for (int m : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 16, 33, 34, 35, 36}) {
      const std::vector<double> x = nuvtest::RandomSignal(m + order, rng);
      const std::vector<double> y0 = nuvtest::RandomSignal(order, rng);
      nuvtest::GuardedBuffer ob(8 * (order + m), 8);  // any alignment will do
      double* out = ob.doubles() + order;
      for (int i = 0; i < order; ++i) out[i - order] = y0[i];
      GetParam().direct(x.data(), out, m, a.s);
      ASSERT_TRUE(ob.GuardsIntact()) << "order " << order << " m " << m;
      for (int i = 0; i < order; ++i) EXPECT_EQ(out[i - order], y0[i]);
      std::vector<long double> ref(y0.begin(), y0.end());
      long double ymax = 0, bsum = 0, asum = 0;
      for (int k = 0; k <= order; ++k) bsum += std::fabs(static_cast<long double>(b[k]));
      for (int k = 1; k <= order; ++k) asum += std::fabs(static_cast<long double>(an[k]));
      for (long double v : ref) ymax = std::fmax(ymax, std::fabs(v));
      for (int t = 0; t < m; ++t) {
        long double s = 0;
        for (int k = 0; k <= order; ++k) s += b[k] * static_cast<long double>(x[t + order - k]);
        for (int k = 1; k <= order; ++k) s -= an[k] * ref[order + t - k];
        ref.push_back(s);
        ymax = std::fmax(ymax, std::fabs(s));
      }
      const long double bound = 4.0L * (2 * order + 8) * 2.3e-16L * h * h * (bsum + asum * ymax);
      for (int t = 0; t < m; ++t)
        ASSERT_LE(std::fabs(out[t] - ref[order + t]), bound) << "order " << order << " m " << m << " t " << t;
    }
  }
}

// m <= 0 computes nothing.
TEST_P(SmallOrderDirect, EmptyRunWritesNothing) {
  const int p = GetParam().path;
  Arb a(p, {1, 2, 1, 1, -1.5, 0.5});
  ASSERT_EQ(a.status, nuvStsNoErr);
  const double x[4] = {1, 2, 3, 4};
  nuvtest::GuardedBuffer ob(8 * 2);
  GetParam().direct(x, ob.doubles() + 2, 0, a.s);
  EXPECT_TRUE(arbtest::Untouched(ob.bytes(), 16));
  EXPECT_TRUE(ob.GuardsIntact());
}

INSTANTIATE_TEST_SUITE_P(AvxPaths, SmallOrderDirect, ::testing::ValuesIn(kAvxPaths),
                         [](const ::testing::TestParamInfo<AvxPath>& info) {
                           return std::string(nuv::kPathOps[info.param.path].name);
                         });

}  // namespace
