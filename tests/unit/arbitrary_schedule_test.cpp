// SPDX-License-Identifier: BSD-3-Clause
// The arbitrary-order kernels and driver, tuned for speed, give the very
// bits of the reference copies in tests/reference (the same arithmetic in
// its plain schedule) on every path: outputs and delay line, for orders
// around every special case of the kernels, block lengths around the
// driver's limits, chunked calls, in place, and sources and destinations at
// every alignment the kernels tell apart.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "arbitrary_fixture.h"
#include "filter/drivers.h"
#include "kernels/arbitrary_kernels.h"
#include "reference/arbitrary_reference.h"
#include "reference/block_kernels.h"
#include "support/dyadic.h"

namespace {

using arbtest::Arb;
using StepFn = void (*)(double, double*, NuvsIIRState_64f*);
using PassFn = void (*)(const double*, double*, int, const double*, int);
using FilterFn = void (*)(const double*, double*, int, NuvsIIRState_64f*);

struct Impl {
  StepFn step;
  PassFn numer, recur;
  FilterFn filter;
};

#define NUV_IMPL(ns, ...)                                                                        \
  Impl{nuv::ns::ArbitraryStep, nuv::ns::ArbitraryNumeratorPass, nuv::ns::ArbitraryRecursivePass, \
       nuv::ns::FilterArbitrary},
#define NUV_REF(ns, ...)                                                                                        \
  Impl{nuv::ns::ref::ArbitraryStep, nuv::ns::ref::ArbitraryNumeratorPass, nuv::ns::ref::ArbitraryRecursivePass, \
       nuv::ns::ref::FilterArbitrary},
const Impl kTuned[nuv::kNumPaths] = {NUV_FOR_EACH_PATH(NUV_IMPL, )};
const Impl kRef[nuv::kNumPaths] = {NUV_FOR_EACH_PATH(NUV_REF, )};
#undef NUV_IMPL
#undef NUV_REF

const int kOrders[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 32, 64, 255};

class ArbitrarySchedule : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { NUV_REQUIRE_PATH(GetParam()); }
};

bool SameBytes(const void* a, const void* b, std::size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

// Filters with a pole radius that keeps high orders finite over long runs.
std::vector<double> Taps(int order, std::mt19937_64& rng) {
  return nuvtest::RandomStableDirect(order, rng, order <= 8 ? 0.9 : order <= 20 ? 0.7 : order <= 64 ? 0.25 : 0.06);
}

// The two passes called directly. The source of the numerator pass may lie
// at any address (its three load variants), the outputs of the recursive
// pass at any multiple of 8; both results, and every byte around them, must
// match the reference.
TEST_P(ArbitrarySchedule, PassesMatchTheReference) {
  const int p = GetParam();
  std::mt19937_64 rng(300 + p);
  for (int order : kOrders) {
    const std::vector<double> taps = Taps(order, rng);
    // The generic tables; on the AVX paths orders 2 to 8 carry the small-order
    // table instead, so those take the SSE2 path's generic tables.
    Arb a(arbtest::SmallOrderPath(p, order) ? nuv::PathSse2 : p, taps);
    ASSERT_EQ(a.status, nuvStsNoErr);
    const std::vector<double> x = nuvtest::RandomSignal(1024 + order, rng);
    for (int m : {1, 2, 3, 4, 5, 6, 7, 8, 9, 3 * order + 1, 3 * order + 2, 3 * order + 3, 1024 - order}) {
      if (m < 1 || m > 1024) continue;
      for (std::size_t align : {0, 8, 16, 24, 4, 3}) {
        nuvtest::GuardedBuffer src(8 * (m + order), align);
        std::memcpy(src.bytes(), x.data(), 8 * (m + order));
        nuvtest::GuardedBuffer got(8 * m), want(8 * m);
        kTuned[p].numer(src.doubles(), got.doubles(), m, a.numer(), order);
        kRef[p].numer(src.doubles(), want.doubles(), m, a.numer(), order);
        ASSERT_TRUE(SameBytes(got.bytes(), want.bytes(), 8 * m))
            << "numerator, order " << order << " m " << m << " source at +" << align;
        ASSERT_TRUE(got.GuardsIntact()) << "numerator, order " << order << " m " << m;
        if (align % 8) continue;  // outputs are doubles at multiples of 8
        nuvtest::GuardedBuffer ygot(8 * (m + order), align), ywant(8 * (m + order), align);
        std::memcpy(ygot.bytes(), x.data() + m, 8 * order);  // the N preceding outputs
        std::memcpy(ywant.bytes(), x.data() + m, 8 * order);
        kTuned[p].recur(want.doubles(), ygot.doubles(), m, a.recur(), order);
        kRef[p].recur(want.doubles(), ywant.doubles(), m, a.recur(), order);
        ASSERT_TRUE(SameBytes(ygot.bytes(), ywant.bytes(), 8 * (m + order)))
            << "recursive, order " << order << " m " << m << " outputs at +" << align;
        ASSERT_TRUE(ygot.GuardsIntact()) << "recursive, order " << order << " m " << m;
      }
    }
  }
}

// The per-sample kernel, sample after sample from a random delay line.
TEST_P(ArbitrarySchedule, PerSampleKernelMatchesTheReference) {
  const int p = GetParam();
  std::mt19937_64 rng(400 + p);
  for (int order : kOrders) {
    const std::vector<double> taps = Taps(order, rng);
    const std::vector<double> dly = nuvtest::RandomSignal(order, rng);
    Arb got(p, taps, dly.data()), want(p, taps, dly.data());
    const std::vector<double> x = nuvtest::RandomSignal(300, rng);
    for (std::size_t t = 0; t < x.size(); ++t) {
      double yg = 0, yw = 0;
      kTuned[p].step(x[t], &yg, got.s);
      kRef[p].step(x[t], &yw, want.s);
      ASSERT_TRUE(arbtest::SameBits(yg, yw)) << "order " << order << " sample " << t;
      ASSERT_TRUE(SameBytes(got.delay(), want.delay(), 8 * (order + 1))) << "order " << order << " sample " << t;
    }
  }
}

// Runs of the per-sample kernel (the driver's short blocks and the first N
// outputs of the two-pass method) against the reference kernel called sample
// after sample: every output, every slot of the delay line including the
// fixed last one, and the bytes around the state, for runs of several
// lengths one after the other, in place and into another vector.
TEST_P(ArbitrarySchedule, PerSampleRunsMatchTheReference) {
  const int p = GetParam();
  std::mt19937_64 rng(600 + p);
  const int runs[] = {1, 2, 3, 5, 64, 4, 130, 7};
  int total = 0;
  for (int n : runs) total += n;
  for (int order = 1; order <= nuv::kStepRunMax + 8; ++order) {
    const std::vector<double> taps = Taps(order, rng);
    const std::vector<double> dly = nuvtest::RandomSignal(order, rng);
    const std::vector<double> x = nuvtest::RandomSignal(total, rng);
    for (bool inPlace : {false, true}) {
      Arb got(p, taps, dly.data()), want(p, taps, dly.data());
      std::vector<double> bufG(x), bufW(total), outG(total);
      double* dstG = inPlace ? bufG.data() : outG.data();
      int done = 0;
      for (int n : runs) {
        nuv::kPathOps[p].arbitraryStepRun(bufG.data() + done, dstG + done, n, got.s);
        for (int i = done; i < done + n; ++i) kRef[p].step(x[i], &bufW[i], want.s);
        ASSERT_TRUE(SameBytes(dstG + done, bufW.data() + done, 8 * n))
            << "order " << order << " run at " << done << (inPlace ? " in place" : "");
        ASSERT_TRUE(SameBytes(got.delay(), want.delay(), 8 * (order + 1)))
            << "order " << order << " run at " << done << (inPlace ? " in place" : "");
        done += n;
      }
      ASSERT_TRUE(got.buf.GuardsIntact()) << "order " << order;
    }
  }
}

// Chunkings of a 2600-sample signal: one call (blocks 1024, 1024, 552); the
// benchmarks' calls of 64 and 480; calls whose lengths sit on every limit
// of the driver for this order (N, N+1 for the direct kernel, 4N, 4N+1 for the
// two-pass method, a full block and one past it); and calls of 1, 2, ..., 70
// samples in turn, so that every count of direct-kernel outputs up to 69
// (every count of steps of four and remainder) meets every
// order.
std::vector<int> Chunking(int kind, int order, int total) {
  std::vector<int> c;
  if (kind == 0) return {total};
  if (kind == 4) {
    for (int done = 0, n = 1; done < total; done += n, n = n % 70 + 1) c.push_back(n < total - done ? n : total - done);
    return c;
  }
  const int pattern[] = {1, order, order + 1, 4 * order, 4 * order + 1, 4 * order + 2, 4 * order + 5, 3, 1024, 1025, 7};
  int done = 0;
  for (int i = 0; done < total; ++i) {
    int n = kind == 1 ? 64 : kind == 2 ? 480 : pattern[i % 11];
    if (n > total - done) n = total - done;
    c.push_back(n);
    done += n;
  }
  return c;
}

// The driver: outputs and the delay line after every call, with source and
// destination at each 8-byte offset within 32 bytes, and in place.
TEST_P(ArbitrarySchedule, DriverMatchesTheReference) {
  const int p = GetParam();
  std::mt19937_64 rng(500 + p);
  const int total = 2600;
  for (int order : kOrders) {
    const std::vector<double> taps = Taps(order, rng);
    const std::vector<double> dly = nuvtest::RandomSignal(order, rng);
    const std::vector<double> x = nuvtest::RandomSignal(total, rng);
    for (int kind = 0; kind < 5; ++kind) {
      const std::vector<int> calls = Chunking(kind, order, total);
      for (int layout = 0; layout < 5; ++layout) {  // 0..3: destination at +8*layout; 4: in place
        const bool inPlace = layout == 4;
        const std::size_t srcAlign = inPlace ? 8 : 8 * ((layout + 1) % 4), dstAlign = 8 * layout;
        Arb got(p, taps, dly.data()), want(p, taps, dly.data());
        nuvtest::GuardedBuffer srcG(8 * total, srcAlign), srcW(8 * total, srcAlign);
        nuvtest::GuardedBuffer dstG(8 * total, dstAlign), dstW(8 * total, dstAlign);
        std::memcpy(srcG.bytes(), x.data(), 8 * total);
        std::memcpy(srcW.bytes(), x.data(), 8 * total);
        double* outG = inPlace ? srcG.doubles() : dstG.doubles();
        double* outW = inPlace ? srcW.doubles() : dstW.doubles();
        int done = 0;
        for (int n : calls) {
          kTuned[p].filter(srcG.doubles() + done, outG + done, n, got.s);
          kRef[p].filter(srcW.doubles() + done, outW + done, n, want.s);
          ASSERT_TRUE(SameBytes(outG + done, outW + done, 8 * n))
              << "order " << order << " chunking " << kind << " layout " << layout << " call at " << done;
          ASSERT_TRUE(SameBytes(got.delay(), want.delay(), 8 * (order + 1)))
              << "order " << order << " chunking " << kind << " layout " << layout << " call at " << done;
          done += n;
        }
        ASSERT_TRUE(srcG.GuardsIntact() && dstG.GuardsIntact() && got.buf.GuardsIntact()) << order;
      }
    }
  }
}

// Zero signs: on dyadic filters and signals every operation is exact (the
// inexact flag checks it), so only the sign of a zero could tell the tuned
// code from the reference. The driver, in one call or cut into two, and the
// per-sample kernel sample after sample give the reference's bits on them.
TEST_P(ArbitrarySchedule, DyadicCasesMatchTheReferenceSignsIncluded) {
  const int p = GetParam();
  std::mt19937_64 rng(800 + p);
  for (int order : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12}) {
    // Long enough for the block method and groups plus a remainder.
    const int len = (arbtest::SmallOrderPath(p, order) ? order : 4 * order) + 11;
    int exact = 0;
    for (int trial = 0; trial < 300; ++trial) {
      const std::vector<double> taps = nuvtest::DyadicDirect(order, rng);
      const std::vector<double> dly = nuvtest::DyadicSignal(order, rng);
      const std::vector<double> x = nuvtest::DyadicSignal(len, rng);
      const int cut = trial % 3 == 0 ? len : trial % 3 == 1 ? 1 : order + 1;
      std::vector<double> yg(len), yw(len), sg(len), sw(len);
      std::unique_ptr<Arb> got, want, stepG, stepW;
      const bool ok = nuvtest::RunsExactly([&] {
        got = std::make_unique<Arb>(p, taps, dly.data());
        want = std::make_unique<Arb>(p, taps, dly.data());
        stepG = std::make_unique<Arb>(p, taps, dly.data());
        stepW = std::make_unique<Arb>(p, taps, dly.data());
        kTuned[p].filter(x.data(), yg.data(), cut, got->s);
        kRef[p].filter(x.data(), yw.data(), cut, want->s);
        if (cut < len) {
          kTuned[p].filter(x.data() + cut, yg.data() + cut, len - cut, got->s);
          kRef[p].filter(x.data() + cut, yw.data() + cut, len - cut, want->s);
        }
        for (int i = 0; i < len; ++i) {
          kTuned[p].step(x[i], &sg[i], stepG->s);
          kRef[p].step(x[i], &sw[i], stepW->s);
        }
      });
      ASSERT_EQ(got->status, nuvStsNoErr);
      if (!ok) continue;
      ++exact;
      for (int i = 0; i < len; ++i)
        ASSERT_TRUE(arbtest::SameBits(yg[i], yw[i]))
            << "order " << order << ", first call " << cut << ", output " << i << ": " << yg[i] << " vs " << yw[i];
      ASSERT_TRUE(SameBytes(got->delay(), want->delay(), 8 * (order + 1))) << "order " << order;
      ASSERT_TRUE(SameBytes(sg.data(), sw.data(), 8 * len)) << "per-sample kernel, order " << order;
      ASSERT_TRUE(SameBytes(stepG->delay(), stepW->delay(), 8 * (order + 1))) << "order " << order;
    }
    EXPECT_GE(exact, 100) << "order " << order << ": too few exact cases";
  }
}

// The small-order direct kernel called directly, on the AVX paths: for
// every order 2 to 8 and every m from 1 to 70 (and a full block), outputs and
// the bytes around them against the reference copy, the N outputs before
// the run as the driver leaves them.
TEST_P(ArbitrarySchedule, SmallOrderKernelMatchesTheReference) {
  const int p = GetParam();
  if (!arbtest::SmallOrderPath(p, 2)) GTEST_SKIP() << "orders 2 to 8 take the two-pass method on this path";
  using KernelFn = void (*)(const double*, double*, int, const NuvsIIRState_64f*);
  const KernelFn tuned = p == nuv::PathAvx ? nuv::avx::SmallOrderDirect : nuv::avx2::SmallOrderDirect;
  const KernelFn ref = p == nuv::PathAvx ? nuv::avx::ref::SmallOrderDirect : nuv::avx2::ref::SmallOrderDirect;
  std::mt19937_64 rng(700 + p);
  for (int order = 2; order <= 8; ++order) {
    const std::vector<double> taps = Taps(order, rng);
    Arb a(p, taps);
    ASSERT_EQ(a.status, nuvStsNoErr);
    const std::vector<double> x = nuvtest::RandomSignal(1024, rng);
    for (int i = 1; i <= 71; ++i) {
      const int m = i <= 70 ? i : 1024 - order;
      const std::size_t bytes = 8 * (m + order), at = 8 * (m % 4);
      nuvtest::GuardedBuffer got(bytes, at), want(bytes, at);
      std::memcpy(got.bytes(), x.data() + 1024 - order, 8 * order);  // the N outputs before the run
      std::memcpy(want.bytes(), x.data() + 1024 - order, 8 * order);
      tuned(x.data(), got.doubles() + order, m, a.s);
      ref(x.data(), want.doubles() + order, m, a.s);
      ASSERT_TRUE(SameBytes(got.bytes(), want.bytes(), bytes)) << "order " << order << " m " << m;
      ASSERT_TRUE(got.GuardsIntact()) << "order " << order << " m " << m;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, ArbitrarySchedule, ::testing::Range(0, nuv::kNumPaths), nuvtest::PathName);

}  // namespace
