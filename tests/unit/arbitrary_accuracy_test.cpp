// SPDX-License-Identifier: BSD-3-Clause
// Direct-form accuracy on every path: real designs (scipy.signal's, embedded
// by direct_designs.py) and random stable filters against a long-double
// recursion. Whatever method the initialisation chose, no output runs away,
// and the error is within ten times the per-sample recursion's on the same
// filter, or below 1e-10 of the output's peak. A filter moved to the
// per-sample recursion gives that recursion's very bits; a filter kept on the
// block methods gives the bits of the reference schedule. The choice is the
// same on every path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "arbitrary_fixture.h"
#include "reference/arbitrary_reference.h"
#include "state/method_choice.h"

namespace {

using arbtest::Arb;

struct Design {
  const char* name;
  std::vector<double> taps;  // b0..bN, a0..aN
};

const Design kDesigns[] = {
#include "direct_designs.inc"
};

using FilterFn = void (*)(const double*, double*, int, NuvsIIRState_64f*);
const FilterFn kRefFilter[nuv::kNumPaths] = {nuv::sse2::ref::FilterArbitrary, nuv::ssse3::ref::FilterArbitrary,
                                             nuv::sse42::ref::FilterArbitrary, nuv::avx::ref::FilterArbitrary,
                                             nuv::avx2::ref::FilterArbitrary};

// The designs, then random stable filters with poles up to radius 0.999.
std::vector<Design> AllFilters() {
  std::vector<Design> all(std::begin(kDesigns), std::end(kDesigns));
  std::mt19937_64 rng(1111);
  for (double radius : {0.9, 0.99, 0.999})
    for (int order : {1, 2, 3, 4, 6, 8, 9, 12, 16, 24, 40})
      all.push_back({"random", nuvtest::RandomStableDirect(order, rng, radius)});
  return all;
}

int OrderOf(const std::vector<double>& taps) { return static_cast<int>(taps.size() / 2) - 1; }

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), 8 * a.size()) == 0;
}

long double WorstError(const std::vector<double>& y, const std::vector<long double>& ref) {
  long double worst = 0;
  for (std::size_t t = 0; t < y.size(); ++t) {
    const long double e = std::fabs(y[t] - ref[t]);
    if (!(e <= worst)) worst = e;  // a NaN output is an infinite error
  }
  return worst;
}

class ArbitraryAccuracy : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { NUV_REQUIRE_PATH(GetParam()); }
};

// 20000 samples: a block method that runs away from these filters has grown
// by many orders of magnitude by then (the ill-conditioned elliptic design
// of the table did so by 1e22 on the SSE paths before the choice existed).
TEST_P(ArbitraryAccuracy, NoMethodLosesWhatThePerSampleRecursionKeeps) {
  const int p = GetParam();
  std::mt19937_64 rng(2222);
  const std::vector<double> x = nuvtest::RandomSignal(20000, rng);
  const int len = static_cast<int>(x.size());
  for (const Design& d : AllFilters()) {
    const int order = OrderOf(d.taps);
    const std::string what = std::string(d.name) + " order " + std::to_string(order);
    std::vector<long double> refDelay(order, 0.0L);
    const std::vector<long double> ref = nuvtest::ReferenceDirect(d.taps, x, refDelay);
    const long double peak = nuvtest::MaxAbs(ref);
    ASSERT_TRUE(peak > 0 && peak < 1e12L) << what << ": the reference itself is not a stable filter's";

    // The driver's own choice, in one call.
    Arb chosen(p, d.taps);
    ASSERT_EQ(chosen.status, nuvStsNoErr) << what;
    std::vector<double> y(len);
    ASSERT_EQ(chosen.Filter(x.data(), y.data(), len), nuvStsNoErr);
    // The per-sample recursion: calls of N samples are too short for any
    // block method on any path.
    Arb perSample(p, d.taps);
    std::vector<double> z(len);
    for (int done = 0; done < len; done += order)
      ASSERT_EQ(perSample.Filter(x.data() + done, z.data() + done, std::min(order, len - done)), nuvStsNoErr);

    const long double err = WorstError(y, ref), errPerSample = WorstError(z, ref);
    ASSERT_TRUE(std::isfinite(static_cast<double>(err))) << what << ": the output runs away";
    EXPECT_LE(err, std::max(10 * errPerSample, 1e-10L * peak))
        << what << ": error " << static_cast<double>(err / peak) << " of the peak, per-sample recursion "
        << static_cast<double>(errPerSample / peak);

    if (nuv::ArbitraryPerSampleOnly(chosen.s)) {
      EXPECT_TRUE(SameBits(y, z)) << what << ": not the per-sample recursion's bits";
      EXPECT_TRUE(SameBits(chosen.DelayLine(), perSample.DelayLine())) << what;
    } else {
      Arb scheduled(p, d.taps);
      std::vector<double> w(len);
      kRefFilter[p](x.data(), w.data(), len, scheduled.s);
      EXPECT_TRUE(SameBits(y, w)) << what << ": not the bits of the reference schedule";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, ArbitraryAccuracy, ::testing::Range(0, nuv::kNumPaths), nuvtest::PathName);

// The choice depends on the taps alone: every path that this processor can
// run records the one that the baseline function gives.
TEST(ArbitraryMethodChoice, SameOnEveryPath) {
  int moved = 0, kept = 0;
  for (const Design& d : AllFilters()) {
    const int order = OrderOf(d.taps);
    Arb base(nuv::PathSse2, d.taps);
    std::vector<double> scratch(order);
    const bool perSample = nuv::ArbitraryNeedsPerSample(order, base.taps(), scratch.data());
    EXPECT_EQ(nuv::ArbitraryPerSampleOnly(base.s), perSample) << d.name << " order " << order;
    for (int p = 1; p < nuv::kNumPaths; ++p) {
      if (!nuvtest::PathCanRun(p)) continue;
      Arb a(p, d.taps);
      EXPECT_EQ(a.s->stepTable, base.s->stepTable) << d.name << " order " << order << " path " << p;
    }
    (perSample ? moved : kept) += 1;
  }
  EXPECT_GT(moved, 20) << "the table holds ill-conditioned filters";
  EXPECT_GT(kept, 20) << "and well-conditioned ones";
}

// Filters whose block methods lost digits or diverged before the choice
// existed, and well-conditioned ones that keep the block methods.
TEST(ArbitraryMethodChoice, ProblemDesignsTakeThePerSampleRecursion) {
  const struct {
    const char* name;
    bool perSample;
  } cases[] = {
      {"ellip(12, 0.5, 60, 0.15)", true},  // block method 350 times less accurate
      {"ellip(12, 0.5, 60, 0.10)", true},  // block method diverged
      {"butter(8, 0.01)", true},           // small-order kernel and block method 84 % wrong
      {"butter(16, 0.2)", true},           // block method 200 times less accurate
      {"butter(4, 0.8, low)", false},     {"cheby1(6, 1, 0.3, high)", false}, {"ellip(4, 0.5, 50, 0.8, low)", false},
  };
  for (const auto& c : cases) {
    const Design* d = nullptr;
    for (const Design& k : kDesigns)
      if (std::string(k.name) == c.name) d = &k;
    ASSERT_NE(d, nullptr) << c.name;
    Arb a(nuv::PathSse2, d->taps);
    EXPECT_EQ(nuv::ArbitraryPerSampleOnly(a.s), c.perSample) << c.name;
  }
}

// The limits of the criterion on small filters of known behaviour.
TEST(ArbitraryMethodChoice, EdgeCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> order9{1, 0,    0,    0,     0,    0,    0,     0,     0,     0,
                             1, -0.9, 0.35, -0.05, 0.01, 0.02, -0.03, 0.004, 0.005, -0.006};
  std::mt19937_64 rng(3333);
  const struct {
    const char* name;
    std::vector<double> taps;
    bool perSample;
  } cases[] = {
      {"order 1, pole 0.5 (exact example)", {1, 0.5, 2, -1}, false},
      {"order 2, poles 1 and 0.5 (exact example)", {1, 2, 1, 1, -1.5, 0.5}, false},
      {"order 9 example", order9, false},
      {"order 1, pole 0.9999", {1, 0, 1, -0.9999}, false},
      {"integrator: a table that does not grow", {1, 0, 1, -1}, false},
      {"order 1, pole -1.5: grows and is unstable", {1, 0, 1, 1.5}, true},
      {"unstable order 2", {1, 0, 0, 1, -2.5, 1}, true},
      {"NaN a0", {1, 0.5, nan, -1}, true},
      {"order 255, poles below 0.06", nuvtest::RandomStableDirect(255, rng, 0.06), false},
      {"order 256: never long enough for a block method", nuvtest::RandomStableDirect(256, rng, 0.06), true},
  };
  for (const auto& c : cases) {
    Arb a(nuv::PathSse2, c.taps);
    ASSERT_EQ(a.status, nuvStsNoErr) << c.name;
    EXPECT_EQ(nuv::ArbitraryPerSampleOnly(a.s), c.perSample) << c.name;
  }
}

// An integrator keeps the block methods: the running sum of small integers,
// exact on every path and for every way of cutting the calls.
TEST_P(ArbitraryAccuracy, IntegratorIsExact) {
  const int p = GetParam();
  std::vector<double> x(3000), want(3000);
  double sum = 0;
  for (int t = 0; t < 3000; ++t) {
    x[t] = static_cast<double>((t * 7919) % 13) - 6;
    want[t] = sum += x[t];
  }
  for (int call : {1, 5, 1024, 3000}) {
    Arb a(p, {1, 0, 1, -1});
    std::vector<double> y(3000);
    for (int done = 0; done < 3000; done += call)
      ASSERT_EQ(a.Filter(x.data() + done, y.data() + done, std::min(call, 3000 - done)), nuvStsNoErr);
    EXPECT_EQ(y, want) << "calls of " << call;
  }
}

}  // namespace
