// The numerator and recursive passes of the two-pass block method, called
// directly on every path's build of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "arbitrary_fixture.h"
#include "kernels/arbitrary_kernels.h"

namespace {

using arbtest::Arb;

class ArbitraryBlock : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { NUVS_REQUIRE_PATH(GetParam()); }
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

INSTANTIATE_TEST_SUITE_P(AllPaths, ArbitraryBlock, ::testing::Range(0, nuv::kNumPaths), nuvtest::PathName);

}  // namespace
