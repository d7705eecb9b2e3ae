// SPDX-License-Identifier: BSD-3-Clause
// The numerator and recursive passes of the two-pass block method, called
// directly on every path's build of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "arbitrary_fixture.h"
#include "kernels/arbitrary_kernels.h"
#include "support/dyadic.h"

namespace {

using arbtest::Arb;

class ArbitraryBlock : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { NUV_REQUIRE_PATH(GetParam()); }
};

// A source of doubles placed `byteOffset` bytes past a 16-byte boundary
// (0, 8, or an offset that is not a multiple of 8), with guards.
struct Source {
  nuvtest::GuardedBuffer buf;
  const double* p;
  Source(const std::vector<double>& v, std::size_t byteOffset) : buf(8 * v.size(), byteOffset) {
    std::memcpy(buf.bytes(), v.data(), 8 * v.size());
    p = reinterpret_cast<const double*>(buf.bytes());
  }
};
const std::size_t kAlignments[] = {0, 8, 4, 1};  // aligned, 8 past, not a multiple of 8, odd

// The worked order-1 example: B0 = 0.5, B1 = 0.25, A1 = -0.5.
TEST_P(ArbitraryBlock, OrderOneWorkedExample) {
  const int p = GetParam();
  Arb a(nuv::PathSse2, {1, 0.5, 2, -1});  // the generic tables of this filter
  ASSERT_EQ(a.status, nuvStsNoErr);
  for (std::size_t align : kAlignments) {
    Source src({1, 2, 3, 4, 5, 6}, align);
    nuvtest::GuardedBuffer out(8 * 5);
    nuv::kPathOps[p].arbitraryNumeratorPass(src.p, out.doubles(), 4, a.numer(), 1);
    EXPECT_EQ(std::vector<double>(out.doubles(), out.doubles() + 4), (std::vector<double>{1.25, 2, 2.75, 3.5}))
        << "source alignment " << align;
    EXPECT_TRUE(arbtest::Untouched(out.doubles() + 4, 8)) << "m = 4 writes four outputs";
    nuv::kPathOps[p].arbitraryNumeratorPass(src.p, out.doubles(), 5, a.numer(), 1);
    EXPECT_EQ(out.doubles()[4], 4.25);
    EXPECT_TRUE(out.GuardsIntact());
  }
  const double xp[8] __attribute__((aligned(16))) = {1.25, 2, 2.75, 3.5, 4.25};
  nuvtest::GuardedBuffer y(8 * 7);
  y.doubles()[0] = 1;
  nuv::kPathOps[p].arbitraryRecursivePass(xp, y.doubles(), 4, a.recur(), 1);
  EXPECT_EQ(std::vector<double>(y.doubles(), y.doubles() + 5), (std::vector<double>{1, 1.75, 2.875, 4.1875, 5.59375}));
  EXPECT_TRUE(arbtest::Untouched(y.doubles() + 5, 16));
  nuv::kPathOps[p].arbitraryRecursivePass(xp, y.doubles(), 5, a.recur(), 1);
  EXPECT_EQ(y.doubles()[5], 7.046875) << "after the group, one at a time";
  EXPECT_TRUE(y.GuardsIntact());
}

// The numerator pass against a long-double sum for every order class and
// every remainder of m mod 4, at the three source alignments. Each output is
// a sum of N+1 products; any grouping of it is within (N+1)*eps*sum|B_k x|
// of the exact sum.
TEST_P(ArbitraryBlock, NumeratorPassAtEverySourceAlignment) {
  const int p = GetParam();
  std::mt19937_64 rng(31 + p);
  for (int order : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 17, 40}) {
    Arb a(nuv::PathSse2, nuvtest::RandomStableDirect(order, rng));
    ASSERT_EQ(a.status, nuvStsNoErr);
    const double* b = a.taps();
    for (int m : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 31}) {
      const std::vector<double> x = nuvtest::RandomSignal(m + order, rng);
      for (std::size_t align : kAlignments) {
        Source src(x, align);
        nuvtest::GuardedBuffer out(8 * m);
        nuv::kPathOps[p].arbitraryNumeratorPass(src.p, out.doubles(), m, a.numer(), order);
        ASSERT_TRUE(out.GuardsIntact()) << "order " << order << " m " << m << " alignment " << align;
        ASSERT_TRUE(src.buf.GuardsIntact());
        for (int i = 0; i < m; ++i) {
          long double exact = 0, mag = 0;
          for (int k = 0; k <= order; ++k) {
            exact += static_cast<long double>(b[k]) * x[i + order - k];
            mag += std::fabs(static_cast<long double>(b[k]) * x[i + order - k]);
          }
          ASSERT_NEAR(out.doubles()[i], static_cast<double>(exact), static_cast<double>((order + 1) * 2.3e-16L * mag))
              << "order " << order << " m " << m << " alignment " << align << " output " << i;
        }
      }
    }
  }
}

// The recursive pass from the generic tables against the long-double
// recursion seeded with the same N outputs and x'. Orders 1 to 4 keep their
// outputs in registers, 5 and more read them back; m covers the driver's
// smallest (3N+1) and lengths that leave 1, 2 or 3 outputs after the groups.
// Bound as in the fixture: 4 (2N+8) eps H^2 M, M the size of the terms.
TEST_P(ArbitraryBlock, RecursivePassMatchesTheRecursion) {
  const int p = GetParam();
  std::mt19937_64 rng(61 + p);
  for (int order : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 40}) {
    const std::vector<double> taps = nuvtest::RandomStableDirect(order, rng, 0.8);
    Arb a(nuv::PathSse2, taps);
    ASSERT_EQ(a.status, nuvStsNoErr);
    const double* an = a.taps() + order;
    const long double h = arbtest::ImpulseGain(taps);
    for (int m : {3 * order + 1, 3 * order + 2, 3 * order + 3, 3 * order + 4, 64, 65, 66, 67}) {
      std::vector<double> xp_(m + 2);
      double* xp = xp_.data() + (reinterpret_cast<std::uintptr_t>(xp_.data()) % 16 ? 1 : 0);
      const std::vector<double> v = nuvtest::RandomSignal(m + order, rng);
      for (int i = 0; i < m; ++i) xp[i] = v[order + i];
      for (std::size_t yOffset : {0, 8, 24, 1, 13}) {  // the outputs may lie at any byte address
        nuvtest::GuardedBuffer yb(8 * (order + m), yOffset);
        unsigned char* yBytes = yb.bytes();
        auto y = [&](int i) { return nuvtest::LoadAt(yBytes + 8 * i); };
        for (int i = 0; i < order; ++i) nuvtest::StoreAt(yBytes + 8 * i, v[i]);
        nuv::kPathOps[p].arbitraryRecursivePass(xp, yb.doubles(), m, a.recur(), order);
        ASSERT_TRUE(yb.GuardsIntact()) << "order " << order << " m " << m;
        std::vector<long double> ref(order + m);
        long double ymax = 0, xmax = 0, asum = 0;
        for (int i = 0; i < order; ++i) ref[i] = v[i];
        for (int i = 0; i < order; ++i) EXPECT_EQ(y(i), v[i]) << "the preceding outputs stay";
        for (int t = order; t < order + m; ++t) {
          long double s = xp[t - order];
          for (int k = 1; k <= order; ++k) s -= an[k] * ref[t - k];
          ref[t] = s;
          ymax = std::fmax(ymax, std::fabs(s));
          xmax = std::fmax(xmax, std::fabs(static_cast<long double>(xp[t - order])));
        }
        for (int k = 1; k <= order; ++k) asum += std::fabs(static_cast<long double>(an[k]));
        const long double bound = 4.0L * (2 * order + 8) * 2.3e-16L * h * h * (xmax + asum * ymax);
        for (int t = order; t < order + m; ++t)
          ASSERT_LE(std::fabs(y(t) - ref[t]), bound) << "order " << order << " m " << m << " t " << t;
      }
    }
  }
}

// m = 3N+2 (and 3N+4) with N = 5: the m mod 4 outputs after the groups come
// from the one-at-a-time recursion, f_{N-1} y[t-N] first and x'[t] last, and continue
// exactly from the outputs that the last group stored.
TEST_P(ArbitraryBlock, RemainderContinuesFromTheLastGroup) {
  const int p = GetParam();
  std::mt19937_64 rng(5);
  const int order = 5;
  Arb a(nuv::PathSse2, nuvtest::RandomStableDirect(order, rng));
  ASSERT_EQ(a.status, nuvStsNoErr);
  for (int m : {3 * order + 2, 3 * order + 4}) {
    alignas(16) double xp[32];
    const std::vector<double> v = nuvtest::RandomSignal(m + order, rng);
    for (int i = 0; i < m; ++i) xp[i] = v[order + i];
    std::vector<double> y(v.begin(), v.begin() + order);
    y.resize(order + m);
    nuv::kPathOps[p].arbitraryRecursivePass(xp, y.data(), m, a.recur(), order);
    const double* r = a.recur();
    for (int t = order + m - m % 4; t < order + m; ++t) {
      double s = 0;
      for (int j = order - 1; j >= 0; --j) s = s + r[4 * j] * y[t - 1 - j];
      s = s + xp[t - order];
      EXPECT_TRUE(arbtest::SameBits(y[t], s)) << "m " << m << " output " << t;
    }
  }
}

// The recursive pass as its formulas are written, one output and one
// rounded operation at a time: a group makes y[t+l] = S_l + P_l, the state
// part S_l summed in the grouping of its order, the input part
//   P0 = x'[t], P1 = x'[t+1] + h1 x'[t], P2 = (h1 x'[t+1] + h2 x'[t]) + x'[t+2],
//   P3 = (h2 x'[t+1] + h3 x'[t]) + (h1 x'[t+2] + x'[t+3]);
// the m mod 4 outputs after the groups by the plain recursion.
void RecursiveAsWritten(const double* xp, double* y, int m, const double* table, int n) {
  auto R = [&](int j, int l) { return table[4 * j + l]; };
  const double h1 = table[4 * n + 1], h2 = table[4 * n + 2], h3 = table[4 * n + 3];
  int g = 0;
  for (; g + 4 <= m; g += 4) {
    const int t = n + g;
    const double* x = xp + g;
    const double P[4] = {x[0], x[1] + h1 * x[0], (h1 * x[1] + h2 * x[0]) + x[2],
                         (h2 * x[1] + h3 * x[0]) + (h1 * x[2] + x[3])};
    for (int l = 0; l < 4; ++l) {
      auto p = [&](int j) { return R(j, l) * y[t - 1 - j]; };
      double S;
      if (n == 1) {
        S = p(0);
      } else if (n == 2) {
        S = p(0) + p(1);
      } else if (n == 3) {
        S = p(1) + (p(2) + p(0));
      } else if (n == 4) {
        S = (p(3) + p(2)) + (p(1) + p(0));
      } else {
        S = 0;
        int j = n - 1;  // the oldest row not yet added
        for (; j + 1 > 4; j -= 4) {
          S = S + (p(j) + p(j - 1));
          S = S + (p(j - 2) + p(j - 3));
        }
        if (j == 0) S = S + p(0);
        if (j == 1) S = S + (p(1) + p(0));
        if (j == 2) S = S + ((p(0) + p(1)) + p(2));
        if (j == 3) S = (S + ((p(1) + p(2)) + p(3))) + p(0);
      }
      y[t + l] = S + P[l];
    }
  }
  for (; g < m; ++g) {
    const int t = n + g;
    auto q = [&](int j) { return R(j, 0) * y[t - 1 - j]; };
    if (n == 1) {
      y[t] = q(0) + xp[g];
    } else if (n == 2) {
      y[t] = (q(0) + xp[g]) + q(1);
    } else if (n == 3) {
      y[t] = (q(0) + q(1)) + (xp[g] + q(2));
    } else if (n == 4) {
      y[t] = (q(0) + q(1)) + ((q(2) + q(3)) + xp[g]);
    } else {
      double v = 0;
      for (int j = n - 1; j >= 0; --j) v = v + q(j);
      y[t] = v + xp[g];
    }
  }
}

// Zero signs: on dyadic filters, outputs and x' every operation is exact (the
// inexact flag checks it), so the pass and its formulas can differ only in
// the sign of a zero; they must not. x'[t] = -0 reaches y[t] as -0 when the
// state part is -0, for instance.
TEST_P(ArbitraryBlock, RecursivePassKeepsTheSignsOfItsFormulas) {
  const int p = GetParam();
  std::mt19937_64 rng(71 + p);
  for (int order : {1, 2, 3, 4, 5, 6, 9}) {
    int exact = 0, negativeZeros = 0;
    for (int trial = 0; trial < 400; ++trial) {
      const std::vector<double> taps = nuvtest::DyadicDirect(order, rng);
      const int m = 4 + trial % 8;
      alignas(16) double xp[16];
      const std::vector<double> v = nuvtest::DyadicSignal(m + order, rng);
      for (int i = 0; i < m; ++i) xp[i] = v[order + i];
      std::vector<double> got(v.begin(), v.begin() + order), want;
      got.resize(order + m);
      want = got;
      std::unique_ptr<Arb> a;
      const bool ok = nuvtest::RunsExactly([&] {
        a = std::make_unique<Arb>(nuv::PathSse2, taps);  // the generic tables
        nuv::kPathOps[p].arbitraryRecursivePass(xp, got.data(), m, a->recur(), order);
        RecursiveAsWritten(xp, want.data(), m, a->recur(), order);
      });
      ASSERT_EQ(a->status, nuvStsNoErr);
      if (!ok) continue;
      ++exact;
      for (int t = order; t < order + m; ++t) {
        ASSERT_TRUE(arbtest::SameBits(got[t], want[t]))
            << "order " << order << " m " << m << " output " << t << ": " << got[t] << " vs " << want[t];
        negativeZeros += want[t] == 0 && std::signbit(want[t]);
      }
    }
    EXPECT_GE(exact, 200) << "order " << order << ": too few exact cases";
    // From order 5 on the state part starts from +0, so no output is -0.
    if (order <= 4) {
      EXPECT_GT(negativeZeros, 0) << "order " << order << ": no output was -0, the signs went untested";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, ArbitraryBlock, ::testing::Range(0, nuv::kNumPaths), nuvtest::PathName);

}  // namespace
