// SPDX-License-Identifier: BSD-3-Clause
// Many channels in the lanes of a vector, on every path: every channel's
// outputs and final delay line bit for bit those of the channel filtered
// alone through the same path's export in calls of one sample, for both
// filter forms, channel counts 1 to 9 and 64, any delay line, channels and
// delay lines at any stride and byte offset, nothing written outside the
// samples; a NaN in one channel reaches no other; the argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "api/path_table.h"
#include "frame/cpu.h"
#include "lanes/lanes.h"
#include "nuvs.h"
#include "state/record.h"
#include "state/size.h"
#include "support/dyadic.h"
#include "support/guarded.h"
#include "support/paths.h"
#include "support/reference.h"
#include "support/strided.h"

namespace {

using nuvtest::Layout;
using nuvtest::Strided;

std::uint64_t Bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// A filter's taps in the caller's form: a cascade (6 per section) or a
// direct form (b0..bN, a0..aN).
struct Taps {
  bool cascade;
  std::vector<double> v;
  int Count() const { return cascade ? static_cast<int>(v.size() / 6) : static_cast<int>(v.size() / 2) - 1; }
  int DelayLength() const { return cascade ? 2 * Count() : Count(); }
};

// A state of the filter initialised on `path` (with an optional delay line).
struct State {
  std::vector<unsigned char> buf;
  NuvsIIRState_64f* s = nullptr;
  State(int path, const Taps& t, const double* delay = nullptr) {
    int size = 0;
    EXPECT_EQ(nuv::IIRStateSize(t.Count(), t.cascade ? nuv::NuvIIRKindBiQuad : nuv::NuvIIRKindArbitrary, &size),
              nuvStsNoErr);
    buf.resize(size);
    const auto& ops = nuv::kPathOps[path];
    EXPECT_EQ((t.cascade ? ops.initBiQuad : ops.init)(&s, t.v.data(), t.Count(), delay, buf.data()), nuvStsNoErr);
  }
  const double* Delay() const { return nuv::StateRegion(s, s->delayLine); }
};

// A direct form whose feedback coefficients sum to 0.9 in magnitude (stable
// at any order), with a0 not 1 so that the normalisation is exercised.
Taps RandomDirect(int order, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> b(order + 1), a(order + 1);
  double sum = 0;
  for (int k = 0; k <= order; ++k) {
    b[k] = u(rng);
    a[k] = u(rng);
    if (k) sum += std::fabs(a[k]);
  }
  const double a0 = 1.5 + 0.5 * u(rng);
  for (int k = 1; k <= order; ++k) a[k] *= 0.9 * a0 / sum;
  a[0] = a0;
  Taps t{false, b};
  t.v.insert(t.v.end(), a.begin(), a.end());
  return t;
}

Taps RandomFilter(bool cascade, int count, std::mt19937_64& rng) {
  return cascade ? Taps{true, nuvtest::RandomStableBiQuads(count, rng)} : RandomDirect(count, rng);
}

// Row-major rows with a gap, interleaved frames, frames with a gap, every
// third sample, channels backwards, samples backwards, rows 4 KiB apart
// (which the kernels take one vector at a time): at byte offsets that make
// every sample address odd or 8-byte aligned.
Layout SignalLayout(int kind, int channels, int length) {
  const std::ptrdiff_t C = channels, T = length > 0 ? length : 1;
  switch (kind % 7) {
    case 0: return {8 * T + 8, 8, 0};
    case 1: return {8, 8 * C, 3};
    case 2: return {8, 8 * C + 16, 1};
    case 3: return {24 * T, 24, 5};
    case 4: return {-8 * T, 8, 7};
    case 5: return {8, -8 * C, 0};
    default: return {(8 * T + 4095) / 4096 * 4096, 8, 2};
  }
}
Layout DelayLayoutOf(int kind, int channels, int values) {
  const std::ptrdiff_t C = channels, D = values;
  return kind % 2 ? Layout{8, 8 * C, 1} : Layout{8 * D + 8, 8, 4};
}

// One case: a filter, C channels of T samples and their delay lines, each
// channel's signal and delay line drawn by `draw`.
struct Case {
  Taps taps;
  int channels, length;
  int signalKind, delayKind;
  bool inPlace;
  int dstKind = -1;  // the destination's layout when not in place; -1: the kind after signalKind
};

class ChannelLanes : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { NUV_REQUIRE_PATH(GetParam()); }
  // The tests force the path that FilterChannels takes; later tests get the
  // processor's own choice again.
  void TearDown() override { nuv::ResetCpuSelectionForTest(); }
  int path() const { return GetParam(); }

  // Runs the case through the lanes and each channel alone in calls of one
  // sample on this path, and compares every output and delay value bit for
  // bit; `x` and `d` give each channel's signal and initial delay line.
  template <class Draw>
  void Check(const Case& k, Draw&& draw) {
    const int C = k.channels, T = k.length, D = k.taps.DelayLength();
    const Layout sl = SignalLayout(k.signalKind, C, T);
    const Layout dstl = k.inPlace ? sl : SignalLayout(k.dstKind >= 0 ? k.dstKind : k.signalKind + 1, C, T);
    const Layout dl = DelayLayoutOf(k.delayKind, C, D);
    Strided src(sl, C, T), dst(dstl, C, T), dly(dl, C, D);
    std::vector<std::vector<double>> x(C), d(C);
    for (int c = 0; c < C; ++c) {
      draw(x[c], T, d[c], D);
      for (int t = 0; t < T; ++t) src.Set(c, t, x[c][t]);
      for (int j = 0; j < D; ++j) dly.Set(c, j, d[c][j]);
    }
    Strided& out = k.inPlace ? src : dst;
    const State filter(path(), k.taps);
    const nuv::ChannelsCall call{
        filter.s, C, T, {src.Origin(), sl.cs, sl.ss}, {out.Origin(), dstl.cs, dstl.ss}, {dly.Origin(), dl.cs, dl.ss}};
    nuv::StoreCpuPathForTest(path());
    ASSERT_EQ(nuv::FilterChannels(call), nuvStsNoErr);
    ASSERT_TRUE(out.OnlyElementsWritten()) << "a byte outside the outputs was written";
    ASSERT_TRUE(dly.OnlyElementsWritten()) << "a byte outside the delay lines was written";
    if (!k.inPlace) {
      ASSERT_TRUE(src.OnlyElementsWritten());
    }
    for (int c = 0; c < C; ++c) {
      State alone(path(), k.taps, d[c].data());
      for (int t = 0; t < T; ++t) {
        double y;
        ASSERT_EQ(nuv::kPathOps[path()].filter(&x[c][t], &y, 1, alone.s), nuvStsNoErr);
        ASSERT_EQ(Bits(out.Get(c, t)), Bits(y))
            << "channel " << c << " of " << C << ", sample " << t << ": " << out.Get(c, t) << " vs " << y;
      }
      for (int j = 0; j < D; ++j)
        ASSERT_EQ(Bits(dly.Get(c, j)), Bits(alone.Delay()[j])) << "channel " << c << " of " << C << ", delay " << j;
    }
  }

  void CheckRandom(const Case& k, std::mt19937_64& rng) {
    Check(k, [&](std::vector<double>& x, int T, std::vector<double>& d, int D) {
      x = nuvtest::RandomSignal(T, rng);
      d = nuvtest::RandomSignal(D, rng);
    });
  }
};

const int kChannelCounts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 64};
const int kLengths[] = {0, 1, 3, 130, 257, 1100, 2600};

// Every channel count against a table of cascades, lengths and layouts:
// blocks are 256 to 2048 steps, groups move 2 or 4 steps at a time and 64
// channels go in pieces of 512 steps, so the lengths cross all three; 9 and
// 20 sections run in two and three chunks.
TEST_P(ChannelLanes, CascadeBitForBit) {
  std::mt19937_64 rng(2201 + path());
  int i = 0;
  for (int sections : {1, 2, 3, 4, 5, 9, 20}) {
    for (int channels : kChannelCounts) {
      const int length = kLengths[i % 7] / (channels == 64 ? 2 : 1);
      const Case k{RandomFilter(true, sections, rng), channels, length, i + i / 7, i / 3, i % 5 == 0};
      SCOPED_TRACE(::testing::Message() << sections << " sections, " << channels << " channels, " << length
                                        << " samples, layout " << (i + i / 7) % 7 << (k.inPlace ? ", in place" : ""));
      CheckRandom(k, rng);
      ++i;
    }
  }
}

// Orders 1 to 9 (registers, one and two vectors), 12 and 40 (the delay
// line on the stack), and 1100 (the delay lines where the caller has them).
TEST_P(ChannelLanes, DirectFormBitForBit) {
  std::mt19937_64 rng(2202 + path());
  int i = 0;
  for (int order : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 40, 1100}) {
    for (int channels : kChannelCounts) {
      if (order > 40 && channels > 5) continue;
      const int length = order > 40 ? 40 : kLengths[i % 7] / (channels == 64 ? 2 : 1);
      const Case k{RandomFilter(false, order, rng), channels, length, i + i / 7, i / 3, i % 5 == 0};
      SCOPED_TRACE(::testing::Message() << "order " << order << ", " << channels << " channels, " << length
                                        << " samples, layout " << (i + i / 7) % 7 << (k.inPlace ? ", in place" : ""));
      CheckRandom(k, rng);
      ++i;
    }
  }
}

// Rows a multiple of 4 KiB apart (every power-of-two row length) go in
// wide groups whose vectors stand 32 samples apart in time, from 1024
// samples on: each vector's first and last samples run alone. Lengths on
// either side of that threshold and past it, groups of two, three and four
// vectors with a group short of channels after them, the destination rows
// 4 KiB apart too, elsewhere, or the source itself.
TEST_P(ChannelLanes, RowsFourKiBApartBitForBit) {
  std::mt19937_64 rng(2208 + path());
  struct Form {
    bool cascade;
    int count;
  };
  int i = 0;
  for (const Form f : {Form{true, 1}, Form{true, 2}, Form{false, 2}, Form{false, 4}}) {
    for (int channels : {8, 12, 17, 28}) {
      for (int length : {1023, 1024, 1101}) {
        const int dstKind = i % 3 == 0 ? 6 : 0;
        const Case k{RandomFilter(f.cascade, f.count, rng), channels, length, 6, i, i % 3 == 2, dstKind};
        SCOPED_TRACE(::testing::Message() << (f.cascade ? "sections " : "order ") << f.count << ", " << channels
                                          << " channels, " << length << " samples"
                                          << (k.inPlace      ? ", in place"
                                              : dstKind == 6 ? ", into rows 4 KiB apart"
                                                             : ""));
        CheckRandom(k, rng);
        ++i;
      }
    }
  }
}

// Interleaved frames and the block buffer group the direct form's vectors
// by their own rule (up to four at orders 3 and 4, with the coefficients
// held in registers at order 4 on the AVX path; two or one above): channel
// counts that make groups of four, three, two and one vector and a group
// short of channels, frames in place, with a gap, backwards in time and
// into the buffer's layout, lengths across blocks.
TEST_P(ChannelLanes, FramesDirectFormBitForBit) {
  std::mt19937_64 rng(2209 + path());
  const int kFramesKinds[] = {1, 2, 5};
  const int kLengthsHere[] = {1, 3, 300, 1100};
  int i = 0;
  for (int order = 1; order <= 8; ++order) {
    for (int channels : {5, 8, 14, 16, 20, 28}) {
      const int srcKind = kFramesKinds[i % 3], dstKind = i % 4 == 3 ? 3 : kFramesKinds[(i + 1) % 3];
      const Case k{RandomFilter(false, order, rng), channels, kLengthsHere[i % 4], srcKind, i, i % 5 == 0, dstKind};
      SCOPED_TRACE(::testing::Message() << "order " << order << ", " << channels << " channels, " << kLengthsHere[i % 4]
                                        << " samples, layouts " << srcKind << " to "
                                        << (k.inPlace ? srcKind : dstKind));
      CheckRandom(k, rng);
      ++i;
    }
  }
}

// Filters, signals and delay lines of dyadic values: every operation exact,
// so the lanes and the per-sample route could differ only in the sign of an
// exact zero, which the fused path's multiply-subtracts decide.
TEST_P(ChannelLanes, ZeroSignsOfExactValues) {
  std::mt19937_64 rng(2203 + path());
  for (int rep = 0; rep < 6; ++rep) {
    for (bool cascade : {true, false}) {
      for (int count : {1, 2, 3, 4, 5, 7, 10}) {
        const Taps t =
            cascade ? Taps{true, nuvtest::DyadicBiQuads(count, rng)} : Taps{false, nuvtest::DyadicDirect(count, rng)};
        const Case k{t, 7, 6, rep, rep, false};
        SCOPED_TRACE(::testing::Message() << (cascade ? "sections " : "order ") << count);
        Check(k, [&](std::vector<double>& x, int T, std::vector<double>& d, int D) {
          x = nuvtest::DyadicSignal(T, rng);
          d = nuvtest::DyadicSignal(D, rng);
        });
      }
    }
  }
}

// A NaN in one channel's signal leaves every other channel's outputs and
// delay line as they are without it, whichever lane and vector it is in.
TEST_P(ChannelLanes, NaNStaysInItsChannel) {
  std::mt19937_64 rng(2204 + path());
  const int C = 9, T = 300;
  for (bool cascade : {true, false}) {
    for (int count : {1, 3}) {
      const Taps t = RandomFilter(cascade, count, rng);
      const State filter(path(), t);
      const int D = t.DelayLength();
      const std::vector<double> x = nuvtest::RandomSignal(C * T, rng), d0 = nuvtest::RandomSignal(C * D, rng);
      nuv::StoreCpuPathForTest(path());
      const auto run = [&](int poisoned, std::vector<double>& y, std::vector<double>& d) {
        std::vector<double> in = x;
        if (poisoned >= 0) in[poisoned * T + 17] = std::numeric_limits<double>::quiet_NaN();
        y.assign(C * T, 0.0);
        d = d0;
        const nuv::ChannelsCall call{filter.s, C, T, {in.data(), 8 * T, 8}, {y.data(), 8 * T, 8}, {d.data(), 8 * D, 8}};
        ASSERT_EQ(nuv::FilterChannels(call), nuvStsNoErr);
      };
      std::vector<double> yClean, dClean;
      run(-1, yClean, dClean);
      for (int poisoned : {0, 3, 4, 8}) {
        std::vector<double> y, d;
        run(poisoned, y, d);
        for (int c = 0; c < C; ++c) {
          if (c == poisoned) {
            EXPECT_TRUE(std::isnan(y[c * T + 17])) << "channel " << c;
            continue;
          }
          for (int i = 0; i < T; ++i) ASSERT_EQ(Bits(y[c * T + i]), Bits(yClean[c * T + i])) << "channel " << c;
          for (int j = 0; j < D; ++j) ASSERT_EQ(Bits(d[c * D + j]), Bits(dClean[c * D + j])) << "channel " << c;
        }
      }
    }
  }
}

// A signal in pieces of any length gives the bits of one call: the delay
// lines carry everything from one piece to the next (and 70 channels of
// 1500 samples also go through the kernels in pieces of their own).
TEST_P(ChannelLanes, PiecesGiveTheBitsOfOneCall) {
  std::mt19937_64 rng(2207 + path());
  const int C = 70, T = 1500;
  for (bool cascade : {true, false}) {
    for (int count : {1, 3, 10}) {
      const Taps t = RandomFilter(cascade, count, rng);
      const State filter(path(), t);
      const int D = t.DelayLength();
      const std::vector<double> x = nuvtest::RandomSignal(C * T, rng), d0 = nuvtest::RandomSignal(C * D, rng);
      nuv::StoreCpuPathForTest(path());
      std::vector<double> whole(C * T), dWhole = d0;
      ASSERT_EQ(nuv::FilterChannels(
                    {filter.s, C, T, {x.data(), 8, 8 * C}, {whole.data(), 8, 8 * C}, {dWhole.data(), 8 * D, 8}}),
                nuvStsNoErr);
      std::vector<double> pieces(C * T), d = d0;
      int t0 = 0;
      for (int n : {1, 5, 3, 300, 2, 1189}) {
        ASSERT_EQ(nuv::FilterChannels({filter.s,
                                       C,
                                       n,
                                       {x.data() + C * t0, 8, 8 * C},
                                       {pieces.data() + C * t0, 8, 8 * C},
                                       {d.data(), 8 * D, 8}}),
                  nuvStsNoErr);
        t0 += n;
      }
      ASSERT_EQ(t0, T);
      for (int i = 0; i < C * T; ++i) ASSERT_EQ(Bits(pieces[i]), Bits(whole[i])) << "sample " << i;
      for (int j = 0; j < C * D; ++j) ASSERT_EQ(Bits(d[j]), Bits(dWhole[j])) << "delay " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ChannelLanes, ::testing::Range(0, nuv::kNumPaths), nuvtest::PathName);

// The checks in their order; a failed check writes nothing.
TEST(ChannelLanesChecks, StatusesAndNothingWritten) {
  std::mt19937_64 rng(2205);
  const Taps t = RandomFilter(true, 2, rng);
  const State filter(nuvtest::BestRunnablePath(), t);
  std::vector<unsigned char> refused(filter.buf);
  NuvsIIRState_64f* other = reinterpret_cast<NuvsIIRState_64f*>(
      refused.data() + (reinterpret_cast<unsigned char*>(filter.s) - filter.buf.data()));
  other->kind = 0;
  std::vector<double> x(12, 1.0), y(12, 7.0), d(8, 3.0);
  const nuv::ChannelLayout src{x.data(), 48, 8}, dst{y.data(), 48, 8};
  const nuv::DelayLayout dl{d.data(), 32, 8};
  struct Row {
    nuv::ChannelsCall call;
    NuvStatus want;
  };
  const Row rows[] = {
      {{nullptr, 2, 6, src, dst, dl}, nuvStsNullPtrErr},
      {{filter.s, -1, 6, src, dst, dl}, nuvStsSizeErr},
      {{filter.s, 2, -1, src, dst, dl}, nuvStsSizeErr},
      {{other, 2, 6, src, dst, dl}, nuvStsContextMatchErr},
      {{other, 0, 0, src, dst, dl}, nuvStsContextMatchErr},
      {{filter.s, 2, 6, {nullptr, 48, 8}, dst, dl}, nuvStsNullPtrErr},
      {{filter.s, 2, 6, src, {nullptr, 48, 8}, dl}, nuvStsNullPtrErr},
      {{filter.s, 2, 6, src, dst, {nullptr, 32, 8}}, nuvStsNullPtrErr},
      {{filter.s, 0, 6, {nullptr, 0, 0}, {nullptr, 0, 0}, {nullptr, 0, 0}}, nuvStsNoErr},
      {{filter.s, 2, 0, {nullptr, 0, 0}, {nullptr, 0, 0}, dl}, nuvStsNoErr},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(nuv::FilterChannels(r.call), r.want);
    for (double v : y) ASSERT_EQ(v, 7.0);
    for (double v : d) ASSERT_EQ(v, 3.0);
  }
  EXPECT_EQ(nuv::ChannelDelayLength(filter.s), 4);
  EXPECT_EQ(nuv::ChannelDelayLength(other), 0);
  EXPECT_EQ(nuv::ChannelDelayLength(nullptr), 0);
}

// The filter state that a call reads is neither written nor advanced.
TEST(ChannelLanesChecks, FilterStateUntouched) {
  std::mt19937_64 rng(2206);
  for (bool cascade : {true, false}) {
    const Taps t = RandomFilter(cascade, 3, rng);
    const State filter(nuvtest::BestRunnablePath(), t);
    const std::vector<unsigned char> before = filter.buf;
    const std::vector<double> x = nuvtest::RandomSignal(5 * 100, rng);
    std::vector<double> y(x.size()), d(5 * t.DelayLength(), 0.0);
    const nuv::ChannelsCall call{
        filter.s, 5, 100, {x.data(), 800, 8}, {y.data(), 800, 8}, {d.data(), 8 * t.DelayLength(), 8}};
    ASSERT_EQ(nuv::FilterChannels(call), nuvStsNoErr);
    EXPECT_TRUE(before == filter.buf);
  }
}

}  // namespace
