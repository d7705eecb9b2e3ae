// SPDX-License-Identifier: BSD-3-Clause
// Fuzz target of many channels in the lanes (nuv::FilterChannels), on every
// code path this processor runs (each forced as the chosen path).
//
// From the fuzz bytes: one filter, a cascade of 1 to 20 sections or a direct
// form of order 1 to 40 (now and then a large order, around the lanes'
// stack delay array and beyond it), with stable taps, raw ones (signed
// zeros, huge, tiny, subnormal, infinite, NaN) or dyadic ones, and now and
// then a refused leading coefficient; the path that initialised the filter's
// state; 1 to 70 channels of 0 to a few thousand samples; where the source,
// the destination (or the source again, in place) and the delay lines lie:
// rows, frames, rows a multiple of 4 KiB apart, any byte strides of either
// sign and any byte offset, each in one guarded buffer (a source may also
// repeat a channel or a sample with a stride of zero); delay lines given or
// zero; the signal in one call or in pieces; one call with bad arguments.
//
// What must hold on every path:
// - every channel's outputs and final delay line are those of the channel
//   alone through nuvsIIR_64f in calls of one sample on the same path, bit
//   for bit (any NaN equals any NaN: payloads carry no meaning);
// - no byte of the buffers is written but the outputs and the delay values,
//   the source (when it is not the destination) and the filter's state stay
//   as they were;
// - a refused state, a null pointer, a negative count or a state of a
//   foreign kind is refused with the documented status, in the documented
//   order of the checks, with nothing written; no channel or no sample is
//   success with nothing written.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "api/path_table.h"
#include "frame/cpu.h"
#include "fuzz_support.h"
#include "lanes/lanes.h"
#include "nuvs.h"
#include "state/record.h"
#include "state/size.h"
#include "support/guarded.h"
#include "support/reference.h"
#include "support/strided.h"

namespace {

using nuvfuzz::SameValue;
using nuvtest::GuardedBuffer;
using nuvtest::Layout;
using nuvtest::Strided;

constexpr int kMaxSections = 20, kMaxOrder = 40, kMaxChannels = 70;
// Bounds on the work of one input, so that the fuzzer keeps its pace: the
// references take C x T calls of one sample on every path. Inputs of many
// channels and a middle length get more, so that frames go through the
// kernels in more than one piece of time (32,768 channel-samples, at least
// 512 steps).
constexpr long kMaxChannelSamples = 20000, kMaxTapSamples = 400000;
constexpr long kMaxLongChannelSamples = 48000, kMaxLongTapSamples = 1000000;

struct Scenario {
  bool biquad = false;
  int count = 1;               // sections, or the order
  std::vector<double> taps;    // as the caller gives them
  std::vector<double> usable;  // the taps before a refused leading coefficient
  int filterPath = 0;          // the path whose initialisation made the filter's state
  int channels = 1, length = 0;
  Layout src{}, dst{}, dly{};
  bool inPlace = false;
  bool hasDelay = false;
  std::vector<int> pieces;  // lengths of the calls, summing to length
  // The values: a generator's seed, their kind and size, special values at a few places.
  std::uint64_t seed = 0;
  int valueKind = 0;
  double amplitude = 1.0;
  struct Special {
    int c, t;
    double v;
  };
  std::vector<Special> specials;
  // The call with bad arguments.
  int badFilter = 0;  // 0 null, 1 a foreign kind, 2 a refused state (if any), else usable
  std::uint32_t foreignKind = 0;
  int badChannels = 1, badLength = 1;  // the call's own unless 0 or negative
  bool nullSrc = false, nullDst = false, nullDly = false;
  int stateOffset = 0, refusedOffset = 0;
  int delayLength() const { return biquad ? 2 * count : count; }
};

bool Refused(const Scenario& sc, const std::vector<double>& taps) {
  if (!sc.biquad) return taps[sc.count + 1] == 0.0;
  for (int s = 0; s < sc.count; ++s)
    if (taps[6 * s + 3] == 0.0 || taps[6 * s] == 0.0) return true;
  return false;
}

// The form and its size.
void DecodeForm(FuzzedDataProvider& in, Scenario& sc) {
  sc.biquad = in.ConsumeBool();
  if (sc.biquad) {
    sc.count = in.ConsumeIntegralInRange(1, kMaxSections);
  } else if (in.ConsumeIntegralInRange(0, 15) == 15) {
    static const int kLarge[][2] = {{505, 520}, {1000, 1100}};
    const int* r = kLarge[in.ConsumeIntegralInRange(0, 1)];
    sc.count = in.ConsumeIntegralInRange(r[0], r[1]);
  } else {
    sc.count = in.ConsumeBool() ? in.ConsumeIntegralInRange(1, 9) : in.ConsumeIntegralInRange(1, kMaxOrder);
  }
  sc.filterPath = in.ConsumeIntegralInRange(0, nuvfuzz::BestRunnablePath());
}

// The taps, last of the scenario: stable ones come from a generator seeded
// by the fuzz bytes, so that a long cascade leaves bytes for the rest.
void DecodeTaps(FuzzedDataProvider& in, Scenario& sc) {
  std::mt19937_64 rng(in.ConsumeIntegral<std::uint64_t>());
  // 0-2 stable, 3 stable with a few raw taps, 4 raw, 5 dyadic
  const int mode = in.ConsumeIntegralInRange(0, 5);
  if (sc.count > kMaxOrder) {  // small taps that keep a large order near stability
    std::uniform_real_distribution<double> u(-0.5 / sc.count, 0.5 / sc.count);
    sc.taps.assign(2 * (sc.count + 1), 0.0);
    for (double& t : sc.taps) t = u(rng);
    sc.taps[sc.count + 1] = 1.0;
  } else if (mode <= 3) {
    const bool nearUnit = in.ConsumeBool();
    sc.taps = sc.biquad ? nuvtest::RandomStableBiQuads(sc.count, rng, nearUnit ? 0.999 : 0.95)
                        : nuvtest::RandomStableDirect(sc.count, rng, nearUnit ? 0.99 : 0.9);
    if (mode == 3)
      for (int k = in.ConsumeIntegralInRange(1, 3); k > 0; --k)
        sc.taps[in.ConsumeIntegralInRange<std::size_t>(0, sc.taps.size() - 1)] = nuvfuzz::RawDouble(in);
  } else {
    sc.taps.resize(sc.biquad ? 6 * sc.count : 2 * (sc.count + 1));
    for (double& t : sc.taps) t = mode == 5 ? nuvfuzz::DyadicValue(in) : nuvfuzz::RawDouble(in);
  }
  // Mostly leading coefficients that initialise; now and then a zero.
  if (!sc.biquad && sc.taps[sc.count + 1] == 0.0) sc.taps[sc.count + 1] = nuvfuzz::DyadicValue(in, true);
  for (int s = 0; sc.biquad && s < sc.count; ++s)
    for (int k : {0, 3})
      if (sc.taps[6 * s + k] == 0.0) sc.taps[6 * s + k] = nuvfuzz::DyadicValue(in, true);
  sc.usable = sc.taps;
  if (in.ConsumeIntegralInRange(0, 15) == 15) {
    const double zero = in.ConsumeBool() ? -0.0 : 0.0;
    if (!sc.biquad)
      sc.taps[sc.count + 1] = zero;
    else
      sc.taps[6 * in.ConsumeIntegralInRange(0, sc.count - 1) + (in.ConsumeBool() ? 0 : 3)] = zero;
  }
}

// Strides at which no two of the C x T elements share a byte: the minor
// dimension's elements 8 bytes apart or more, the major's wider than a whole
// minor run, each with a gap of any bytes and either sign; or the kernels'
// own layouts (rows, frames, rows a multiple of 4 KiB apart). A source alone
// may repeat elements (a stride of zero).
Layout DecodeLayout(FuzzedDataProvider& in, int C, int T, bool mayRepeat) {
  const std::ptrdiff_t c = C, t = T > 0 ? T : 1;
  Layout l{};
  l.offset = in.ConsumeIntegralInRange(0, 63);
  switch (in.ConsumeIntegralInRange(0, 6)) {
    case 0: l.cs = 8 * t, l.ss = 8; break;  // rows
    case 1: l.cs = 8, l.ss = 8 * c; break;  // frames
    case 2: l.cs = (8 * t + 4095) / 4096 * 4096 * in.ConsumeIntegralInRange(1, 2), l.ss = 8; break;
    case 3: {
      const bool channelsMajor = in.ConsumeBool();
      const std::ptrdiff_t minor = 8 + in.ConsumeIntegralInRange(0, 24);
      const std::ptrdiff_t major = minor * (channelsMajor ? t : c) + in.ConsumeIntegralInRange(0, 40);
      l.cs = channelsMajor ? major : minor;
      l.ss = channelsMajor ? minor : major;
      break;
    }
    case 4:
      if (mayRepeat) {
        l.cs = in.ConsumeBool() ? 0 : 8 * t;
        l.ss = l.cs == 0 ? 8 * in.ConsumeIntegralInRange(0, 1) : 0;
        break;
      }
      [[fallthrough]];
    default: l.cs = 8 * t + in.ConsumeIntegralInRange(0, 3) * 8, l.ss = 8; break;
  }
  if (in.ConsumeBool()) l.cs = -l.cs;
  if (in.ConsumeIntegralInRange(0, 3) == 0) l.ss = -l.ss;
  return l;
}

Scenario Decode(FuzzedDataProvider& in) {
  Scenario sc;
  DecodeForm(in, sc);
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: sc.channels = in.ConsumeIntegralInRange(1, 9); break;
    case 1: sc.channels = in.ConsumeIntegralInRange(10, kMaxChannels); break;
    case 2: sc.channels = in.PickValueInArray({3, 4, 5, 8, 16, 64}); break;
    default: sc.channels = in.ConsumeIntegralInRange(1, 17); break;
  }
  static const int kLengths[][2] = {{0, 16}, {1, 300}, {500, 1100}, {2040, 2060}, {3000, 3100}};
  const int lengthKind = in.ConsumeIntegralInRange(0, 4);
  const int* range = kLengths[lengthKind];
  long len = in.ConsumeIntegralInRange(range[0], range[1]);
  const bool longer = lengthKind == 2 && sc.channels > 32;
  len = std::min(len, (longer ? kMaxLongChannelSamples : kMaxChannelSamples) / sc.channels);
  len = std::min(len, (longer ? kMaxLongTapSamples : kMaxTapSamples) / (static_cast<long>(sc.channels) * sc.count));
  if (sc.count > kMaxOrder) sc.channels = std::min(sc.channels, 9);
  sc.length = static_cast<int>(len);
  sc.inPlace = in.ConsumeIntegralInRange(0, 3) == 0;
  sc.src = DecodeLayout(in, sc.channels, sc.length, !sc.inPlace);
  sc.dst = sc.inPlace ? sc.src : DecodeLayout(in, sc.channels, sc.length, false);
  sc.dly = DecodeLayout(in, sc.channels, sc.delayLength(), false);
  sc.hasDelay = in.ConsumeBool();
  for (int done = 0; done < sc.length || sc.pieces.empty();) {
    int n = sc.length - done;
    switch (in.ConsumeIntegralInRange(0, 4)) {
      case 0: break;
      case 1: n = std::min(n, in.ConsumeIntegralInRange(0, 5)); break;
      case 2: n = std::min(n, in.ConsumeIntegralInRange(1, 600)); break;
      default: n = std::min(n, in.ConsumeIntegralInRange(0, sc.length)); break;
    }
    sc.pieces.push_back(n);
    done += n;
    if (in.remaining_bytes() == 0 && done < sc.length) sc.pieces.push_back(sc.length - done), done = sc.length;
  }
  sc.seed = in.ConsumeIntegral<std::uint64_t>();
  sc.valueKind = in.ConsumeIntegralInRange(0, 3);
  static const double kAmplitude[] = {1.0, 1e-3, 1e6, 1e-305, 1e200};
  sc.amplitude = in.PickValueInArray(kAmplitude);
  for (int k = in.ConsumeIntegralInRange(0, 3); k > 0 && sc.length > 0; --k)
    sc.specials.push_back({in.ConsumeIntegralInRange(0, sc.channels - 1), in.ConsumeIntegralInRange(0, sc.length - 1),
                           nuvfuzz::SpecialValue(in)});

  sc.badFilter = in.ConsumeIntegralInRange(0, 4);
  sc.foreignKind = in.ConsumeIntegral<std::uint32_t>();
  if (sc.foreignKind == nuv::NuvIIRKindBiQuad || sc.foreignKind == nuv::NuvIIRKindArbitrary) sc.foreignKind ^= 0x100u;
  const int negatives[] = {-1, -2, -4, INT_MIN, -in.ConsumeIntegralInRange(1, 1000)};
  if (in.ConsumeIntegralInRange(0, 3) == 0) sc.badChannels = in.ConsumeBool() ? 0 : in.PickValueInArray(negatives);
  if (in.ConsumeIntegralInRange(0, 3) == 0) sc.badLength = in.ConsumeBool() ? 0 : in.PickValueInArray(negatives);
  sc.nullSrc = in.ConsumeIntegralInRange(0, 3) == 0;
  sc.nullDst = in.ConsumeIntegralInRange(0, 3) == 0;
  sc.nullDly = in.ConsumeIntegralInRange(0, 3) == 0;
  sc.stateOffset = in.ConsumeIntegralInRange(0, 31);
  sc.refusedOffset = in.ConsumeIntegralInRange(0, 31);
  DecodeTaps(in, sc);
  return sc;
}

// A state in a guarded buffer of the documented size.
struct StateBox {
  GuardedBuffer buf;
  NuvsIIRState_64f* s = nullptr;
  NuvStatus status = nuvStsNoErr;
  StateBox(int bytes, std::size_t offset) : buf(bytes, offset) {}
  std::vector<unsigned char> Bytes() { return std::vector<unsigned char>(buf.bytes(), buf.bytes() + buf.size()); }
};

int StateBytes(const Scenario& sc) {
  int bytes = 0;
  const NuvStatus st =
      nuv::IIRStateSize(sc.count, sc.biquad ? nuv::NuvIIRKindBiQuad : nuv::NuvIIRKindArbitrary, &bytes);
  FUZZ_CHECK(st == nuvStsNoErr, "state size of %d: status %d", sc.count, st);
  return bytes;
}

// Initialises through the exports on the chosen path.
void InitState(const Scenario& sc, const std::vector<double>& taps, const double* delay, StateBox& box) {
  box.status = sc.biquad ? nuvsIIRInit_BiQuad_64f(&box.s, taps.data(), sc.count, delay, box.buf.bytes())
                         : nuvsIIRInit_64f(&box.s, taps.data(), sc.count, delay, box.buf.bytes());
}

const char* PathName(int p) { return nuv::kPathOps[p].name; }

// The signal and delay buffers of one path's run.
struct Buffers {
  Strided src, dst, dly;
  std::vector<std::vector<double>> x, d;  // each channel's signal and initial delay line, as the buffers hold them
  Buffers(const Scenario& sc)
      : src(sc.src, sc.channels, sc.length),
        dst(sc.inPlace ? Layout{0, 0, 0} : sc.dst, sc.inPlace ? 0 : sc.channels, sc.length),
        dly(sc.dly, sc.channels, sc.delayLength()) {}
  Strided& out(const Scenario& sc) { return sc.inPlace ? src : dst; }
  std::vector<unsigned char> Snapshot(Strided& s) { return {s.buf.bytes(), s.buf.bytes() + s.buf.size()}; }
};

// Fills the source and the delay lines from the scenario's generator: the
// same values on every path.
void FillBuffers(const Scenario& sc, Buffers& b) {
  std::mt19937_64 rng(sc.seed);
  std::uniform_real_distribution<double> u(-sc.amplitude, sc.amplitude);
  static const double kDyadic[] = {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 2.0, -2.0};
  const auto value = [&]() {
    switch (sc.valueKind) {
      case 0: return u(rng);
      case 1: return kDyadic[rng() % 8];
      case 2: return rng() % 64 == 0 ? u(rng) : 0.0;
      default: {
        const std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return rng() % 4 == 0 ? v : u(rng);
      }
    }
  };
  const int C = sc.channels, T = sc.length, D = sc.delayLength();
  for (int c = 0; c < C; ++c)
    for (int t = 0; t < T; ++t) b.src.Set(c, t, value());
  for (const Scenario::Special& k : sc.specials) b.src.Set(k.c, k.t, k.v);
  for (int c = 0; c < C; ++c)
    for (int j = 0; j < D; ++j) b.dly.Set(c, j, sc.hasDelay ? value() : 0.0);
  // Read back: a source with a stride of zero holds the last value set.
  b.x.assign(C, std::vector<double>(T));
  b.d.assign(C, std::vector<double>(D));
  for (int c = 0; c < C; ++c) {
    for (int t = 0; t < T; ++t) b.x[c][t] = b.src.Get(c, t);
    for (int j = 0; j < D; ++j) b.d[c][j] = b.dly.Get(c, j);
  }
}

nuv::ChannelsCall CallOf(const NuvsIIRState_64f* filter, const Scenario& sc, Buffers& b, int t0, int n) {
  Strided& out = b.out(sc);
  return {filter,
          sc.channels,
          n,
          {b.src.Origin() + t0 * sc.src.ss, sc.src.cs, sc.src.ss},
          {out.Origin() + t0 * (sc.inPlace ? sc.src : sc.dst).ss, (sc.inPlace ? sc.src : sc.dst).cs,
           (sc.inPlace ? sc.src : sc.dst).ss},
          {b.dly.Origin(), sc.dly.cs, sc.dly.ss}};
}

// One call with bad arguments, drawn from the fuzz bytes, against the
// documented order of the checks; nothing may be written.
void CheckRefusals(int p, const Scenario& sc, Buffers& b, StateBox& good, StateBox& refused) {
  nuv::ChannelsCall call = CallOf(good.s, sc, b, 0, sc.length);
  // A copy of the good state with a foreign kind.
  StateBox foreign(static_cast<int>(good.buf.size()), sc.stateOffset);
  std::memcpy(foreign.buf.bytes(), good.buf.bytes(), good.buf.size());
  foreign.s = reinterpret_cast<NuvsIIRState_64f*>(foreign.buf.bytes() +
                                                  (reinterpret_cast<unsigned char*>(good.s) - good.buf.bytes()));
  foreign.s->kind = sc.foreignKind;

  bool badKind = false;
  if (sc.badFilter == 0) call.filter = nullptr;
  if (sc.badFilter == 1) call.filter = foreign.s, badKind = true;
  if (sc.badFilter == 2 && refused.s) call.filter = refused.s, badKind = true;
  if (sc.badChannels <= 0) call.channels = sc.badChannels;
  if (sc.badLength <= 0) call.length = sc.badLength;
  const bool nullSrc = sc.nullSrc, nullDst = sc.nullDst, nullDly = sc.nullDly;
  if (nullSrc) call.src.base = nullptr;
  if (nullDst) call.dst.base = nullptr;
  if (nullDly) call.delays.base = nullptr;

  NuvStatus want;
  if (!call.filter)
    want = nuvStsNullPtrErr;
  else if (call.channels < 0 || call.length < 0)
    want = nuvStsSizeErr;
  else if (badKind)
    want = nuvStsContextMatchErr;
  else if (call.channels == 0 || call.length == 0)
    want = nuvStsNoErr;
  else if (nullSrc || nullDst || nullDly)
    want = nuvStsNullPtrErr;
  else
    return;  // a call that filters: the run before covered it

  const std::vector<unsigned char> src0 = b.Snapshot(b.src), dst0 = b.Snapshot(b.dst), dly0 = b.Snapshot(b.dly),
                                   state0 = good.Bytes(), foreign0 = foreign.Bytes();
  const NuvStatus st = nuv::FilterChannels(call);
  FUZZ_CHECK(st == want, "%s: a call of %d channels, %d samples (filter %s%s%s%s) returned %d, not %d", PathName(p),
             call.channels, call.length,
             !call.filter ? "null"
             : badKind    ? "of neither form"
                          : "usable",
             nullSrc ? ", null source" : "", nullDst ? ", null destination" : "", nullDly ? ", null delays" : "", st,
             want);
  FUZZ_CHECK(b.Snapshot(b.src) == src0 && b.Snapshot(b.dst) == dst0 && b.Snapshot(b.dly) == dly0 &&
                 b.src.buf.GuardsIntact() && b.dst.buf.GuardsIntact() && b.dly.buf.GuardsIntact(),
             "%s: a call refused or of nothing wrote a buffer", PathName(p));
  FUZZ_CHECK(good.Bytes() == state0 && foreign.Bytes() == foreign0, "%s: a refused call wrote a state", PathName(p));
}

void RunPath(int p, const Scenario& sc) {
  const int bytes = StateBytes(sc);
  StateBox filter(bytes, sc.stateOffset), refused(bytes, sc.refusedOffset);

  nuv::StoreCpuPathForTest(sc.filterPath);
  InitState(sc, sc.usable, nullptr, filter);
  FUZZ_CHECK(filter.status == nuvStsNoErr, "%s: initialisation of the usable taps returned %d", PathName(sc.filterPath),
             filter.status);
  if (Refused(sc, sc.taps)) {
    InitState(sc, sc.taps, nullptr, refused);
    FUZZ_CHECK(refused.status == nuvStsDivByZeroErr, "%s: initialisation of refused taps returned %d",
               PathName(sc.filterPath), refused.status);
    FUZZ_CHECK(nuv::ChannelDelayLength(refused.s) == 0, "a refused state has a delay length");
  }
  FUZZ_CHECK(nuv::ChannelDelayLength(filter.s) == sc.delayLength(), "delay length %d, not %d",
             nuv::ChannelDelayLength(filter.s), sc.delayLength());

  nuv::StoreCpuPathForTest(p);
  Buffers b(sc);
  FillBuffers(sc, b);
  const std::vector<unsigned char> filter0 = filter.Bytes();
  int t0 = 0;
  for (int n : sc.pieces) {
    const NuvStatus st = nuv::FilterChannels(CallOf(filter.s, sc, b, t0, n));
    FUZZ_CHECK(st == nuvStsNoErr, "%s: a piece of %d samples at %d returned %d", PathName(p), n, t0, st);
    t0 += n;
  }
  FUZZ_CHECK(filter.Bytes() == filter0 && filter.buf.GuardsIntact(), "%s: the filter's state changed", PathName(p));
  Strided& out = b.out(sc);
  FUZZ_CHECK(out.OnlyElementsWritten(), "%s: a byte outside the outputs was written", PathName(p));
  FUZZ_CHECK(b.dly.OnlyElementsWritten(), "%s: a byte outside the delay lines was written", PathName(p));
  const int C = sc.channels, T = sc.length, D = sc.delayLength();
  if (!sc.inPlace) {
    FUZZ_CHECK(b.src.OnlyElementsWritten(), "%s: a byte of the source's buffer outside its samples changed",
               PathName(p));
    for (int c = 0; c < C; ++c)
      for (int t = 0; t < T; ++t)
        FUZZ_CHECK(nuvfuzz::Bits(b.src.Get(c, t)) == nuvfuzz::Bits(b.x[c][t]),
                   "%s: source sample %d of channel %d changed", PathName(p), t, c);
  }

  // Each channel alone through the export on this path, in calls of one sample.
  for (int c = 0; c < C; ++c) {
    StateBox alone(bytes, 0);
    InitState(sc, sc.usable, sc.hasDelay ? b.d[c].data() : nullptr, alone);
    FUZZ_CHECK(alone.status == nuvStsNoErr, "%s: initialisation of channel %d returned %d", PathName(p), c,
               alone.status);
    for (int t = 0; t < T; ++t) {
      double y;
      FUZZ_CHECK(nuvsIIR_64f(&b.x[c][t], &y, 1, alone.s) == nuvStsNoErr, "%s: a call of one sample failed",
                 PathName(p));
      FUZZ_CHECK(SameValue(out.Get(c, t), y), "%s: channel %d of %d, sample %d: %a in the lanes, %a alone", PathName(p),
                 c, C, t, out.Get(c, t), y);
    }
    const double* d = nuv::StateRegion(alone.s, alone.s->delayLine);
    for (int j = 0; j < D; ++j)
      FUZZ_CHECK(SameValue(b.dly.Get(c, j), d[j]), "%s: channel %d of %d, delay value %d: %a in the lanes, %a alone",
                 PathName(p), c, C, j, b.dly.Get(c, j), d[j]);
  }

  CheckRefusals(p, sc, b, filter, refused);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nuvfuzz::BestRunnablePath();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Scenario sc = Decode(in);
  std::snprintf(nuvfuzz::CaseNote(), 512,
                "%s of %d (state from %s), %d channels of %d samples in %zu pieces%s, strides src %td/%td dst %td/%td "
                "delays %td/%td, delay lines %s",
                sc.biquad ? "cascade" : "direct form", sc.count, PathName(sc.filterPath), sc.channels, sc.length,
                sc.pieces.size(), sc.inPlace ? " in place" : "", sc.src.cs, sc.src.ss, sc.dst.cs, sc.dst.ss, sc.dly.cs,
                sc.dly.ss, sc.hasDelay ? "given" : "zero");
  for (int p = 0; p <= nuvfuzz::BestRunnablePath(); ++p) RunPath(p, sc);
  nuv::ResetCpuSelectionForTest();
  return 0;
}
