// SPDX-License-Identifier: BSD-3-Clause
// Initialisation of a biquad cascade on every code path: the carving, the
// record, the normalised taps, the three tables and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "state/size.h"
#include "support/paths.h"
#include "unit/biquad_support.h"

namespace {

using biquadtest::Bits;
using biquadtest::GuardedState;

class BiQuadInit : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { NUV_REQUIRE_PATH(GetParam()); }
  int path() const { return GetParam(); }
  bool fused() const { return GetParam() == nuv::PathAvx2; }
};

// Values equal, and on the paths without fused operations equal bit for bit
// (the fused path may differ in the sign of a zero).
void ExpectValues(const std::vector<double>& got, const std::vector<double>& want, bool exactBits, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << what << "[" << i << "]";
    if (exactBits) {
      EXPECT_EQ(Bits(got[i]), Bits(want[i])) << what << "[" << i << "]";
    }
  }
}

TEST_P(BiQuadInit, FirstExampleRecordAndTables) {
  for (std::size_t offset : {0u, 1u, 8u, 31u}) {
    GuardedState st(1, offset);
    ASSERT_EQ(st.Init(path(), {2, 4, 6, 2, 1, 0.5}), nuvStsNoErr);
    const auto* base = st.buf.bytes();
    const auto* at = reinterpret_cast<const unsigned char*>(st.state);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % 32, 0u);
    EXPECT_LT(at - base, 32);
    EXPECT_GE(at - base, 0);

    const NuvsIIRState_64f& r = *st.state;
    EXPECT_EQ(r.kind, nuv::NuvIIRKindBiQuad);
    EXPECT_EQ(r.delayLen, 2);
    EXPECT_EQ(r.numSections, 1);
    EXPECT_EQ(r.work2, 0u);
    EXPECT_EQ(r.reserved, 0);
    // 64-byte header, taps align16(40), delay 16, tables 48 + 160 + 48.
    EXPECT_EQ(r.taps, 64u);
    EXPECT_EQ(r.delayLine, 112u);
    EXPECT_EQ(r.numerTable, 128u);
    EXPECT_EQ(r.recurTable, 176u);
    EXPECT_EQ(r.stepTable, 336u);
    EXPECT_EQ(r.work, 384u);

    ExpectValues(st.Read(r.taps, 5), {1, 2, 3, 0.5, 0.25}, true, "taps");
    ExpectValues(st.Delay(), {0, 0}, true, "delay");
    ExpectValues(st.Read(r.numerTable, 6), {1, 1, 2, 2, 3, 3}, true, "numerTable");
    ExpectValues(st.Read(r.stepTable, 6), {1, 1, 2, 3, -0.5, -0.25}, true, "stepTable");
    ExpectValues(st.Read(r.recurTable, 20), {-0.5,  0,     0.125, -0.0625,   //
                                             -0.25, 0.125, 0,     -0.03125,  //
                                             1,     -0.5,  0,     0.125,     //
                                             0,     1,     -0.5,  0,         //
                                             0,     0,     1,     -0.5},
                 !fused(), "recurTable");
    EXPECT_TRUE(st.buf.GuardsIntact());
  }
}

TEST_P(BiQuadInit, SecondExampleCornerOfTheMatrix) {
  GuardedState st(1);
  ASSERT_EQ(st.Init(path(), {1, 0.3, 0.7, 1, -1.3, 0.45}), nuvStsNoErr);
  const std::vector<double> m = st.Read(st.state->recurTable, 20);
  EXPECT_EQ(m[3], fused() ? 0.7771000000000003 : 0.7771000000000005);

  // Every other entry of rows 0 and 1 agrees with the first path's.
  GuardedState plain(1);
  ASSERT_EQ(plain.Init(nuv::PathSse2, {1, 0.3, 0.7, 1, -1.3, 0.45}), nuvStsNoErr);
  const std::vector<double> p = plain.Read(plain.state->recurTable, 20);
  EXPECT_EQ(m[0], 1.3);
  EXPECT_EQ(m[4], -0.45);
  for (int k : {0, 1, 2, 4, 5, 6, 7}) EXPECT_EQ(m[k], p[k]) << "entry " << k;
}

TEST_P(BiQuadInit, PassThroughSection) {
  GuardedState st(1);
  ASSERT_EQ(st.Init(path(), {1, 0, 0, 1, 0, 0}), nuvStsNoErr);
  ExpectValues(st.Read(st.state->taps, 5), {1, 0, 0, 0, 0}, true, "taps");
  const std::vector<double> m = st.Read(st.state->recurTable, 20);
  EXPECT_TRUE(m[0] == 0 && std::signbit(m[0])) << "U is -0.0";
  EXPECT_TRUE(m[4] == 0 && std::signbit(m[4])) << "G is -0.0";
  for (int k = 0; k < 8; ++k) EXPECT_EQ(m[k], 0.0) << "entry " << k;
  const std::vector<double> step = st.Read(st.state->stepTable, 6);
  EXPECT_TRUE(std::signbit(step[4]) && std::signbit(step[5]));
}

TEST_P(BiQuadInit, DelayLineClearedOrCopiedBitForBit) {
  const std::vector<double> taps{1, 2, 3, 4, 5, 6, 1, 0, 0, 1, 0, 0, 0.5, 1, 1, 1, 0.5, 0.25};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> given{-0.0, 1e-310, nan, -7.25, std::numeric_limits<double>::infinity(), 3.0};
  GuardedState cleared(3), copied(3);
  // A buffer full of garbage: the clear must really write zeros.
  ASSERT_EQ(cleared.Init(path(), taps), nuvStsNoErr);
  ExpectValues(cleared.Delay(), {0, 0, 0, 0, 0, 0}, true, "cleared");
  ASSERT_EQ(copied.Init(path(), taps, given.data()), nuvStsNoErr);
  const std::vector<double> got = copied.Delay();
  for (size_t i = 0; i < given.size(); ++i) EXPECT_EQ(Bits(got[i]), Bits(given[i])) << i;
}

// A zero a0 or b0 is refused section by section, a0 first. By then the
// record and the whole delay line are written and the earlier sections'
// taps normalised; the failing section's taps and every table stay as the
// buffer held them. The record's kind marks the state refused, so that
// filtering it returns nuvStsContextMatchErr and writes nothing, on a fresh
// buffer and on one that held a working state; a later initialisation of the
// same buffer works as on a fresh one.
TEST_P(BiQuadInit, RefusesZeroLeadingCoefficients) {
  struct Case {
    int sections;
    int bad;        // the first refused section
    int which;      // 0: b0, 3: a0
    double zero;    // +0.0 or -0.0
    bool otherToo;  // the other leading coefficient of that section is zero too
  } cases[] = {
      {1, 0, 3, 0.0, false}, {1, 0, 3, -0.0, false}, {1, 0, 0, 0.0, false}, {1, 0, 0, -0.0, false},
      {2, 1, 3, 0.0, false}, {3, 1, 0, -0.0, false}, {3, 2, 3, -0.0, true}, {4, 2, 0, 0.0, false},
  };
  for (const Case& c : cases) {
    for (bool wasValid : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.sections << " sections, section " << c.bad << " coefficient " << c.which
                                        << (std::signbit(c.zero) ? " -0.0" : " +0.0")
                                        << (wasValid ? ", buffer held a state" : ", fresh buffer"));
      std::mt19937_64 rng(11 + c.bad);
      const std::vector<double> good = nuvtest::RandomStableBiQuads(c.sections, rng);
      const std::vector<double> x = nuvtest::RandomSignal(300, rng);
      std::vector<double> taps = good;
      taps[6 * c.bad + c.which] = c.zero;
      if (c.otherToo) taps[6 * c.bad + (3 - c.which)] = 0.0;
      // A later section that is also bad must not matter.
      if (c.bad + 1 < c.sections) taps[6 * (c.bad + 1) + 3] = 0.0;
      std::vector<double> delay(2 * c.sections);
      for (size_t i = 0; i < delay.size(); ++i) delay[i] = 0.5 + static_cast<double>(i);

      GuardedState st(c.sections, 5);
      std::vector<double> y(x.size(), -3.0);
      if (wasValid) {
        ASSERT_EQ(st.Init(path(), good), nuvStsNoErr);
        ASSERT_EQ(nuv::kPathOps[path()].filter(x.data(), y.data(), static_cast<int>(x.size()), st.state), nuvStsNoErr);
      }
      const std::vector<unsigned char> before(st.buf.bytes(), st.buf.bytes() + st.buf.size());
      st.state = nullptr;
      EXPECT_EQ(st.Init(path(), taps, delay.data()), nuvStsDivByZeroErr);
      ASSERT_NE(st.state, nullptr) << "the state address is stored before the refusal";
      const NuvsIIRState_64f& r = *st.state;
      EXPECT_EQ(r.kind, nuv::NuvIIRKindRefused);
      EXPECT_EQ(r.delayLen, 2 * c.sections);
      EXPECT_EQ(r.numSections, c.sections);
      EXPECT_EQ(r.reserved, 0);
      EXPECT_EQ(r.work2, 0u);
      EXPECT_EQ(r.stepTable, r.numerTable + 208u * c.sections);
      EXPECT_EQ(r.work, r.numerTable + 256u * c.sections);
      ExpectValues(st.Delay(), delay, true, "delay");

      const std::vector<double> t = st.Read(r.taps, 5 * c.bad);
      for (int s = 0; s < c.bad; ++s) {
        const double* in = &taps[6 * s];
        const double rr = 1.0 / in[3];
        ExpectValues(std::vector<double>(t.begin() + 5 * s, t.begin() + 5 * s + 5),
                     {in[0] * rr, in[1] * rr, in[2] * rr, in[4] * rr, in[5] * rr}, true, "normalised taps");
      }
      // Untouched: the failing section's taps onwards, and all three tables.
      const auto* bytes = reinterpret_cast<const unsigned char*>(st.state);
      const std::size_t at = bytes - st.buf.bytes();
      for (std::uint32_t b = r.taps + 40u * c.bad; b < r.delayLine; ++b)
        ASSERT_EQ(bytes[b], before[at + b]) << "taps byte " << b;
      for (std::uint32_t b = r.numerTable; b < r.work; ++b) ASSERT_EQ(bytes[b], before[at + b]) << "table byte " << b;

      const std::vector<unsigned char> refused(st.buf.bytes(), st.buf.bytes() + st.buf.size());
      std::fill(y.begin(), y.end(), -3.0);
      EXPECT_EQ(nuv::kPathOps[path()].filter(x.data(), y.data(), static_cast<int>(x.size()), st.state),
                nuvStsContextMatchErr);
      EXPECT_EQ(y, std::vector<double>(x.size(), -3.0)) << "no output is written";
      EXPECT_TRUE(std::memcmp(st.buf.bytes(), refused.data(), refused.size()) == 0) << "the state stays as it was";

      GuardedState fresh(c.sections, 5);
      ASSERT_EQ(fresh.Init(path(), good), nuvStsNoErr);
      ASSERT_EQ(st.Init(path(), good), nuvStsNoErr);
      std::vector<double> want(x.size());
      ASSERT_EQ(nuv::kPathOps[path()].filter(x.data(), want.data(), static_cast<int>(x.size()), fresh.state),
                nuvStsNoErr);
      ASSERT_EQ(nuv::kPathOps[path()].filter(x.data(), y.data(), static_cast<int>(x.size()), st.state), nuvStsNoErr);
      for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(Bits(y[i]), Bits(want[i])) << "sample " << i;
      EXPECT_TRUE(st.buf.GuardsIntact());
    }
  }
}

TEST_P(BiQuadInit, NaNLeadingCoefficientsPass) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  GuardedState a0(2), b0(1);
  ASSERT_EQ(a0.Init(path(), {1, 0.5, 0.25, 1, -0.5, 0.25, 2, 3, 4, nan, 1, 2}), nuvStsNoErr);
  const std::vector<double> t = a0.Read(a0.state->taps, 10);
  for (int k = 5; k < 10; ++k) EXPECT_TRUE(std::isnan(t[k])) << k;
  const std::vector<double> step = a0.Read(a0.state->stepTable + 48, 6);
  for (double v : step) EXPECT_TRUE(std::isnan(v));
  EXPECT_TRUE(std::isnan(a0.Read(a0.state->recurTable + 160, 1)[0]));
  EXPECT_EQ(a0.Read(a0.state->taps, 1)[0], 1.0);

  ASSERT_EQ(b0.Init(path(), {nan, 1, 1, 2, 1, 0.5}), nuvStsNoErr);
  EXPECT_TRUE(std::isnan(b0.Read(b0.state->taps, 1)[0]));
  EXPECT_EQ(b0.Read(b0.state->taps + 8, 1)[0], 0.5);
}

INSTANTIATE_TEST_SUITE_P(AllPaths, BiQuadInit, ::testing::Range(0, nuv::kNumPaths), nuvtest::PathName);

TEST(BiQuadInitExport, CountWhoseSizeDoesNotFitIsRefusedBeforeAnyWrite) {
  // Far too small for the requested count: nothing may be written into it.
  nuvtest::GuardedBuffer buf(64);
  const std::vector<double> taps(6, 1.0);
  NuvsIIRState_64f* state = reinterpret_cast<NuvsIIRState_64f*>(&buf);
  for (int count : {nuv::kMaxBiQuadSections + 1, INT32_MAX}) {
    EXPECT_EQ(nuvsIIRInit_BiQuad_64f(&state, taps.data(), count, nullptr, buf.bytes()), nuvStsIIROrderErr);
    EXPECT_EQ(state, reinterpret_cast<NuvsIIRState_64f*>(&buf));
    for (std::size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf.bytes()[i], 0xCD);
  }
}

}  // namespace
