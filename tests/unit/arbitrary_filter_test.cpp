// SPDX-License-Identifier: BSD-3-Clause
// Filtering an arbitrary-order state end to end on every path: against the
// long-double reference, in place, in chunks, and at every buffer offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "arbitrary_fixture.h"
#include "kernels/arbitrary_kernels.h"
#include "reference/block_kernels.h"
#include "support/causal.h"
#include "support/dyadic.h"

namespace {

using arbtest::Arb;

class ArbitraryFilter : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { NUV_REQUIRE_PATH(GetParam()); }
};

// The pole radius of the random filters by order. High orders multiplied out
// from sections are ill-conditioned in direct form: the coefficients grow
// like (1 + r)^N and the gain sum|h| of 1/A like (1 - r)^-N, so the radius
// shrinks with the order to keep the bound of the fixture (which grows with
// both) far below the output's own size. The test checks that it is.
double RadiusFor(int order) {
  if (order <= 8) return 0.9;
  if (order <= 20) return 0.7;
  if (order <= 64) return 0.25;
  return 0.06;
}

const int kOrders[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 64, 255, 256, 300};

TEST_P(ArbitraryFilter, MatchesTheLongDoubleReference) {
  const int p = GetParam();
  std::mt19937_64 rng(1000 + p);
  for (int order : kOrders) {
    const std::vector<double> taps = nuvtest::RandomStableDirect(order, rng, RadiusFor(order));
    const std::vector<double> dly = nuvtest::RandomSignal(order, rng);
    const std::vector<double> x = nuvtest::RandomSignal(2600, rng);  // blocks of 1024, 1024, 552
    std::vector<long double> refDelay(dly.begin(), dly.end());
    const std::vector<long double> ref = nuvtest::ReferenceDirect(taps, x, refDelay);
    const arbtest::Bound bound = arbtest::ReferenceBound(taps, x, ref);
    ASSERT_LT(bound.value, 1e-6L * bound.scale) << "order " << order << ": the comparison would say nothing";

    Arb a(p, taps, dly.data());
    ASSERT_EQ(a.status, nuvStsNoErr);
    std::vector<double> y(x.size());
    ASSERT_EQ(a.Filter(x.data(), y.data(), static_cast<int>(x.size())), nuvStsNoErr);
    long double worst = 0;
    for (size_t t = 0; t < x.size(); ++t) worst = std::max(worst, std::fabs(y[t] - ref[t]));
    EXPECT_LE(worst, bound.value) << "order " << order;
    for (int k = 0; k < order; ++k)
      EXPECT_NEAR(a.delay()[k], static_cast<double>(refDelay[k]), bound.value) << order << " slot " << k;
    EXPECT_EQ(a.delay()[order], 0.0);
    EXPECT_TRUE(a.buf.GuardsIntact());
  }
}

// Two double runs of the same filter (in place against a separate
// destination, chunked against one call, block methods against the
// per-sample kernel) differ by rounding only: each lies within the fixture's
// bound of the exact result, so they lie within twice that bound of each
// other.
struct Case {
  std::vector<double> taps, dly, x;
  std::vector<long double> ref;
  long double tol;
};

Case MakeCase(int order, int len, std::mt19937_64& rng) {
  Case r;
  r.taps = nuvtest::RandomStableDirect(order, rng, RadiusFor(order));
  r.dly = nuvtest::RandomSignal(order, rng);
  r.x = nuvtest::RandomSignal(len, rng);
  std::vector<long double> d(r.dly.begin(), r.dly.end());
  r.ref = nuvtest::ReferenceDirect(r.taps, r.x, d);
  const arbtest::Bound b = arbtest::ReferenceBound(r.taps, r.x, r.ref);
  EXPECT_LT(b.value, 1e-6L * b.scale) << order;
  r.tol = 2 * b.value;
  return r;
}

void ExpectClose(const std::vector<double>& a, const std::vector<double>& b, long double tol, const char* what,
                 int order) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i)
    ASSERT_LE(std::fabs(static_cast<long double>(a[i]) - b[i]), tol) << what << ", order " << order << ", index " << i;
}

const int kMethodOrders[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 31, 64, 255};

TEST_P(ArbitraryFilter, InPlaceMatchesSeparateDestination) {
  const int p = GetParam();
  std::mt19937_64 rng(77 + p);
  for (int order : kMethodOrders) {
    for (int len : {order + 1, 4 * order + 1, 1500}) {
      const Case r = MakeCase(order, len, rng);
      Arb sep(p, r.taps, r.dly.data()), inp(p, r.taps, r.dly.data());
      std::vector<double> y(len), z(r.x);
      ASSERT_EQ(sep.Filter(r.x.data(), y.data(), len), nuvStsNoErr);
      ASSERT_EQ(inp.Filter(z.data(), z.data(), len), nuvStsNoErr);
      ExpectClose(y, z, r.tol, "output", order);
      ExpectClose(sep.DelayLine(), inp.DelayLine(), r.tol, "delay line", order);
    }
  }
}

TEST_P(ArbitraryFilter, RandomChunkingsMatchOneCall) {
  const int p = GetParam();
  std::mt19937_64 rng(300 + p);
  for (int order : kMethodOrders) {
    const int len = 3100;
    const Case r = MakeCase(order, len, rng);
    Arb whole(p, r.taps, r.dly.data());
    std::vector<double> y(len);
    ASSERT_EQ(whole.Filter(r.x.data(), y.data(), len), nuvStsNoErr);
    for (int trial = 0; trial < 3; ++trial) {
      Arb parts(p, r.taps, r.dly.data());
      std::vector<double> z(len);
      // Chunks of every size class: single samples, around 4N, around 1024.
      std::uniform_int_distribution<int> pick(0, 3);
      for (int done = 0; done < len;) {
        int c;
        switch (pick(rng)) {
          case 0: c = 1 + static_cast<int>(rng() % 4); break;
          case 1: c = order + static_cast<int>(rng() % (4 * order + 2)); break;
          case 2: c = 1000 + static_cast<int>(rng() % 60); break;
          default: c = 1 + static_cast<int>(rng() % 300); break;
        }
        c = std::min(c, len - done);
        ASSERT_EQ(parts.Filter(r.x.data() + done, z.data() + done, c), nuvStsNoErr);
        done += c;
      }
      ExpectClose(y, z, r.tol, "output", order);
      ExpectClose(whole.DelayLine(), parts.DelayLine(), r.tol, "delay line", order);
    }
  }
}

TEST_P(ArbitraryFilter, BlockMethodsMatchThePerSampleKernel) {
  const int p = GetParam();
  std::mt19937_64 rng(500 + p);
  for (int order : kMethodOrders) {
    const int len = 2300;
    const Case r = MakeCase(order, len, rng);
    Arb blocks(p, r.taps, r.dly.data()), steps(p, r.taps, r.dly.data());
    std::vector<double> y(len), z(len);
    ASSERT_EQ(blocks.Filter(r.x.data(), y.data(), len), nuvStsNoErr);
    for (int i = 0; i < len; ++i) nuv::kPathOps[p].arbitraryStep(r.x[i], &z[i], steps.s);
    ExpectClose(y, z, r.tol, "output", order);
    ExpectClose(blocks.DelayLine(), steps.DelayLine(), r.tol, "delay line", order);
  }
}

// Where the driver switches methods. The methods round differently, so the
// bits tell them apart: a block of the per-sample length must give exactly
// the per-sample kernel's outputs and delay line, a block one sample longer
// exactly the outputs of the block method composed from its kernels. Random
// filters are drawn until the two methods differ on the longer block, so
// that the check can tell.

std::vector<double> PerSampleOutputs(Arb& a, const std::vector<double>& x) {
  std::vector<double> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) nuv::kPathOps[a.path].arbitraryStep(x[i], &y[i], a.s);
  return y;
}

std::vector<double> BlockOutputs(Arb& a, const std::vector<double>& x) {
  const int n = static_cast<int>(x.size()), order = a.order;
  std::vector<double> y(n);
  for (int i = 0; i < order; ++i) nuv::kPathOps[a.path].arbitraryStep(x[i], &y[i], a.s);
  if (arbtest::SmallOrderPath(a.path, order)) {
    (a.path == nuv::PathAvx ? nuv::avx::SmallOrderDirect : nuv::avx2::SmallOrderDirect)(x.data(), y.data() + order,
                                                                                        n - order, a.s);
  } else {
    nuv::kPathOps[a.path].arbitraryNumeratorPass(x.data(), a.work(), n - order, a.numer(), order);
    nuv::kPathOps[a.path].arbitraryRecursivePass(a.work(), y.data(), n - order, a.recur(), order);
  }
  return y;
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (!arbtest::SameBits(a[i], b[i])) return false;
  return a.size() == b.size();
}

TEST_P(ArbitraryFilter, MethodBoundaries) {
  const int p = GetParam();
  struct Case {
    int order, perSample;
  };
  std::vector<Case> cases{{1, 4}};
  if (p == nuv::PathAvx || p == nuv::PathAvx2)
    cases.push_back({2, 2});
  else
    cases.push_back({2, 8});
  cases.push_back({9, 36});
  std::mt19937_64 rng(40 + p);
  for (const Case& c : cases) {
    bool told = false;
    for (int trial = 0; trial < 200 && !told; ++trial) {
      const std::vector<double> taps = nuvtest::RandomStableDirect(c.order, rng);
      const std::vector<double> dly = nuvtest::RandomSignal(c.order, rng);
      for (int n : {c.perSample, c.perSample + 1}) {
        const std::vector<double> x = nuvtest::RandomSignal(n, rng);
        Arb drv(p, taps, dly.data()), one(p, taps, dly.data()), blk(p, taps, dly.data());
        std::vector<double> y(n);
        ASSERT_EQ(drv.Filter(x.data(), y.data(), n), nuvStsNoErr);
        const std::vector<double> ys = PerSampleOutputs(one, x);
        if (n == c.perSample) {
          ASSERT_TRUE(SameBits(y, ys)) << "order " << c.order << ", " << n << " samples take the per-sample kernel";
          ASSERT_TRUE(SameBits(drv.DelayLine(), one.DelayLine()));
        } else {
          ASSERT_TRUE(SameBits(y, BlockOutputs(blk, x)))
              << "order " << c.order << ", " << n << " samples take the block method";
          told = !SameBits(y, ys) || !SameBits(drv.DelayLine(), one.DelayLine());
        }
      }
    }
    EXPECT_TRUE(told) << "order " << c.order << ": no filter made the methods differ";
  }
}

// Source and destination at 16-byte, 8-byte-offset and odd byte addresses,
// in calls of every length class (one sample, up to 4N, a block method, more
// than a block): in place and into a separate destination of the same
// address give the same bits (every kernel takes the same grouping), the
// source stays as it was, and the outputs stay within the reference bound.
// Under the sanitizer build this is what checks that no sample is accessed
// as a misaligned double.
TEST_P(ArbitraryFilter, AnyAddressInPlaceOrSeparate) {
  const int p = GetParam();
  std::mt19937_64 rng(1300 + p);
  for (int order : {1, 2, 3, 5, 8, 9, 40}) {
    const int len = 2500;
    const Case r = MakeCase(order, len, rng);
    const int chunks[] = {1, order, 4 * order + 1, 1100, 2};
    for (std::size_t offset : {0u, 8u, 1u, 3u, 12u}) {
      SCOPED_TRACE(::testing::Message() << "order " << order << ", offset " << offset);
      nuvtest::GuardedBuffer src(8 * len, offset), dst(8 * len, offset), io(8 * len, offset);
      for (int i = 0; i < len; ++i) {
        nuvtest::StoreAt(src.bytes() + 8 * i, r.x[i]);
        nuvtest::StoreAt(io.bytes() + 8 * i, r.x[i]);
      }
      Arb a(p, r.taps, r.dly.data()), b(p, r.taps, r.dly.data());
      for (int done = 0, c = 0; done < len; ++c) {
        const int n = std::min(chunks[c % 5], len - done);
        ASSERT_EQ(a.Filter(src.doubles() + done, dst.doubles() + done, n), nuvStsNoErr);
        ASSERT_EQ(b.Filter(io.doubles() + done, io.doubles() + done, n), nuvStsNoErr);
        done += n;
      }
      std::vector<double> y(len);
      for (int i = 0; i < len; ++i) {
        y[i] = nuvtest::LoadAt(dst.bytes() + 8 * i);
        ASSERT_TRUE(arbtest::SameBits(y[i], nuvtest::LoadAt(io.bytes() + 8 * i))) << i;
        ASSERT_TRUE(arbtest::SameBits(nuvtest::LoadAt(src.bytes() + 8 * i), r.x[i])) << "source changed at " << i;
      }
      EXPECT_TRUE(src.GuardsIntact() && dst.GuardsIntact() && io.GuardsIntact());
      const std::vector<double> da = a.DelayLine(), db = b.DelayLine();
      for (int k = 0; k < order; ++k) EXPECT_TRUE(arbtest::SameBits(da[k], db[k])) << "slot " << k;
      std::vector<double> ref(r.ref.begin(), r.ref.end());
      ExpectClose(y, ref, r.tol / 2, "output", order);
    }
  }
}

// Zero signs. With dyadic filters and signals every operation is exact (the
// inexact flag checks it), so only the sign of a zero can tell two
// computations apart. The first N outputs of a block method come from the
// per-sample recursion: they are the bits of calls of one sample each, sign
// included; a call short enough for the per-sample method gives those bits
// throughout.
TEST_P(ArbitraryFilter, FirstOutputsOfABlockAreThoseOfSingleSampleCalls) {
  const int p = GetParam();
  std::mt19937_64 rng(1500 + p);
  for (int order : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12}) {
    const int blockLen = arbtest::SmallOrderPath(p, order) ? order + 4 : 4 * order + 1;
    int exact = 0, negativeZeros = 0;
    for (int trial = 0; trial < 300; ++trial) {
      const std::vector<double> taps = nuvtest::DyadicDirect(order, rng);
      const std::vector<double> dly = nuvtest::DyadicSignal(order, rng);
      for (int n : {blockLen, order}) {
        const std::vector<double> x = nuvtest::DyadicSignal(n, rng);
        std::vector<double> y(n), z(n);
        std::unique_ptr<Arb> whole, single;
        NuvStatus st = nuvStsNoErr;
        const bool ok = nuvtest::RunsExactly([&] {
          whole = std::make_unique<Arb>(p, taps, dly.data());
          single = std::make_unique<Arb>(p, taps, dly.data());
          st |= whole->Filter(x.data(), y.data(), n);
          for (int i = 0; i < n; ++i) st |= single->Filter(&x[i], &z[i], 1);
        });
        ASSERT_EQ(whole->status | single->status | st, nuvStsNoErr);
        if (!ok) continue;
        ++exact;
        for (int i = 0; i < order; ++i) {
          ASSERT_TRUE(arbtest::SameBits(y[i], z[i]))
              << "order " << order << ", " << n << " samples, output " << i << ": " << y[i] << " in one call, " << z[i]
              << " in calls of one sample";
          negativeZeros += z[i] == 0 && std::signbit(z[i]);
        }
      }
    }
    EXPECT_GE(exact, 200) << "order " << order << ": too few exact cases";
    EXPECT_GT(negativeZeros, 0) << "order " << order << ": no output was -0, the signs went untested";
  }
}

// The worked order-2 filter with a NaN in sixth place: the five outputs
// before it are the exact ones of the filter (on the AVX paths, two from the
// per-sample recursion and three of the direct kernel's group), NaN from
// there on.
TEST_P(ArbitraryFilter, NaNInsideAGroupLeavesTheOutputsBeforeIt) {
  Arb a(GetParam(), {1, 2, 1, 1, -1.5, 0.5});
  ASSERT_EQ(a.status, nuvStsNoErr);
  const double x[7] = {1, 0, 0, 0, 0, std::numeric_limits<double>::quiet_NaN(), 0};
  double y[7];
  ASSERT_EQ(a.Filter(x, y, 7), nuvStsNoErr);
  EXPECT_EQ(std::vector<double>(y, y + 5), (std::vector<double>{1, 3.5, 5.75, 6.875, 7.4375}));
  EXPECT_TRUE(std::isnan(y[5]) && std::isnan(y[6]));
}

// A NaN or an infinity changes no output before it: every earlier output
// keeps the bits that the same signal with a zero in its place gives, for
// every method a block can take, in one call or in calls of random length.
TEST_P(ArbitraryFilter, NonFiniteInputChangesNoEarlierOutput) {
  const int p = GetParam();
  std::mt19937_64 rng(1700 + p);
  for (int order : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 40}) {
    for (int trial = 0; trial < 30; ++trial) {
      const std::vector<double> taps = nuvtest::RandomStableDirect(order, rng, RadiusFor(order));
      const std::vector<double> dly = nuvtest::RandomSignal(order, rng);
      const int len =
          trial % 2 ? order + 1 + static_cast<int>(rng() % (4 * order + 12)) : 1 + static_cast<int>(rng() % 2200);
      const std::vector<double> x = nuvtest::RandomSignal(len, rng);
      const int place = static_cast<int>(rng() % len);
      const int chunk = trial % 3 ? len : 1 + static_cast<int>(rng() % 700);
      const std::string fault = nuvtest::CheckEarlierOutputs(
          x, place, nuvtest::NonFinite(trial), [&](const std::vector<double>& in, std::vector<double>& out) {
            Arb a(p, taps, dly.data());
            for (int done = 0; done < len; done += chunk)
              ASSERT_EQ(a.Filter(in.data() + done, out.data() + done, std::min(chunk, len - done)), nuvStsNoErr);
          });
      ASSERT_EQ(fault, "") << "order " << order << ", " << len << " samples in calls of " << chunk;
    }
  }
}

// The state at every start offset 0 .. 31 of a buffer sized exactly by the
// arbitrary-order formula: nothing is written past the buffer, and since the
// state always lands on a 32-byte boundary every offset computes the very
// same bits.
TEST_P(ArbitraryFilter, EveryBufferOffsetStaysInsideAndComputesTheSameBits) {
  const int p = GetParam();
  std::mt19937_64 rng(900 + p);
  for (int order : {1, 2, 8, 9, 40, 255}) {
    const Case r = MakeCase(order, 2100, rng);
    std::vector<double> first;
    for (std::size_t offset = 0; offset < 32; ++offset) {
      Arb a(p, r.taps, r.dly.data(), offset);
      ASSERT_EQ(a.status, nuvStsNoErr);
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(a.s) % 32, 0u);
      std::vector<double> y(r.x.size());
      ASSERT_EQ(a.Filter(r.x.data(), y.data(), static_cast<int>(y.size())), nuvStsNoErr);
      ASSERT_TRUE(a.buf.GuardsIntact()) << "order " << order << " offset " << offset;
      // The work buffer's first 1024 doubles lie inside the buffer.
      const unsigned char* workEnd = reinterpret_cast<unsigned char*>(a.work() + nuv::kMaxBlock);
      EXPECT_LE(workEnd, a.buf.bytes() + a.buf.size());
      if (offset == 0) first = y;
      for (size_t i = 0; i < y.size(); ++i)
        ASSERT_TRUE(arbtest::SameBits(y[i], first[i])) << "order " << order << " offset " << offset;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, ArbitraryFilter, ::testing::Range(0, nuv::kNumPaths), nuvtest::PathName);

}  // namespace
