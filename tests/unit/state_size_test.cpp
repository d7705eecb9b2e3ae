// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <cstdint>

#include "nuvs.h"
#include "state/record.h"
#include "state/size.h"

namespace {

// The expected totals are 8640, 8944 and 9264 bytes, steps of 304 and then 320, so the size is not
// a fixed amount per section.
TEST(StateSize, BiQuadFormula) {
  struct Case {
    int sections;
    int bytes;
  } cases[] = {{1, 48 + 272 + 8320}, {2, 80 + 544 + 8320}, {3, 9264}};
  for (const Case& c : cases) {
    // Starts at -1 so that a query that reports success without writing a size fails the check
    // below.
    int size = -1;
    EXPECT_EQ(nuvsIIRGetStateSize_BiQuad_64f(c.sections, &size), nuvStsNoErr);
    EXPECT_EQ(size, c.bytes) << c.sections << " sections";
  }
}

TEST(StateSize, ArbitraryFormIs8192BytesMore) {
  for (int n : {1, 2, 3, 17, 1000}) {
    int bq = 0, arb = 0;
    ASSERT_EQ(nuv::IIRStateSize(n, nuv::NuvIIRKindBiQuad, &bq), nuvStsNoErr);
    ASSERT_EQ(nuv::IIRStateSize(n, nuv::NuvIIRKindArbitrary, &arb), nuvStsNoErr);
    EXPECT_EQ(arb - bq, 8192) << n;
  }
  int arb = 0;
  ASSERT_EQ(nuv::IIRStateSize(1, nuv::NuvIIRKindArbitrary, &arb), nuvStsNoErr);
  // 16512 is 8320 + 8192, so this is the one-section total with only its last term enlarged.
  EXPECT_EQ(arb, 48 + 272 + 16512);
}

TEST(StateSize, LargestRepresentableCountAndOneMore) {
  int size = 0;
  ASSERT_EQ(nuvsIIRGetStateSize_BiQuad_64f(nuv::kMaxBiQuadSections, &size), nuvStsNoErr);
  // This leaves 223 bytes below INT32_MAX, less than another section takes, so the next count must
  // be refused. The sum is formed in 64 bits because 2^31 does not fit an int.
  EXPECT_EQ(static_cast<std::int64_t>(size), (std::int64_t{1} << 31) - 224);
  size = 12345;
  EXPECT_EQ(nuvsIIRGetStateSize_BiQuad_64f(nuv::kMaxBiQuadSections + 1, &size), nuvStsIIROrderErr);
  EXPECT_EQ(size, 12345);
  EXPECT_EQ(nuvsIIRGetStateSize_BiQuad_64f(INT32_MAX, &size), nuvStsIIROrderErr);
  EXPECT_EQ(size, 12345);

  ASSERT_EQ(nuv::IIRStateSize(nuv::kMaxArbitraryOrder, nuv::NuvIIRKindArbitrary, &size), nuvStsNoErr);
  EXPECT_LE(static_cast<std::int64_t>(size), INT32_MAX);
  EXPECT_EQ(nuv::IIRStateSize(nuv::kMaxArbitraryOrder + 1, nuv::NuvIIRKindArbitrary, &size), nuvStsIIROrderErr);
}

TEST(StateSize, ChecksPointerBeforeCount) {
  // Both arguments are bad here, and the null pointer must win over the zero count.
  EXPECT_EQ(nuvsIIRGetStateSize_BiQuad_64f(0, nullptr), nuvStsNullPtrErr);
  int size = 777;
  EXPECT_EQ(nuvsIIRGetStateSize_BiQuad_64f(-3, &size), nuvStsIIROrderErr);
  EXPECT_EQ(nuvsIIRGetStateSize_BiQuad_64f(0, &size), nuvStsIIROrderErr);
  EXPECT_EQ(size, 777);
}

}  // namespace
