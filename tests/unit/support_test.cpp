// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "support/guarded.h"
#include "support/paths.h"
#include "support/reference.h"

namespace {

// The guards are checked from both sides: the first and last of the 40 bytes may be written
// freely, while index 40 or index -1 must be reported. The three offsets also pin the placement,
// since the start address modulo 64 has to equal the requested offset.
TEST(GuardedBuffer, DetectsWritesJustOutside) {
  for (size_t offset : {0u, 1u, 31u}) {
    nuvtest::GuardedBuffer b(40, offset);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.bytes()) % 64, offset);
    b.bytes()[0] = 1;
    b.bytes()[39] = 1;
    EXPECT_TRUE(b.GuardsIntact());
    b.bytes()[40] = 0;
    EXPECT_FALSE(b.GuardsIntact());
    // Byte 40 gets its pattern back first, so that the next failure can only come from the guard
    // before the buffer.
    b.bytes()[40] = nuvtest::GuardedBuffer::kPattern;
    b.bytes()[-1] = 0;
    EXPECT_FALSE(b.GuardsIntact());
  }
}

TEST(Reference, RandomFiltersAreStableAndMatchEachOther) {
  // A cascade multiplied out into one direct form filters the same signal.
  std::mt19937_64 rng(7);
  const std::vector<double> bq = nuvtest::RandomStableBiQuads(3, rng);
  std::vector<double> num{1.0}, den{1.0};
  for (int s = 0; s < 3; ++s) {
    // A section holds six coefficients: c[0] to c[2] are the numerator and c[3] to c[5] the
    // denominator.
    const double* c = &bq[6 * s];
    std::vector<double> n2(num.size() + 2, 0.0), d2(den.size() + 2, 0.0);
    for (size_t i = 0; i < num.size(); ++i)
      for (int j = 0; j < 3; ++j) {
        // This is polynomial multiplication: powers i and j add up to i + j. Both polynomials grow
        // from 1 to 3, 5 and 7 coefficients.
        n2[i + j] += num[i] * c[j];
        d2[i + j] += den[i] * c[3 + j];
      }
    num = n2;
    den = d2;
  }
  std::vector<double> direct = num;
  direct.insert(direct.end(), den.begin(), den.end());
  const std::vector<double> x = nuvtest::RandomSignal(2000, rng);
  // Three sections with two delays each need six state values, and so does the single form of
  // order six.
  std::vector<long double> d1(6, 0.0L), d2(6, 0.0L);
  const auto y1 = nuvtest::ReferenceBiQuads(bq, x, d1);
  const auto y2 = nuvtest::ReferenceDirect(direct, x, d2);
  const long double scale = nuvtest::MaxAbs(y1);
  // With an all-zero output the tolerance below would be zero and the comparison would prove
  // nothing.
  ASSERT_GT(scale, 0.0L);
  ASSERT_LT(scale, 1e6L);  // stable: the output stays bounded
  for (size_t t = 0; t < x.size(); ++t)
    ASSERT_NEAR(static_cast<double>(y1[t]), static_cast<double>(y2[t]), 1e-9 * scale);
}

}  // namespace

// Which paths this processor runs and which it skips, and the CI switch that
// turns a skipped path into a failure.
TEST(RunnablePaths, EveryRequiredPathRuns) {
  const int best = nuvtest::BestRunnablePath();
  const int required = nuvtest::RequiredPath();
  ASSERT_GE(best, 0);
  ASSERT_LT(best, nuv::kNumPaths);
  std::string runs, skips;
  for (int p = 0; p < nuv::kNumPaths; ++p) (p <= best ? runs : skips) += std::string(" ") + nuv::kPathOps[p].name;
  std::printf("paths run:%s; skipped:%s\n", runs.c_str(), skips.empty() ? " none" : skips.c_str());
  // This has to stay ahead of the next check, whose message uses required as an index into
  // kPathOps.
  ASSERT_NE(required, nuv::kNumPaths) << "NUVS_TEST_REQUIRE_PATH names no path";
  EXPECT_LE(required, best) << "NUVS_TEST_REQUIRE_PATH requires " << nuv::kPathOps[required].name
                            << ", which this processor cannot run";
}
