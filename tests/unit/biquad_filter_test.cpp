// SPDX-License-Identifier: BSD-3-Clause
// Filtering a biquad cascade end to end on every code path: against the
// long-double reference, in place, in chunks, at any alignment, and with the
// state at any start offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "support/causal.h"
#include "support/paths.h"
#include "unit/biquad_support.h"

namespace {

using biquadtest::Bits;
using biquadtest::GuardedState;

class BiQuadFilter : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { NUV_REQUIRE_PATH(GetParam()); }
  int path() const { return GetParam(); }
  NuvStatus Filter(const double* src, double* dst, int len, NuvsIIRState_64f* s) const {
    return nuv::kPathOps[path()].filter(src, dst, len, s);
  }
};

// A random test cascade, a signal, the reference output and final delay
// line, and the error bound; computed once per section count.
struct Case {
  std::vector<double> taps, x;
  std::vector<long double> ref, refDelay;
  biquadtest::ErrorBound bound;
};

const Case& CaseFor(int sections, int len) {
  static std::map<std::pair<int, int>, Case> cache;
  auto it = cache.find({sections, len});
  if (it != cache.end()) return it->second;
  Case c;
  std::mt19937_64 rng(1000 + sections);
  c.taps = biquadtest::TestCascade(sections, rng);
  c.x = nuvtest::RandomSignal(len, rng);
  c.refDelay.assign(2 * sections, 0.0L);
  c.ref = nuvtest::ReferenceBiQuads(c.taps, c.x, c.refDelay);
  c.bound = biquadtest::CascadeErrorBound(c.taps, c.x);
  return cache.emplace(std::make_pair(sections, len), std::move(c)).first->second;
}

// Final delay values: each is a weighted sum of the section's last two
// inputs and outputs (weights at most the section's tap sum), whose errors
// stay within a few times the RMS bound; 8 allows for that.
double DelayBound(const Case& c) { return 8 * c.bound.rms * (1 + c.bound.tapsSum); }

void ExpectNearReference(const Case& c, const std::vector<double>& y, const std::vector<double>& delay) {
  // The output stays far above the bound, so a wrong output cannot hide
  // under it.
  ASSERT_GT(biquadtest::Rms(c.ref), 1e4 * c.bound.rms);
  EXPECT_LE(biquadtest::RmsError(y, c.ref), c.bound.rms);
  double worst = 0;
  for (size_t k = 0; k < delay.size(); ++k) {
    const double e = std::fabs(static_cast<double>(delay[k] - c.refDelay[k]));
    worst = e > worst ? e : worst;
  }
  EXPECT_LE(worst, DelayBound(c));
}

TEST_P(BiQuadFilter, RandomCascadesAgreeWithReference) {
  for (int sections : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 255, 256, 300}) {
    SCOPED_TRACE(::testing::Message() << sections << " sections");
    const int len = sections < 200 ? 3000 : 2100;
    const Case& c = CaseFor(sections, len);
    GuardedState st(sections, 7);
    ASSERT_EQ(st.Init(path(), c.taps), nuvStsNoErr);
    std::vector<double> y(len);
    ASSERT_EQ(Filter(c.x.data(), y.data(), len, st.state), nuvStsNoErr);
    ExpectNearReference(c, y, st.Delay());
    EXPECT_TRUE(st.buf.GuardsIntact());
  }
}

TEST_P(BiQuadFilter, RandomChunkingsAgreeWithOneCall) {
  for (int sections : {1, 3, 12, 255}) {
    SCOPED_TRACE(::testing::Message() << sections << " sections");
    const int len = 4000;
    const Case& c = CaseFor(sections, len);
    GuardedState whole(sections);
    ASSERT_EQ(whole.Init(path(), c.taps), nuvStsNoErr);
    std::vector<double> y1(len);
    ASSERT_EQ(Filter(c.x.data(), y1.data(), len, whole.state), nuvStsNoErr);

    std::mt19937_64 rng(sections);
    const int choices[] = {1, 2, 3, 4 * sections, 4 * sections + 1, 1024, 1025, 333};
    for (int trial = 0; trial < 3; ++trial) {
      GuardedState parts(sections);
      ASSERT_EQ(parts.Init(path(), c.taps), nuvStsNoErr);
      std::vector<double> y2(len);
      for (int at = 0; at < len;) {
        int n = choices[rng() % 8];
        n = n < len - at ? n : len - at;
        ASSERT_EQ(Filter(c.x.data() + at, y2.data() + at, n, parts.state), nuvStsNoErr);
        at += n;
      }
      ExpectNearReference(c, y2, parts.Delay());
      // The two runs differ by rounding only: each is within the bound.
      double worst = 0;
      for (int i = 0; i < len; ++i) worst = std::fmax(worst, std::fabs(y1[i] - y2[i]));
      EXPECT_LE(worst, 16 * c.bound.rms);
    }
    ExpectNearReference(c, y1, whole.Delay());
  }
}

// Source and destination at 16-byte, 8-byte-offset and odd byte addresses;
// in place and into a separate destination of the same alignment give the
// same bits, since every kernel then takes the same grouping.
TEST_P(BiQuadFilter, AnyAddressInPlaceOrSeparate) {
  for (int sections : {1, 3, 40}) {
    const int len = 2500;
    const Case& c = CaseFor(sections, len);
    std::vector<double> first;
    for (std::size_t offset : {0u, 8u, 1u, 3u, 12u}) {
      SCOPED_TRACE(::testing::Message() << sections << " sections, offset " << offset);
      nuvtest::GuardedBuffer src(8 * len, offset), dst(8 * len, offset), io(8 * len, offset);
      for (int i = 0; i < len; ++i) {
        biquadtest::StoreAt(src.bytes() + 8 * i, c.x[i]);
        biquadtest::StoreAt(io.bytes() + 8 * i, c.x[i]);
      }
      GuardedState a(sections), b(sections);
      ASSERT_EQ(a.Init(path(), c.taps), nuvStsNoErr);
      ASSERT_EQ(b.Init(path(), c.taps), nuvStsNoErr);
      ASSERT_EQ(Filter(src.doubles(), dst.doubles(), len, a.state), nuvStsNoErr);
      ASSERT_EQ(Filter(io.doubles(), io.doubles(), len, b.state), nuvStsNoErr);
      std::vector<double> y(len);
      for (int i = 0; i < len; ++i) {
        y[i] = biquadtest::LoadAt(dst.bytes() + 8 * i);
        ASSERT_EQ(Bits(y[i]), Bits(biquadtest::LoadAt(io.bytes() + 8 * i))) << i;
        ASSERT_EQ(Bits(biquadtest::LoadAt(src.bytes() + 8 * i)), Bits(c.x[i])) << "source changed at " << i;
      }
      const std::vector<double> da = a.Delay(), db = b.Delay();
      for (size_t k = 0; k < da.size(); ++k) EXPECT_EQ(Bits(da[k]), Bits(db[k])) << k;
      EXPECT_TRUE(src.GuardsIntact() && dst.GuardsIntact() && io.GuardsIntact());
      ExpectNearReference(c, y, da);
      if (first.empty()) first = y;
    }
  }
}

// A NaN or an infinity changes no output before it: every earlier output
// keeps the bits that the same signal with a zero in its place gives, for
// the per-sample and the block method, in one call or in calls of random
// length.
TEST_P(BiQuadFilter, NonFiniteInputChangesNoEarlierOutput) {
  std::mt19937_64 rng(1700 + path());
  for (int sections : {1, 2, 3, 5, 8, 40}) {
    for (int trial = 0; trial < 30; ++trial) {
      const std::vector<double> taps = biquadtest::TestCascade(sections, rng);
      const int len =
          trial % 2 ? 1 + static_cast<int>(rng() % (8 * sections + 12)) : 1 + static_cast<int>(rng() % 2200);
      const std::vector<double> x = nuvtest::RandomSignal(len, rng);
      const int place = static_cast<int>(rng() % len);
      const int chunk = trial % 3 ? len : 1 + static_cast<int>(rng() % 700);
      const std::string fault = nuvtest::CheckEarlierOutputs(
          x, place, nuvtest::NonFinite(trial), [&](const std::vector<double>& in, std::vector<double>& out) {
            GuardedState st(sections);
            ASSERT_EQ(st.Init(path(), taps), nuvStsNoErr);
            for (int done = 0; done < len; done += chunk)
              ASSERT_EQ(Filter(in.data() + done, out.data() + done, std::min(chunk, len - done), st.state),
                        nuvStsNoErr);
          });
      ASSERT_EQ(fault, "") << sections << " sections, " << len << " samples in calls of " << chunk;
    }
  }
}

// The state buffer at every start offset 0..31, of exactly the queried size:
// the state lands on the same 32-byte grid, so the output is the same bits,
// and nothing is written past the buffer, even by a full 1024-sample block.
TEST_P(BiQuadFilter, StateBufferAtEveryStartOffset) {
  for (int sections : {1, 3, 255}) {
    const int len = 1024 + 1024 + 7;
    const Case& c = CaseFor(sections, len);
    std::vector<double> first;
    for (std::size_t offset = 0; offset < 32; ++offset) {
      SCOPED_TRACE(::testing::Message() << sections << " sections, offset " << offset);
      GuardedState st(sections, offset);
      ASSERT_EQ(st.Init(path(), c.taps), nuvStsNoErr);
      std::vector<double> y(len);
      ASSERT_EQ(Filter(c.x.data(), y.data(), len, st.state), nuvStsNoErr);
      EXPECT_TRUE(st.buf.GuardsIntact());
      if (first.empty()) {
        first = y;
        ExpectNearReference(c, y, st.Delay());
      } else {
        for (int i = 0; i < len; ++i) ASSERT_EQ(Bits(y[i]), Bits(first[i])) << i;
      }
    }
  }
}

// With a1 = a2 = 0 a section is its feed-forward part. Small integers make
// every product and sum exact in any grouping, so the outputs must be
// exactly the integer convolution.
TEST_P(BiQuadFilter, FeedForwardSectionIsExact) {
  const std::vector<double> taps{3, -2, 5, 2, 0, 0, 1, 1, -1, 0.5, 0, 0};
  for (int len : {1, 4, 8, 9, 1024, 1025, 2111}) {
    std::mt19937_64 rng(len);
    std::vector<double> x(len);
    for (double& v : x) v = static_cast<double>(static_cast<int>(rng() % 201) - 100);
    std::vector<double> want(len);
    std::vector<double> mid(len);
    for (int t = 0; t < len; ++t) {
      auto at = [&](const std::vector<double>& v, int i) { return i >= 0 ? v[i] : 0.0; };
      mid[t] = 1.5 * at(x, t) - 1.0 * at(x, t - 1) + 2.5 * at(x, t - 2);
    }
    for (int t = 0; t < len; ++t) want[t] = 2 * (mid[t] + (t >= 1 ? mid[t - 1] : 0) - (t >= 2 ? mid[t - 2] : 0));
    GuardedState st(2);
    ASSERT_EQ(st.Init(path(), taps), nuvStsNoErr);
    std::vector<double> y(len);
    ASSERT_EQ(Filter(x.data(), y.data(), len, st.state), nuvStsNoErr);
    for (int t = 0; t < len; ++t) ASSERT_EQ(y[t], want[t]) << "length " << len << ", sample " << t;
  }
}

TEST_P(BiQuadFilter, OtherKindIsRefusedAndNothingWritten) {
  GuardedState st(2);
  ASSERT_EQ(st.Init(path(), {1, 0.5, 0.25, 1, 0.1, 0.2, 1, 1, 1, 1, 0, 0}), nuvStsNoErr);
  st.state->kind = 0x49493135u;
  const std::vector<double> before = st.Delay();
  std::vector<double> x(50, 1.0), y(50, -3.0);
  EXPECT_EQ(Filter(x.data(), y.data(), 50, st.state), nuvStsContextMatchErr);
  for (double v : y) EXPECT_EQ(v, -3.0);
  EXPECT_EQ(st.Delay(), before);
}

INSTANTIATE_TEST_SUITE_P(AllPaths, BiQuadFilter, ::testing::Range(0, nuv::kNumPaths), nuvtest::PathName);

}  // namespace
