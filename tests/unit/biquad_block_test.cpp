// SPDX-License-Identifier: BSD-3-Clause
// The biquad block method: both passes bit for bit in their groupings, on
// every path; the driver's steps around them; the driver's choice between
// the block method and the per-sample kernel at its boundaries.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "kernels/biquad_kernels.h"
#include "reference/block_kernels.h"
#include "support/paths.h"
#include "unit/biquad_support.h"

namespace {

using biquadtest::Bits;
using biquadtest::GuardedState;
using biquadtest::LoadAt;
using biquadtest::StoreAt;

struct Kernels {
  void (*step)(double, double*, NuvsIIRState_64f*);
  void (*numer)(const double*, double*, int, const double*);
  void (*recur)(const double*, double*, int, const double*);
  void (*section)(const double*, double*, int, NuvsIIRState_64f*, int);
};
#define NUV_BIQUAD_KERNELS(ns, ...) \
  {nuv::ns::BiQuadStep, nuv::ns::BiQuadNumeratorPass, nuv::ns::BiQuadRecursivePass, nuv::ns::BiQuadBlockSection},
const Kernels kKernels[nuv::kNumPaths] = {NUV_FOR_EACH_PATH(NUV_BIQUAD_KERNELS, )};
#undef NUV_BIQUAD_KERNELS

class BiQuadBlock : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { NUV_REQUIRE_PATH(GetParam()); }
  int path() const { return GetParam(); }
  const Kernels& k() const { return kKernels[GetParam()]; }
};

// The feed-forward pass as specified: groups of eight (only for an input on
// a 16-byte boundary) are summed (b2*x0) + ((b1*x1) + (b0*x2)), all other
// outputs ((b2*x0) + (b1*x1)) + (b0*x2).
std::vector<double> ExpectedNumerator(const std::vector<double>& x, int count, const double* nt, bool aligned) {
  const double b0 = nt[0], b1 = nt[2], b2 = nt[4];
  const int eights = aligned ? count / 8 * 8 : 0;
  std::vector<double> s(count);
  for (int k = 0; k < count; ++k)
    s[k] = k < eights ? (b2 * x[k]) + ((b1 * x[k + 1]) + (b0 * x[k + 2]))
                      : ((b2 * x[k]) + (b1 * x[k + 1])) + (b0 * x[k + 2]);
  return s;
}

// The recursive pass as specified: steps of four from the look-ahead
// matrix R, then single outputs.
std::vector<double> ExpectedRecursive(const std::vector<double>& s, double y0, double y1, const double* R) {
  const int count = static_cast<int>(s.size());
  std::vector<double> y(count + 2);
  y[0] = y0;
  y[1] = y1;
  int k = 0;
  for (; count - k >= 4; k += 4) {
    const double p = y[k], q = y[k + 1], s0 = s[k], s1 = s[k + 1], s2 = s[k + 2], s3 = s[k + 3];
    y[k + 2] = ((R[0] * q) + (R[4] * p)) + (R[8] * s0);
    y[k + 3] = ((R[1] * q) + (R[5] * p)) + (s1 + (R[9] * s0));
    y[k + 4] = ((R[6] * p) + (R[2] * q)) + (((R[0] * s1) + (R[10] * s0)) + (R[8] * s2));
    y[k + 5] = ((R[7] * p) + (R[3] * q)) + (((R[1] * s1) + (R[11] * s0)) + ((R[9] * s2) + s3));
  }
  for (; k < count; ++k) y[k + 2] = (s[k] + (R[4] * y[k])) + (R[0] * y[k + 1]);
  return y;
}

TEST_P(BiQuadBlock, NumeratorPassGroupingsBitForBit) {
  std::mt19937_64 rng(21);
  GuardedState st(1);
  ASSERT_EQ(st.Init(path(), nuvtest::RandomStableBiQuads(1, rng)), nuvStsNoErr);
  const double* nt = st.Region(st.state->numerTable);
  for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 22, 1022}) {
    const std::vector<double> x = nuvtest::RandomSignal(count + 2, rng);
    for (std::size_t offset : {0u, 8u, 1u, 4u}) {
      SCOPED_TRACE(::testing::Message() << "count " << count << ", input offset " << offset);
      nuvtest::GuardedBuffer in(8 * x.size(), offset), work(8 * count, 0);
      for (size_t i = 0; i < x.size(); ++i) StoreAt(in.bytes() + 8 * i, x[i]);
      k().numer(in.doubles(), work.doubles(), count, nt);
      const std::vector<double> want = ExpectedNumerator(x, count, nt, offset == 0);
      for (int i = 0; i < count; ++i) ASSERT_EQ(Bits(work.doubles()[i]), Bits(want[i])) << i;
      EXPECT_TRUE(work.GuardsIntact());
      EXPECT_TRUE(in.GuardsIntact());
    }
  }
}

TEST_P(BiQuadBlock, RecursivePassStepsBitForBit) {
  std::mt19937_64 rng(22);
  for (bool fusedTable : {false, true}) {
    // The matrix of this path (fused on one path) drives the pass; the pass
    // itself is the same on every path.
    GuardedState st(1);
    ASSERT_EQ(st.Init(fusedTable ? nuv::PathAvx2 : nuv::PathSse2, nuvtest::RandomStableBiQuads(1, rng)), nuvStsNoErr);
    if (fusedTable && !nuvtest::PathCanRun(nuv::PathAvx2)) continue;
    const double* R = st.Region(st.state->recurTable);
    for (int count : {3, 4, 5, 6, 7, 8, 11, 1022}) {
      const std::vector<double> s = nuvtest::RandomSignal(count, rng);
      const std::vector<double> y01 = nuvtest::RandomSignal(2, rng);
      const std::vector<double> want = ExpectedRecursive(s, y01[0], y01[1], R);
      for (std::size_t offset : {0u, 8u, 3u}) {
        SCOPED_TRACE(::testing::Message() << "count " << count << ", output offset " << offset);
        nuvtest::GuardedBuffer work(8 * count, 0), out(8 * (count + 2), offset);
        for (int i = 0; i < count; ++i) work.doubles()[i] = s[i];
        StoreAt(out.bytes(), y01[0]);
        StoreAt(out.bytes() + 8, y01[1]);
        k().recur(work.doubles(), out.doubles(), count, R);
        for (int i = 0; i < count + 2; ++i) ASSERT_EQ(Bits(LoadAt(out.bytes() + 8 * i)), Bits(want[i])) << i;
        EXPECT_TRUE(out.GuardsIntact());
      }
    }
  }
}

// One section's block: the feed-forward pass, the first two outputs and the
// rebuild of the delay line around the recursive pass, with the fused forms
// on the fused path. Block lengths 5 (three single outputs, a pair and a
// single in the feed-forward pass), 6 (one step of four) and 1024 (255 steps
// and two single outputs), in place and not.
TEST_P(BiQuadBlock, BlockSectionDriverStepsBitForBit) {
  const bool fused = path() == nuv::PathAvx2;
  for (int n : {5, 6, 7, 13, 1024}) {
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "n " << n << (inPlace ? ", in place" : ""));
      std::mt19937_64 rng(n);
      const std::vector<double> taps = nuvtest::RandomStableBiQuads(2, rng);
      const std::vector<double> delay = nuvtest::RandomSignal(4, rng);
      const std::vector<double> x = nuvtest::RandomSignal(n, rng);
      GuardedState st(2);
      ASSERT_EQ(st.Init(path(), taps, delay.data()), nuvStsNoErr);
      const int j = 1;  // the second section: its own slices must be used
      const double* t = st.Region(st.state->taps) + 5 * j;
      const double* nt = st.Region(st.state->numerTable) + 6 * j;
      const double* R = st.Region(st.state->recurTable) + 20 * j;
      const double d0 = delay[2 * j], d1 = delay[2 * j + 1];
      double y0, y1, e0, e1;
      if (fused) {
        y0 = std::fma(x[0], t[0], d0);
        y1 = std::fma(x[0], t[1], std::fma(t[0], x[1], std::fma(-t[3], y0, d1)));
      } else {
        y0 = (x[0] * t[0]) + d0;
        y1 = ((d1 - (t[3] * y0)) + (x[1] * t[0])) + (t[1] * x[0]);
      }
      const std::vector<double> y = ExpectedRecursive(ExpectedNumerator(x, n - 2, nt, true), y0, y1, R);
      const double xa = x[n - 2], xb = x[n - 1], ya = y[n - 2], yb = y[n - 1];
      if (fused) {
        e0 = std::fma(R[0], yb, std::fma(R[4], ya, std::fma(xa, nt[4], nt[2] * xb)));
        e1 = std::fma(R[4], yb, nt[4] * xb);
      } else {
        e0 = ((R[4] * ya) + (R[0] * yb)) + ((nt[4] * xa) + (nt[2] * xb));
        e1 = (R[4] * yb) + (nt[4] * xb);
      }
      // On the heap: GCC misjudges the inlined constructor's sizes otherwise.
      auto inBuf = std::make_unique<nuvtest::GuardedBuffer>(sizeof(double) * x.size());
      auto outBuf = std::make_unique<nuvtest::GuardedBuffer>(sizeof(double) * x.size());
      nuvtest::GuardedBuffer& in = *inBuf;
      for (int i = 0; i < n; ++i) in.doubles()[i] = x[i];
      double* out = inPlace ? in.doubles() : outBuf->doubles();
      k().section(in.doubles(), out, n, st.state, j);
      for (int i = 0; i < n; ++i) ASSERT_EQ(Bits(out[i]), Bits(y[i])) << i;
      const std::vector<double> d = st.Delay();
      EXPECT_EQ(Bits(d[2]), Bits(e0));
      EXPECT_EQ(Bits(d[3]), Bits(e1));
      EXPECT_EQ(Bits(d[0]), Bits(delay[0])) << "the other section's delay is untouched";
      EXPECT_EQ(Bits(d[1]), Bits(delay[1]));
      EXPECT_TRUE(st.buf.GuardsIntact() && in.GuardsIntact() && outBuf->GuardsIntact());
    }
  }
}

// The driver's choice: a block of 4S samples goes through the per-sample
// kernel, one of 4S + 1 takes the block method section after section, and
// 1025 samples are a block of 1024 and a block of one (per-sample kernel).
TEST_P(BiQuadBlock, DriverChoosesTheMethodAtItsBoundaries) {
  for (int sections : {1, 2, 5, 255}) {
    std::mt19937_64 rng(300 + sections);
    const std::vector<double> taps = nuvtest::RandomStableBiQuads(sections, rng);
    const std::vector<double> delay = nuvtest::RandomSignal(2 * sections, rng);
    for (int len : {4 * sections, 4 * sections + 1, 1024, 1025}) {
      if (len > 1025) continue;
      SCOPED_TRACE(::testing::Message() << sections << " sections, length " << len);
      const std::vector<double> x = nuvtest::RandomSignal(len, rng);
      GuardedState byDriver(sections), byHand(sections);
      ASSERT_EQ(byDriver.Init(path(), taps, delay.data()), nuvStsNoErr);
      ASSERT_EQ(byHand.Init(path(), taps, delay.data()), nuvStsNoErr);
      std::vector<double> y(len), want(len);
      ASSERT_EQ(nuv::kPathOps[path()].filter(x.data(), y.data(), len, byDriver.state), nuvStsNoErr);
      for (int at = 0; at < len; at += 1024) {
        const int n = len - at < 1024 ? len - at : 1024;
        if (n > 4 * sections) {
          k().section(x.data() + at, want.data() + at, n, byHand.state, 0);
          for (int j = 1; j < sections; ++j) k().section(want.data() + at, want.data() + at, n, byHand.state, j);
        } else {
          for (int i = at; i < at + n; ++i) k().step(x[i], &want[i], byHand.state);
        }
      }
      for (int i = 0; i < len; ++i) ASSERT_EQ(Bits(y[i]), Bits(want[i])) << i;
      const std::vector<double> d1 = byDriver.Delay(), d2 = byHand.Delay();
      for (size_t i = 0; i < d1.size(); ++i) ASSERT_EQ(Bits(d1[i]), Bits(d2[i])) << "delay " << i;
    }
  }
}

// The block method and the per-sample kernel compute the same filter: both
// stay within the reference bound, and so within twice it of each other.
TEST_P(BiQuadBlock, BlockMethodAgreesWithPerSampleKernel) {
  for (int sections : {1, 3, 12, 200}) {
    SCOPED_TRACE(::testing::Message() << sections << " sections");
    std::mt19937_64 rng(400 + sections);
    const std::vector<double> taps = biquadtest::TestCascade(sections, rng);
    const int len = 1024;
    const std::vector<double> x = nuvtest::RandomSignal(len, rng);
    std::vector<long double> refDelay(2 * sections, 0.0L);
    const std::vector<long double> ref = nuvtest::ReferenceBiQuads(taps, x, refDelay);
    const biquadtest::ErrorBound bound = biquadtest::CascadeErrorBound(taps, x);
    ASSERT_GT(biquadtest::Rms(ref), 1e4 * bound.rms);

    GuardedState block(sections), step(sections);
    ASSERT_EQ(block.Init(path(), taps), nuvStsNoErr);
    ASSERT_EQ(step.Init(path(), taps), nuvStsNoErr);
    std::vector<double> yb(len), ys(len);
    ASSERT_EQ(nuv::kPathOps[path()].filter(x.data(), yb.data(), len, block.state), nuvStsNoErr);
    for (int i = 0; i < len; ++i) k().step(x[i], &ys[i], step.state);
    EXPECT_LE(biquadtest::RmsError(yb, ref), bound.rms);
    EXPECT_LE(biquadtest::RmsError(ys, ref), bound.rms);
    long double diff = 0;
    for (int i = 0; i < len; ++i) diff += (yb[i] - ys[i]) * static_cast<long double>(yb[i] - ys[i]);
    EXPECT_LE(std::sqrt(static_cast<double>(diff / len)), 2 * bound.rms);
    const std::vector<double> db = block.Delay(), ds = step.Delay();
    for (size_t i = 0; i < db.size(); ++i)
      EXPECT_LE(std::fabs(db[i] - ds[i]), 16 * bound.rms * (1 + bound.tapsSum)) << "delay " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, BiQuadBlock, ::testing::Range(0, nuv::kNumPaths), nuvtest::PathName);

}  // namespace
