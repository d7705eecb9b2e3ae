// SPDX-License-Identifier: BSD-3-Clause
// Signs of exact zeros where a path's operations negate an operand: the
// look-ahead matrix of a biquad section, the driver's steps around a
// section's block and the small-order table. On the fused path GCC and Clang
// compile fma(-a, b, c) into a negated fused multiply-add, which negates the
// exact product and so is the same operation, bit for bit; what gives an
// exact zero the other sign is a negated fused result (GCC folds
// fma(b, x, -fma(a, y, -d)) into fma(b, x, fma(-a, y, d))). Every value here
// is drawn from {+-0, +-1/2, +-1, +-2}, so that many sums are exact zeros,
// and the expected values are each path's operations as written, evaluated
// in this baseline source, where std::fma is the C library's.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "state/small_order_table.h"
#include "support/dyadic.h"
#include "support/paths.h"
#include "unit/biquad_support.h"

namespace {

using biquadtest::Bits;
using biquadtest::GuardedState;

const double kDyadic[] = {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 2.0, -2.0};

class FusedSign : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { NUV_REQUIRE_PATH(GetParam()); }
  int path() const { return GetParam(); }
  bool fused() const { return nuv::PathFuses(GetParam()); }
};

// The twenty look-ahead values of a section with the caller's a0, a1, a2.
std::vector<double> LookAheadMatrix(bool fused, double a0, double a1, double a2) {
  const double r = 1.0 / a0;
  const double U = -(a1 * r), G = -(a2 * r);
  double V, W, M, r03, r13;
  if (fused) {
    V = std::fma(U, U, G);
    W = U * std::fma(-a2, r, V);
    M = V * G;
    r03 = std::fma(W, U, M);
    r13 = std::fma(G, G, M) * U;
  } else {
    V = (U * U) + G;
    W = (V + G) * U;
    M = (G * G) + (U * (U * G));
    r03 = (U * W) + (V * G);
    r13 = (G * (U * G)) + (M * U);
  }
  return {U, V, W, r03, G, U * G, M, r13, 1.0, U, V, W, 0.0, 1.0, U, V, 0.0, 0.0, 1.0, U};
}

// Every dyadic denominator: the matrix keeps the sign of each exact zero.
TEST_P(FusedSign, LookAheadMatrixOfEveryDyadicDenominator) {
  for (double a0 : kDyadic) {
    if (a0 == 0.0) continue;
    for (double a1 : kDyadic) {
      for (double a2 : kDyadic) {
        SCOPED_TRACE(::testing::Message() << "a0 " << a0 << ", a1 " << a1 << ", a2 " << a2);
        GuardedState st(1);
        ASSERT_EQ(st.Init(path(), {1, 0, 0, a0, a1, a2}), nuvStsNoErr);
        const std::vector<double> got = st.Read(st.state->recurTable, 20);
        const std::vector<double> want = LookAheadMatrix(fused(), a0, a1, a2);
        for (int k = 0; k < 20; ++k) ASSERT_EQ(Bits(got[k]), Bits(want[k])) << "entry " << k;
      }
    }
  }
}

// One section's block of n > 4 samples through the path's filter: the first
// two outputs from the delay line, and the delay line rebuilt from the
// block's last two inputs and outputs.
TEST_P(FusedSign, BlockDriverStepsOfDyadicSections) {
  std::mt19937_64 rng(700 + path());
  for (int n : {5, 6, 9}) {
    for (int trial = 0; trial < 400; ++trial) {
      SCOPED_TRACE(::testing::Message() << "n " << n << ", trial " << trial);
      const std::vector<double> taps = nuvtest::DyadicBiQuads(1, rng);
      const std::vector<double> delay = nuvtest::DyadicSignal(2, rng);
      const std::vector<double> x = nuvtest::DyadicSignal(n, rng);
      GuardedState st(1);
      ASSERT_EQ(st.Init(path(), taps, delay.data()), nuvStsNoErr);
      const std::vector<double> t = st.Read(st.state->taps, 5);
      const std::vector<double> R = st.Read(st.state->recurTable, 20);
      std::vector<double> y(n);
      ASSERT_EQ(nuv::kPathOps[path()].filter(x.data(), y.data(), n, st.state), nuvStsNoErr);

      const double b0 = t[0], b1 = t[1], b2 = t[2], a1 = t[3], U = R[0], G = R[4];
      const double x0 = x[0], x1 = x[1], xa = x[n - 2], xb = x[n - 1], ya = y[n - 2], yb = y[n - 1];
      double y0, y1, d0, d1;
      if (fused()) {
        y0 = std::fma(x0, b0, delay[0]);
        y1 = std::fma(x0, b1, std::fma(b0, x1, std::fma(-a1, y0, delay[1])));
        d0 = std::fma(U, yb, std::fma(G, ya, std::fma(xa, b2, b1 * xb)));
        d1 = std::fma(G, yb, b2 * xb);
      } else {
        y0 = (x0 * b0) + delay[0];
        y1 = ((delay[1] - (a1 * y0)) + (x1 * b0)) + (b1 * x0);
        d0 = ((G * ya) + (U * yb)) + ((b2 * xa) + (b1 * xb));
        d1 = (G * yb) + (b2 * xb);
      }
      ASSERT_EQ(Bits(y[0]), Bits(y0));
      ASSERT_EQ(Bits(y[1]), Bits(y1));
      const std::vector<double> got = st.Delay();
      ASSERT_EQ(Bits(got[0]), Bits(d0));
      ASSERT_EQ(Bits(got[1]), Bits(d1));
    }
  }
}

// The small-order table of order n from the normalised taps (B0..BN, A1..AN):
// the direct terms, then the recursion along the lanes of every row.
std::vector<double> SmallOrderTable(bool fused, int n, const std::vector<double>& taps) {
  const int lanes = nuv::kSmallOrderLanes;
  std::vector<double> t(static_cast<size_t>(lanes) * (2 * n + 8), 0.0);
  const double* b = taps.data();
  const double* a = taps.data() + n;  // a[q] = A_q
  for (int l = 0; l < lanes; ++l)
    for (int j = l; j <= l + n; ++j) t[j * lanes + l] = b[n + l - j];
  for (int i = 0; i < n; ++i)
    for (int l = 0; l <= i; ++l) t[(n + 8 + i) * lanes + l] = -a[n - i + l];
  for (int r = 0; r < 2 * n + 8; ++r) {
    double* lane = &t[r * lanes];
    for (int l = 1; l < lanes; ++l) {
      const int terms = l < n ? l : n;
      double v = lane[l];
      if (fused && n == 2) {
        if (terms == 2) v = std::fma(-a[2], lane[l - 2], v);
        v = std::fma(-a[1], lane[l - 1], v);
      } else if (fused) {
        int q = 1;
        for (; q + 1 <= terms; q += 2) {
          v = v - (a[q] * lane[l - q]);
          v = v - (a[q + 1] * lane[l - q - 1]);
        }
        if (q == terms) v = std::fma(-a[q], lane[l - q], v);
      } else {
        for (int q = 1; q <= terms; ++q) v = v - (a[q] * lane[l - q]);
      }
      lane[l] = v;
    }
  }
  return t;
}

TEST_P(FusedSign, SmallOrderTablesOfDyadicFilters) {
  const auto build = nuv::kPathOps[path()].buildSmallOrderTable;
  if (!build) GTEST_SKIP() << "no small-order table on this path";
  std::mt19937_64 rng(90 + path());
  for (int n = nuv::kSmallOrderMin; n <= nuv::kSmallOrderMax; ++n) {
    for (int trial = 0; trial < 200; ++trial) {
      SCOPED_TRACE(::testing::Message() << "order " << n << ", trial " << trial);
      const std::vector<double> taps = nuvtest::DyadicSignal(2 * n + 1, rng);
      const std::vector<double> want = SmallOrderTable(fused(), n, taps);
      std::vector<double> got(want.size());
      ASSERT_EQ(build(n, taps.data(), got.data()), 1);
      for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(Bits(got[k]), Bits(want[k])) << "value " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, FusedSign, ::testing::Range(0, nuv::kNumPaths), nuvtest::PathName);

}  // namespace
