// SPDX-License-Identifier: BSD-3-Clause
// Initialisation of the arbitrary-order form on every path: carving, record,
// delay line, normalised taps, numerator-pass and look-ahead tables, the
// small-order table of the AVX paths, and the refusal of a zero a0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "arbitrary_fixture.h"
#include "state/small_order_table.h"

namespace {

using arbtest::Arb;

class ArbitraryInit : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { NUV_REQUIRE_PATH(GetParam()); }
};

std::vector<double> Values(const double* p, int n) { return std::vector<double>(p, p + n); }

TEST_P(ArbitraryInit, OrderOneRecordTapsAndTables) {
  const int p = GetParam();
  Arb a(p, {1, 0.5, 2, -1});
  ASSERT_EQ(a.status, nuvStsNoErr);
  ASSERT_EQ(reinterpret_cast<unsigned char*>(a.s), a.buf.bytes());  // offset 0 is a 32-byte boundary
  EXPECT_EQ(a.s->kind, nuv::NuvIIRKindArbitrary);
  EXPECT_EQ(a.s->delayLen, 1);
  EXPECT_EQ(a.s->numSections, 0);
  EXPECT_EQ(a.s->reserved, 0);
  EXPECT_EQ(a.s->work2, a.s->work);
  // taps at 64, 16(N+1) bytes; delay line align16(8(N+1)); numerator table
  // 16(N+1); look-ahead table 8(4N+12); then the work buffer.
  EXPECT_EQ(a.s->taps, 64u);
  EXPECT_EQ(a.s->delayLine, 96u);
  EXPECT_EQ(a.s->numerTable, 112u);
  EXPECT_EQ(a.s->recurTable, 144u);
  EXPECT_EQ(a.s->work, 272u);
  EXPECT_EQ(Values(a.taps(), 3), (std::vector<double>{0.5, 0.25, -0.5}));
  EXPECT_EQ(Values(a.delay(), 2), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(Values(a.numer(), 4), (std::vector<double>{0.5, 0.5, 0.25, 0.25}));
  EXPECT_EQ(Values(a.recur(), 16),
            (std::vector<double>{0.5, 0.25, 0.125, 0.0625, 1, 0.5, 0.25, 0.125, 0, 1, 0.5, 0.25, 0, 0, 1, 0.5}));
  EXPECT_TRUE(a.buf.GuardsIntact());
}

TEST_P(ArbitraryInit, OrderTwoLookAheadRowsOrSmallOrderTable) {
  const int p = GetParam();
  const std::vector<double> taps{1, 2, 1, 1, -1.5, 0.5};
  Arb a(p, taps);
  ASSERT_EQ(a.status, nuvStsNoErr);
  EXPECT_EQ(Values(a.taps(), 5), (std::vector<double>{1, 2, 1, -1.5, 0.5}));
  if (!arbtest::SmallOrderPath(p, 2)) {
    EXPECT_EQ(a.s->work - a.s->recurTable, 8u * (4 * 2 + 12));
    EXPECT_EQ(Values(a.numer(), 6), (std::vector<double>{1, 1, 2, 2, 1, 1}));
    EXPECT_EQ(Values(a.recur(), 20),
              (std::vector<double>{1.5,  1.75,  1.875, 1.9375, -0.5, -0.75, -0.875, -0.9375, 1, 1.5,
                                   1.75, 1.875, 0,     1,      1.5,  1.75,  0,      0,       1, 1.5}));
    return;
  }
  EXPECT_EQ(a.s->work - a.s->recurTable, 8u * (16 * 2 + 64));
  EXPECT_TRUE(arbtest::Untouched(a.numer(), 16 * 3)) << "the numerator-pass table stays unwritten";
  const double* t = a.recur();
  auto row = [t](int r) { return Values(t + 8 * r, 8); };
  const std::vector<double> in2{1, 3.5, 5.75, 6.875, 7.4375, 7.71875, 7.859375, 7.9296875};
  EXPECT_EQ(row(0), (std::vector<double>{1, 1.5, 1.75, 1.875, 1.9375, 1.96875, 1.984375, 1.9921875}));
  EXPECT_EQ(row(1), (std::vector<double>{2, 4, 5, 5.5, 5.75, 5.875, 5.9375, 5.96875}));
  EXPECT_EQ(row(2), in2);
  for (int r = 3; r <= 9; ++r) {
    std::vector<double> shifted(8, 0.0);
    for (int l = r - 2; l < 8; ++l) shifted[l] = in2[l - (r - 2)];
    EXPECT_EQ(row(r), shifted) << "input row " << r;
  }
  EXPECT_EQ(row(10), (std::vector<double>{-0.5, -0.75, -0.875, -0.9375, -0.96875, -0.984375, -0.9921875, -0.99609375}));
  EXPECT_EQ(row(11), (std::vector<double>{1.5, 1.75, 1.875, 1.9375, 1.96875, 1.984375, 1.9921875, 1.99609375}));
  EXPECT_TRUE(a.buf.GuardsIntact());
}

// Order 9: the rounding of the look-ahead entries is fixed by the order of
// the steps, fused on the AVX2 path only.
TEST_P(ArbitraryInit, OrderNineLookAheadRounding) {
  const int p = GetParam();
  std::vector<double> taps{0.3, 0.1, -0.2, 0.05, 0, 0.4, 0, 0, 0.01, 0.02};
  const std::vector<double> den{1, -0.9, 0.35, -0.05, 0.01, 0.02, -0.03, 0.004, 0.005, -0.006};
  taps.insert(taps.end(), den.begin(), den.end());
  Arb a(p, taps);
  ASSERT_EQ(a.status, nuvStsNoErr);
  ASSERT_EQ(a.s->work - a.s->recurTable, 8u * (4 * 9 + 12)) << "order 9 builds the generic tables";
  const double* r = a.recur();
  const bool fused = p == nuv::PathAvx2;
  EXPECT_EQ(r[4 * 0 + 3], fused ? 0.008100000000000074 : 0.008100000000000081);
  EXPECT_EQ(r[4 * 2 + 2], fused ? -0.005999999999999995 : -0.0059999999999999915);
  for (int j = 0; j < 9; ++j) {
    EXPECT_EQ(r[4 * j], -den[j + 1]) << j;  // f_j, exact here since a0 = 1
    EXPECT_EQ(r[4 * j + 1], (j + 1 < 9 ? r[0] * r[4 * j] + r[4 * (j + 1)] : r[0] * r[4 * j])) << j;
  }
  for (int k = 0; k <= 9; ++k) {
    EXPECT_EQ(a.numer()[2 * k], taps[k]);
    EXPECT_EQ(a.numer()[2 * k + 1], taps[k]);
  }
  const double trailing[12] = {1, r[0], r[1], r[2], 0, 1, r[0], r[1], 0, 0, 1, r[0]};
  EXPECT_EQ(Values(r + 36, 12), Values(trailing, 12));
}

// Orders 1 and 9 and beyond build the generic tables on every path, and the
// tables of the paths without fused operations agree bit for bit.
TEST_P(ArbitraryInit, GenericTablesOutsideTheSmallOrders) {
  const int p = GetParam();
  std::mt19937_64 rng(11);
  for (int order : {1, 9, 10, 17}) {
    const std::vector<double> taps = nuvtest::RandomStableDirect(order, rng);
    Arb here(p, taps), base(nuv::PathSse2, taps);
    ASSERT_EQ(here.status, nuvStsNoErr);
    ASSERT_EQ(here.s->work - here.s->recurTable, 8u * (4 * order + 12)) << order;
    EXPECT_EQ(Values(here.numer(), 2 * order + 2), Values(base.numer(), 2 * order + 2));
    for (int i = 0; i < 4 * order + 12; ++i) {
      const int col = i % 4;
      // The fused steps change columns 2 and 3 of the rows, and with them
      // the trailing rows, by rounding only.
      const bool rounded = p == nuv::PathAvx2 && (i >= 4 * order || col >= 2);
      if (rounded) {
        EXPECT_NEAR(here.recur()[i], base.recur()[i], 1e-12) << order << " entry " << i;
      } else {
        EXPECT_TRUE(arbtest::SameBits(here.recur()[i], base.recur()[i])) << order << " entry " << i;
      }
    }
  }
}

// A zero a0 is refused after the record and the delay line are written; no
// tap or table entry is. The record's kind marks the state refused, so that
// filtering it returns nuvStsContextMatchErr and writes nothing, on a fresh
// buffer and on one that held a working state; a later initialisation of the
// same buffer works as on a fresh one.
TEST_P(ArbitraryInit, ZeroLeadingDenominatorIsRefusedAfterRecordAndDelayLine) {
  const int p = GetParam();
  std::mt19937_64 rng(7);
  for (int order : {1, 2, 9}) {
    for (double a0 : {0.0, -0.0}) {
      for (bool wasValid : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "order " << order << (std::signbit(a0) ? " a0 -0.0" : " a0 +0.0")
                                          << (wasValid ? ", buffer held a state" : ", fresh buffer"));
        const std::vector<double> good = nuvtest::RandomStableDirect(order, rng);
        const std::vector<double> x = nuvtest::RandomSignal(300, rng);
        std::vector<double> taps(2 * (order + 1), 0.25);
        taps[order + 1] = a0;
        std::vector<double> dly(order);
        for (int i = 0; i < order; ++i) dly[i] = i + 1.5;

        Arb a(p, good);
        ASSERT_EQ(a.status, nuvStsNoErr);
        if (wasValid) {
          std::vector<double> y(x.size());
          ASSERT_EQ(a.Filter(x.data(), y.data(), static_cast<int>(x.size())), nuvStsNoErr);
        } else {
          std::memset(a.buf.bytes(), 0xCD, a.buf.size());  // the fill of a fresh buffer again
        }
        const std::vector<unsigned char> before(a.buf.bytes(), a.buf.bytes() + a.buf.size());
        a.s = nullptr;
        ASSERT_EQ(nuv::kPathOps[p].init(&a.s, taps.data(), order, dly.data(), a.buf.bytes()), nuvStsDivByZeroErr);
        ASSERT_EQ(reinterpret_cast<unsigned char*>(a.s), a.buf.bytes());
        EXPECT_EQ(a.s->kind, nuv::NuvIIRKindRefused);
        EXPECT_EQ(a.s->delayLen, order);
        EXPECT_EQ(a.s->numSections, 0);
        EXPECT_EQ(a.DelayLine(), dly);
        EXPECT_EQ(a.delay()[order], 0.0);
        const auto unchanged = [&](const double* region, std::size_t bytes) {
          const auto* at = reinterpret_cast<const unsigned char*>(region);
          return std::memcmp(at, &before[at - a.buf.bytes()], bytes) == 0;
        };
        EXPECT_TRUE(unchanged(a.taps(), 8 * (2 * order + 1))) << "no tap is written";
        EXPECT_TRUE(unchanged(a.numer(), a.s->work - a.s->numerTable)) << "no table entry is written";

        const std::vector<unsigned char> refused(a.buf.bytes(), a.buf.bytes() + a.buf.size());
        std::vector<double> y(x.size(), -3.0);
        EXPECT_EQ(a.Filter(x.data(), y.data(), static_cast<int>(x.size())), nuvStsContextMatchErr);
        EXPECT_EQ(y, std::vector<double>(x.size(), -3.0)) << "no output is written";
        EXPECT_TRUE(std::memcmp(a.buf.bytes(), refused.data(), refused.size()) == 0) << "the state stays as it was";

        Arb fresh(p, good);
        ASSERT_EQ(nuv::kPathOps[p].init(&a.s, good.data(), order, nullptr, a.buf.bytes()), nuvStsNoErr);
        std::vector<double> want(x.size());
        ASSERT_EQ(fresh.Filter(x.data(), want.data(), static_cast<int>(x.size())), nuvStsNoErr);
        ASSERT_EQ(a.Filter(x.data(), y.data(), static_cast<int>(x.size())), nuvStsNoErr);
        for (std::size_t t = 0; t < x.size(); ++t) ASSERT_TRUE(arbtest::SameBits(y[t], want[t])) << t;
        EXPECT_TRUE(a.buf.GuardsIntact());
      }
    }
  }
}

TEST_P(ArbitraryInit, ZeroB0IsAcceptedAndNanA0Propagates) {
  const int p = GetParam();
  Arb zero(p, {0, 1, 1, 2, 0.5, 0.25});
  EXPECT_EQ(zero.status, nuvStsNoErr);
  EXPECT_EQ(Values(zero.taps(), 5), (std::vector<double>{0, 0.5, 0.5, 0.25, 0.125}));

  for (int order : {1, 9}) {
    std::vector<double> taps(2 * (order + 1), 0.5);
    taps[order + 1] = std::nan("");
    Arb a(p, taps);
    ASSERT_EQ(a.status, nuvStsNoErr);
    for (int k = 0; k < 2 * order + 1; ++k) EXPECT_TRUE(std::isnan(a.taps()[k])) << k;
    for (int k = 0; k < 2 * order + 2; ++k) EXPECT_TRUE(std::isnan(a.numer()[k])) << k;
    for (int k = 0; k < 4 * order; ++k) EXPECT_TRUE(std::isnan(a.recur()[k])) << k;
    const double* t = a.recur() + 4 * order;  // trailing rows: the units and zeros stay, h_i are NaN
    const int derived[] = {1, 2, 3, 6, 7, 11};
    for (int i : derived) EXPECT_TRUE(std::isnan(t[i])) << i;
    EXPECT_EQ(t[0], 1.0);
    EXPECT_EQ(t[4], 0.0);
    EXPECT_EQ(t[10], 1.0);
  }
}

TEST_P(ArbitraryInit, DelayLineCopiedOrClearedAndSlotAfterItZero) {
  const int p = GetParam();
  std::mt19937_64 rng(5);
  for (int order : {1, 2, 3, 8, 9, 33}) {
    const std::vector<double> taps = nuvtest::RandomStableDirect(order, rng);
    const std::vector<double> dly = nuvtest::RandomSignal(order, rng);
    Arb given(p, taps, dly.data()), none(p, taps, nullptr);  // buffers filled with 0xCD bytes
    ASSERT_EQ(given.status, nuvStsNoErr);
    ASSERT_EQ(none.status, nuvStsNoErr);
    EXPECT_EQ(given.DelayLine(), dly);
    EXPECT_EQ(none.DelayLine(), std::vector<double>(order, 0.0));
    EXPECT_EQ(given.delay()[order], 0.0);
    EXPECT_EQ(none.delay()[order], 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, ArbitraryInit, ::testing::Range(0, nuv::kNumPaths), nuvtest::PathName);

// The builder itself: orders outside 2 .. 8 write nothing; inside, exactly
// the 16N+64 values of the region.
TEST(SmallOrderTable, BuilderWritesExactlyItsRegionOrNothing) {
  using Builder = std::int32_t (*)(std::int32_t, const double*, double*);
  const struct {
    int path;
    Builder build;
  } builders[] = {{nuv::PathAvx, nuv::avx::BuildSmallOrderTable}, {nuv::PathAvx2, nuv::avx2::BuildSmallOrderTable}};
  for (const auto& b : builders) {
    if (!nuvtest::PathCanRun(b.path)) continue;
    const std::vector<double> taps(2 * 9 + 1, 0.125);
    for (int order : {-1, 0, 1, 9, 10}) {
      nuvtest::GuardedBuffer region(8 * (16 * 9 + 64));
      EXPECT_EQ(b.build(order, taps.data(), region.doubles()), 0) << order;
      EXPECT_TRUE(arbtest::Untouched(region.bytes(), region.size())) << order;
    }
    for (int order = 2; order <= 8; ++order) {
      nuvtest::GuardedBuffer region(8 * (16 * order + 64));
      EXPECT_EQ(b.build(order, taps.data(), region.doubles()), 1) << order;
      EXPECT_TRUE(region.GuardsIntact()) << order;
      // Lane 0 of input row 0 holds B_N, lane 0 of the newest state row -A_1.
      EXPECT_EQ(region.doubles()[0], 0.125);
      EXPECT_EQ(region.doubles()[8 * (2 * order + 7)], -0.125);
    }
  }
}

// Lane-by-lane the builder's rows satisfy the recursion exactly in exact
// arithmetic; in double, each path's rounding keeps them within a few ulps of
// the long-double recursion.
TEST(SmallOrderTable, RowsFollowTheRecursionAlongTheLanes) {
  using Builder = std::int32_t (*)(std::int32_t, const double*, double*);
  const struct {
    int path;
    Builder build;
  } builders[] = {{nuv::PathAvx, nuv::avx::BuildSmallOrderTable}, {nuv::PathAvx2, nuv::avx2::BuildSmallOrderTable}};
  std::mt19937_64 rng(3);
  for (const auto& b : builders) {
    if (!nuvtest::PathCanRun(b.path)) continue;
    for (int n = 2; n <= 8; ++n) {
      const std::vector<double> caller = nuvtest::RandomStableDirect(n, rng);
      std::vector<double> taps(2 * n + 1);
      for (int k = 0; k <= n; ++k) taps[k] = caller[k] / caller[n + 1];
      for (int k = 1; k <= n; ++k) taps[n + k] = caller[n + 1 + k] / caller[n + 1];
      std::vector<double> t(16 * n + 64);
      ASSERT_EQ(b.build(n, taps.data(), t.data()), 1);
      for (int r = 0; r < 2 * n + 8; ++r) {
        // Direct terms of the row, then the recursion in long double.
        std::vector<long double> lane(8, 0.0L);
        for (int l = 0; l < 8; ++l) {
          if (r <= n + 7) {
            const int k = n + l - r;
            if (k >= 0 && k <= n) lane[l] = taps[k];
          } else {
            const int i = r - (n + 8), k = n - i + l;
            if (k <= n) lane[l] = -taps[n + k];
          }
          for (int q = 1; q <= l && q <= n; ++q) lane[l] -= taps[n + q] * lane[l - q];
        }
        for (int l = 0; l < 8; ++l) {
          long double mag = 1;
          for (int q = 0; q <= l; ++q) mag += std::fabs(lane[q]);
          EXPECT_NEAR(t[8 * r + l], static_cast<double>(lane[l]), 64 * 2.2e-16 * mag)
              << "order " << n << " row " << r << " lane " << l;
        }
      }
    }
  }
}

}  // namespace
