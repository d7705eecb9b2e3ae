// SPDX-License-Identifier: BSD-3-Clause
// Copy and clear of double vectors on every path: the checks, the cut into
// pieces, and exact results with nothing written outside the vector.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "support/paths.h"
#include "vector/split.h"
#include "vector_ops.h"

namespace {

using nuvtest::CopyFixture;
using nuvtest::GuardedBuffer;

// The parameter is a path index, so a test written once runs for each entry of kPathOps. The
// processor requirement sits in SetUp and is applied before the test body calls a kernel.
class VectorOps : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { NUV_REQUIRE_PATH(GetParam()); }
  const nuv::PathOps& ops() const { return nuv::kPathOps[GetParam()]; }
};

TEST_P(VectorOps, RefusedCallsWriteNothing) {
  GuardedBuffer src(64), dst(64);
  struct Case {
    bool nullSrc, nullDst;
    int len;
    // The statuses are kept apart because clear has no source: with only the source null, copy is
    // refused while clear is a valid call.
    NuvStatus copy, clear;
  };
  // The rows fix the order of the checks. A null pointer is reported before a bad length, so null
  // with length 0 or -1 gives nuvStsNullPtrErr. The size error needs valid pointers and covers
  // zero as well as negative counts down to INT32_MIN.
  const Case cases[] = {
      {true, false, 8, nuvStsNullPtrErr, nuvStsNoErr},         {false, true, 8, nuvStsNullPtrErr, nuvStsNullPtrErr},
      {true, true, 0, nuvStsNullPtrErr, nuvStsNullPtrErr},     {false, true, -1, nuvStsNullPtrErr, nuvStsNullPtrErr},
      {false, false, 0, nuvStsSizeErr, nuvStsSizeErr},         {false, false, -1, nuvStsSizeErr, nuvStsSizeErr},
      {false, false, INT32_MIN, nuvStsSizeErr, nuvStsSizeErr},
  };
  for (const Case& c : cases) {
    const double* s = c.nullSrc ? nullptr : src.doubles();
    double* d = c.nullDst ? nullptr : dst.doubles();
    EXPECT_EQ(ops().copy(s, d, c.len), c.copy);
    for (std::size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst.bytes()[i], 0xCD) << "copy wrote byte " << i;
    // A clear that is allowed would write zeros into dst, and the rows after it still expect 0xCD
    // there, so it is left out.
    if (c.clear != nuvStsNoErr) {
      EXPECT_EQ(ops().clear(d, c.len), c.clear);
      for (std::size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst.bytes()[i], 0xCD) << "clear wrote byte " << i;
    }
    EXPECT_TRUE(dst.GuardsIntact());
  }
}

// Every element count of the list with every pair of source and destination
// offsets from 0 to 31 bytes.
TEST_P(VectorOps, CopiesExactlyAtEveryOffsetPair) {
  // The counts lie next to powers of two, so the main loops end with differing rests. Offsets that
  // are no multiple of 8 make the double pointers themselves misaligned, which the functions have
  // to accept.
  const int counts[] = {1, 7, 15, 31, 33, 63, 65, 127, 129, 255, 257};
  for (int len : counts) {
    const std::vector<unsigned char> content = nuvtest::RandomBytes(8 * len, 100 + len);
    for (std::size_t so = 0; so < 32; ++so)
      for (std::size_t doff = 0; doff < 32; ++doff) {
        CopyFixture f(content, so, doff);
        ASSERT_EQ(ops().copy(f.src.doubles(), f.dst.doubles(), len), nuvStsNoErr);
        ASSERT_TRUE(f.Exact()) << len << " elements, offsets " << so << "/" << doff;
        ASSERT_TRUE(f.dst.GuardsIntact()) << len << " elements, offsets " << so << "/" << doff;
      }
  }
}

TEST_P(VectorOps, ClearsExactlyAtEveryOffset) {
  const int counts[] = {1, 7, 15, 31, 33, 63, 65, 127, 129, 255, 257, 2049};
  for (int len : counts)
    for (std::size_t off = 0; off < 32; ++off) {
      GuardedBuffer dst(8 * len, off);
      ASSERT_EQ(ops().clear(dst.doubles(), len), nuvStsNoErr);
      ASSERT_TRUE(nuvtest::AllZero(dst.bytes(), dst.size())) << len << " elements at offset " << off;
      ASSERT_TRUE(dst.GuardsIntact()) << len << " elements at offset " << off;
    }
}

// 0x40000 elements are 2 MiB, the last count for the vector clear on the AVX
// paths; one more takes the string-store clear.
TEST_P(VectorOps, ClearsAroundTheStringStoreSwitch) {
  // Relies on the AVX paths coming after all SSE paths in the numbering.
  const bool avx = GetParam() >= nuv::PathAvx;
  for (int len : {0x40000, 0x40001}) {
    for (std::size_t off : {std::size_t{0}, std::size_t{8}, std::size_t{13}}) {
      GuardedBuffer dst(8 * static_cast<std::size_t>(len), off);
      // Asked with an unknown cache size, so the SSE paths answer kStoreLoop although 2 MiB is
      // above their streaming limit. The clear below does its own lookup and may stream on the
      // real processor; only its result is checked.
      const nuv::ByteRoute route = nuvtest::kByteOps[GetParam()].routeClear(dst.bytes(), 8 * len, [] { return -1; });
      if (avx)
        EXPECT_EQ(route, len == 0x40000 ? nuv::ByteRoute::kStoreLoop : nuv::ByteRoute::kStringStore);
      else
        EXPECT_EQ(route, nuv::ByteRoute::kStoreLoop);
      ASSERT_EQ(ops().clear(dst.doubles(), len), nuvStsNoErr);
      EXPECT_TRUE(nuvtest::AllZero(dst.bytes(), dst.size())) << len;
      EXPECT_TRUE(dst.GuardsIntact()) << len;
    }
  }
}

// Range leaves out its upper end, so the last index is kNumPaths - 1.
INSTANTIATE_TEST_SUITE_P(Paths, VectorOps, ::testing::Range(0, nuv::kNumPaths), nuvtest::PathName);

// The cut of large element counts into pieces whose byte count fits 32 bits.
TEST(VectorPieces, CutsCountsAboveTheLimitIntoEqualPiecesAndOneRest) {
  struct Case {
    int len;
    std::vector<std::pair<std::ptrdiff_t, int>> pieces;
  };
  // A count up to 0x0FFFFFFF stays whole, since 8 times that is 0x7FFFFFF8. Above it, pieces of
  // 0x0FFFFFFC are cut off until the rest fits: 0x10000000 leaves 4, while 0x1FFFFFFB leaves
  // 0x0FFFFFFF, which is not cut again. The largest int gives eight full pieces and a rest of
  // 0x1F.
  const Case cases[] = {
      {1, {{0, 1}}},
      {0x0FFFFFFF, {{0, 0x0FFFFFFF}}},
      {0x10000000, {{0, 0x0FFFFFFC}, {0x0FFFFFFC, 4}}},
      {0x1FFFFFF8, {{0, 0x0FFFFFFC}, {0x0FFFFFFC, 0x0FFFFFFC}}},
      {0x1FFFFFFB, {{0, 0x0FFFFFFC}, {0x0FFFFFFC, 0x0FFFFFFF}}},
      {0x1FFFFFFC, {{0, 0x0FFFFFFC}, {0x0FFFFFFC, 0x0FFFFFFC}, {0x1FFFFFF8, 4}}},
      {0x7FFFFFFF,
       {{0, 0x0FFFFFFC},
        {0x0FFFFFFC, 0x0FFFFFFC},
        {0x1FFFFFF8, 0x0FFFFFFC},
        {0x2FFFFFF4, 0x0FFFFFFC},
        {0x3FFFFFF0, 0x0FFFFFFC},
        {0x4FFFFFEC, 0x0FFFFFFC},
        {0x5FFFFFE8, 0x0FFFFFFC},
        {0x6FFFFFE4, 0x0FFFFFFC},
        {0x7FFFFFE0, 0x1F}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::ptrdiff_t, int>> got;
    // Pieces are recorded in call order, so the comparison also proves that they are ascending and
    // leave no gap. No vector is touched, which makes huge counts cheap to test.
    ForEachVectorPiece(c.len, [&](std::ptrdiff_t first, int count) { got.emplace_back(first, count); });
    EXPECT_EQ(got, c.pieces) << c.len;
    // The product is formed in 64 bits, because a piece that is too large would overflow an int
    // before it could be compared.
    for (const auto& piece : got) EXPECT_LE(8ll * piece.second, 0x7FFFFFFFll);
  }
}

}  // namespace
