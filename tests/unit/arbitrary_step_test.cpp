// SPDX-License-Identifier: BSD-3-Clause
// The per-sample recursion of the arbitrary-order form on every path.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "arbitrary_fixture.h"
#include "kernels/arbitrary_kernels.h"
#include "support/dyadic.h"

namespace {

using arbtest::Arb;

class ArbitraryStep : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { NUV_REQUIRE_PATH(GetParam()); }
};

// The evaluation table of the per-sample recursion, written out slot by slot:
// on the AVX2 path y is fused and so is every slot of a group of four or two
// (the slots 0 .. 2*floor(N/2)-1); the last slot of an odd order never is.
void ModelStep(int path, const double* b, const double* a, std::vector<double>& d, double x, double& y) {
  const int n = static_cast<int>(d.size()) - 1;
  const bool fused = path == nuv::PathAvx2;
  y = fused ? std::fma(b[0], x, d[0]) : (b[0] * x) + d[0];
  for (int k = 0; k < n; ++k) {
    const bool grouped = k < n - n % 2;
    if (fused && grouped)
      d[k] = std::fma(b[k + 1], x, -std::fma(a[k + 1], y, -d[k + 1]));
    else
      d[k] = ((b[k + 1] * x) - (a[k + 1] * y)) + d[k + 1];
  }
}

TEST_P(ArbitraryStep, EachPathRoundsAsItsEvaluationTableSays) {
  const int p = GetParam();
  std::mt19937_64 rng(21);
  for (int order = 1; order <= 13; ++order) {
    const std::vector<double> taps = nuvtest::RandomStableDirect(order, rng);
    const std::vector<double> dly = nuvtest::RandomSignal(order, rng);
    Arb a(p, taps, dly.data());
    ASSERT_EQ(a.status, nuvStsNoErr);
    const double* b = a.taps();
    const double* an = a.taps() + order;  // an[k] = A_k
    std::vector<double> d(dly);
    d.push_back(0.0);
    const std::vector<unsigned char> before(a.buf.bytes(), a.buf.bytes() + a.buf.size());
    const std::vector<double> x = nuvtest::RandomSignal(40, rng);
    for (double v : x) {
      double want, got = 0;
      ModelStep(p, b, an, d, v, want);
      nuv::kPathOps[p].arbitraryStep(v, &got, a.s);
      ASSERT_TRUE(arbtest::SameBits(got, want)) << "order " << order;
      for (int k = 0; k <= order; ++k) ASSERT_TRUE(arbtest::SameBits(a.delay()[k], d[k])) << order << " slot " << k;
    }
    // Nothing but the N delay slots changes.
    const std::size_t from = reinterpret_cast<unsigned char*>(a.delay()) - a.buf.bytes(), to = from + 8 * order;
    for (std::size_t i = 0; i < a.buf.size(); ++i) {
      if (i < from || i >= to) {
        ASSERT_EQ(a.buf.bytes()[i], before[i]) << "order " << order << " byte " << i;
      }
    }
  }
}

// Dyadic filters, whose slots are often exact zeros: on the fused path the
// slots of a group are the negated fused result -fma(a, y, -d) added to b*x,
// whose sign a compiler that folds the negation into a fused multiply-add
// (GCC does) would get wrong for b*x = -0 and a*y = d.
TEST_P(ArbitraryStep, DyadicFiltersKeepTheSignsOfZeros) {
  const int p = GetParam();
  std::mt19937_64 rng(23);
  for (int order = 1; order <= 13; ++order) {
    for (int trial = 0; trial < 40; ++trial) {
      const std::vector<double> dly = nuvtest::DyadicSignal(order, rng);
      Arb a(p, nuvtest::DyadicDirect(order, rng), dly.data());
      ASSERT_EQ(a.status, nuvStsNoErr);
      std::vector<double> d(dly);
      d.push_back(0.0);
      for (double v : nuvtest::DyadicSignal(6, rng)) {
        double want, got = 0;
        ModelStep(p, a.taps(), a.taps() + order, d, v, want);
        nuv::kPathOps[p].arbitraryStep(v, &got, a.s);
        ASSERT_TRUE(arbtest::SameBits(got, want)) << "order " << order << ", trial " << trial;
        for (int k = 0; k <= order; ++k)
          ASSERT_TRUE(arbtest::SameBits(a.delay()[k], d[k]))
              << "order " << order << ", trial " << trial << ", slot " << k;
      }
    }
  }
}

// Order 1: one slot, after every sample (b1*x) - (a1*y); the slot after it
// stays 0.
TEST_P(ArbitraryStep, OrderOneSlot) {
  const int p = GetParam();
  Arb a(p, {0.7, -0.3, 1.25, 0.6});
  ASSERT_EQ(a.status, nuvStsNoErr);
  const double b0 = a.taps()[0], b1 = a.taps()[1], a1 = a.taps()[2];
  std::mt19937_64 rng(2);
  for (double x : nuvtest::RandomSignal(30, rng)) {
    const double d = a.delay()[0];
    double y = 0;
    nuv::kPathOps[p].arbitraryStep(x, &y, a.s);
    EXPECT_EQ(y, p == nuv::PathAvx2 ? std::fma(b0, x, d) : b0 * x + d);
    EXPECT_EQ(a.delay()[0], (b1 * x) - (a1 * y));
    EXPECT_EQ(a.delay()[1], 0.0);
  }
}

// An impulse into a zero delay line: the first output is exactly b0, the
// second b1 - (a1*b0) with the product rounded first.
TEST_P(ArbitraryStep, ImpulseStartsWithB0ThenB1MinusA1B0) {
  const int p = GetParam();
  std::mt19937_64 rng(8);
  for (int order = 1; order <= 12; ++order) {
    Arb a(p, nuvtest::RandomStableDirect(order, rng));
    ASSERT_EQ(a.status, nuvStsNoErr);
    const double b0 = a.taps()[0], b1 = a.taps()[1], a1 = a.taps()[order + 1];
    double y0 = 0, y1 = 0;
    nuv::kPathOps[p].arbitraryStep(1.0, &y0, a.s);
    nuv::kPathOps[p].arbitraryStep(0.0, &y1, a.s);
    EXPECT_EQ(y0, b0) << order;
    const double prod = a1 * b0;
    EXPECT_EQ(y1, b1 - prod) << order;
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, ArbitraryStep, ::testing::Range(0, nuv::kNumPaths), nuvtest::PathName);

}  // namespace
