// SPDX-License-Identifier: BSD-3-Clause
// Differential fuzz target of the two filter forms, on every code path this
// processor runs (each forced through the table of path operations).
//
// From the fuzz bytes: one filter, a cascade of 1 to 40 sections or a direct
// form of order 1 to 64, with taps mostly from stable poles and zeros,
// sometimes raw values (signed zeros, huge, tiny, subnormal, infinite, NaN)
// or the dyadic values {±0, ±1/2, ±1, ±2}; an optional delay line; a signal,
// sometimes with non-finite samples; the calls it is cut into, each with
// its own source and destination byte offsets, or in place; the state's
// offset inside a buffer of exactly the documented size, behind and before
// guard bytes.
//
// Every path filters the signal three ways from fresh states: in those
// calls, in one call, and in calls of one sample. What must hold:
// - statuses: initialisation refuses exactly a zero a0 (and a zero b0 of a
//   section), a refused state filters nothing and returns
//   nuvStsContextMatchErr, filtering returns nuvStsNoErr, bad lengths,
//   null pointers and a foreign state kind are refused with nothing written;
// - no byte outside the state buffer or the destination is written, and a
//   source that is not the destination stays as it was;
// - the record, the delay line and the normalised taps are as initialisation
//   defines them, bit for bit;
// - the three SSE paths give the same bits (outputs and state); the AVX
//   path's per-sample recursion of the direct form gives those of SSE2;
// - wherever two computations are the same one (calls short enough for the
//   per-sample recursion against calls of one sample, the first outputs of a
//   block against them), the same bits, zero signs included;
// - for finite, stable filters: every output before the first non-finite
//   input lies within a bound of the long-double reference that is derived
//   from the filter (filter_model.cpp), which covers the cut into calls;
//   at the first non-finite input the output is NaN, or the infinity that
//   the recursion gives;
// - after non-finite input, a fresh initialisation of the same buffer
//   filters exactly as a buffer that never saw one.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "api/path_table.h"
#include "filter_model.h"
#include "fuzz_support.h"
#include "state/record.h"
#include "state/size.h"
#include "support/guarded.h"

namespace {

using nuvfuzz::SameValue;
using nuvtest::GuardedBuffer;

constexpr int kMaxSections = 40, kMaxOrder = 64;

struct Call {
  int len;
  int srcOffset, dstOffset;
  bool inPlace;
};

struct Scenario {
  bool biquad = false;
  int count = 1;                 // sections, or the order
  std::vector<double> taps;      // as the caller gives them
  std::vector<double> repaired;  // the same with every refused leading tap set to 1
  bool hasDelay = false;
  std::vector<double> delay;  // the given delay line, or zeros
  std::vector<double> x;
  std::vector<Call> calls;
  int stateOffset = 0;
  unsigned char fill = 0xCD;
  std::uint32_t badKind = 0;

  int DelayLen() const { return biquad ? 2 * count : count; }
  const char* Form() const { return biquad ? "cascade" : "direct form"; }
};

// The documented buffer sizes, written out here rather than taken from the
// library: align16(40n) + 272n + 8320 bytes for n sections, + 16512 for
// order n.
int DocumentedSize(const Scenario& sc) {
  const int n = sc.count, taps = (40 * n + 15) / 16 * 16;
  return taps + 272 * n + (sc.biquad ? 8320 : 16512);
}

bool Refused(const Scenario& sc, const std::vector<double>& taps) {
  if (!sc.biquad) return taps[sc.count + 1] == 0.0;
  for (int s = 0; s < sc.count; ++s)
    if (taps[6 * s + 3] == 0.0 || taps[6 * s] == 0.0) return true;
  return false;
}

void DecodeTaps(FuzzedDataProvider& in, Scenario& sc) {
  // 0-3 stable, 4 a real design, 5 stable with raw taps, 6 raw, 7 dyadic
  const int mode = in.ConsumeIntegralInRange(0, 7);
  if (mode == 4) {
    sc.taps = nuvfuzz::DesignTaps(in, sc.biquad, &sc.count);
  } else if (mode <= 5) {
    if (sc.biquad)
      for (int s = 0; s < sc.count; ++s) nuvfuzz::AppendStableSection(in, sc.taps);
    else
      sc.taps = nuvfuzz::StableDirect(in, sc.count);
    if (mode == 5)
      for (int k = in.ConsumeIntegralInRange(1, 3); k > 0; --k)
        sc.taps[in.ConsumeIntegralInRange<std::size_t>(0, sc.taps.size() - 1)] = nuvfuzz::RawDouble(in);
  } else {
    sc.taps.resize(sc.biquad ? 6 * sc.count : 2 * (sc.count + 1));
    for (double& t : sc.taps) t = mode == 6 ? nuvfuzz::RawDouble(in) : nuvfuzz::DyadicValue(in);
    // Mostly taps that initialise: leading coefficients that are not zero.
    const int leads = sc.biquad ? sc.count : 1;
    for (int s = 0; s < leads; ++s) {
      double* t = sc.biquad ? &sc.taps[6 * s] : sc.taps.data();
      double& a0 = sc.biquad ? t[3] : t[sc.count + 1];
      if (a0 == 0.0) a0 = nuvfuzz::DyadicValue(in, true);
      if (sc.biquad && t[0] == 0.0) t[0] = nuvfuzz::DyadicValue(in, true);
    }
  }
  if (in.ConsumeIntegralInRange(0, 15) == 15) {  // a refused leading coefficient
    const int s = sc.biquad ? in.ConsumeIntegralInRange(0, sc.count - 1) : 0;
    const double zero = in.ConsumeBool() ? -0.0 : 0.0;
    if (!sc.biquad)
      sc.taps[sc.count + 1] = zero;
    else
      sc.taps[6 * s + (in.ConsumeBool() ? 0 : 3)] = zero;
  }
  sc.repaired = sc.taps;
  if (!sc.biquad && sc.repaired[sc.count + 1] == 0.0) sc.repaired[sc.count + 1] = 1.0;
  for (int s = 0; sc.biquad && s < sc.count; ++s)
    for (int k : {0, 3})
      if (sc.repaired[6 * s + k] == 0.0) sc.repaired[6 * s + k] = 1.0;
}

void DecodeSignal(FuzzedDataProvider& in, Scenario& sc, bool raw, bool dyadic) {
  std::mt19937_64 rng(in.ConsumeIntegral<std::uint64_t>());
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  sc.hasDelay = in.ConsumeBool();
  sc.delay.assign(sc.DelayLen(), 0.0);
  if (sc.hasDelay)
    for (double& d : sc.delay)
      d = raw && in.ConsumeBool() ? nuvfuzz::RawDouble(in) : dyadic ? nuvfuzz::DyadicValue(in) : u(rng);

  static const int kLengths[][2] = {{1, 300}, {1, 16}, {1000, 1100}, {2040, 2060}, {3000, 3100}};
  const int* range = kLengths[in.ConsumeIntegralInRange(0, 4)];
  const int len = in.ConsumeIntegralInRange(range[0], range[1]);
  static const double kAmplitude[] = {1.0, 1e-3, 1e6, 1e-305, 1e200};
  const double amp = in.PickValueInArray(kAmplitude);
  sc.x.assign(len, 0.0);
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      for (double& v : sc.x) v = amp * u(rng);
      break;
    case 1: sc.x[rng() % len] = amp; break;  // an impulse
    case 2: break;                           // silence
    case 3: {
      static const double kDyadic[] = {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 2.0, -2.0};
      for (double& v : sc.x) v = kDyadic[rng() % 8];
      break;
    }
    default: std::fill(sc.x.begin(), sc.x.end(), u(rng) < 0 ? -amp : amp); break;
  }
  if (in.ConsumeIntegralInRange(0, 7) >= 6) {  // non-finite (or raw) samples at a few places
    static const double kHoles[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity()};
    for (int k = in.ConsumeIntegralInRange(1, 3); k > 0; --k) {
      const int at = in.ConsumeIntegralInRange(0, len - 1);
      sc.x[at] = in.ConsumeBool() ? nuvfuzz::RawDouble(in) : in.PickValueInArray(kHoles);
    }
  }
}

void DecodeCalls(FuzzedDataProvider& in, Scenario& sc) {
  const int len = static_cast<int>(sc.x.size());
  // The lengths where the driver changes its method.
  const int limits[] = {4 * sc.count, sc.count, 1024};
  for (int done = 0; done < len;) {
    Call c{};
    switch (in.ConsumeIntegralInRange(0, 5)) {
      case 0: c.len = len - done; break;
      case 1: c.len = in.ConsumeIntegralInRange(1, 4); break;
      case 2: c.len = in.PickValueInArray(limits) + in.ConsumeIntegralInRange(-2, 2); break;
      case 3: c.len = 1024 + in.ConsumeIntegralInRange(-3, 3); break;
      case 4: c.len = in.ConsumeIntegralInRange(1, len); break;
      default: c.len = in.ConsumeIntegralInRange(5, 64); break;
    }
    c.len = std::clamp(c.len, 1, len - done);
    c.srcOffset = in.ConsumeIntegralInRange(0, 15);
    c.dstOffset = in.ConsumeIntegralInRange(0, 15);
    c.inPlace = in.ConsumeBool();
    sc.calls.push_back(c);
    done += c.len;
  }
}

Scenario Decode(FuzzedDataProvider& in) {
  Scenario sc;
  sc.biquad = in.ConsumeBool();
  if (sc.biquad)
    sc.count = in.ConsumeIntegralInRange(1, kMaxSections);
  else
    sc.count = in.ConsumeBool() ? in.ConsumeIntegralInRange(1, 9) : in.ConsumeIntegralInRange(1, kMaxOrder);
  DecodeTaps(in, sc);
  bool raw = false, dyadic = true;
  for (double t : sc.taps) {
    raw = raw || !std::isfinite(t) || std::fabs(t) > 1e6 || (t != 0 && std::fabs(t) < 1e-6);
    dyadic = dyadic && (t == 0 || std::fabs(t) == 0.5 || std::fabs(t) == 1 || std::fabs(t) == 2);
  }
  DecodeSignal(in, sc, raw, dyadic);
  DecodeCalls(in, sc);
  sc.stateOffset = in.ConsumeIntegralInRange(0, 31);
  static const unsigned char kFill[] = {0xCD, 0xFF, 0x00, 0x7F};  // 0xFF.. reads as NaN
  sc.fill = in.PickValueInArray(kFill);
  sc.badKind = in.ConsumeIntegral<std::uint32_t>();
  if (sc.badKind == nuv::NuvIIRKindArbitrary || sc.badKind == nuv::NuvIIRKindBiQuad) sc.badKind ^= 0x100u;
  return sc;
}

// One state in a guarded buffer of exactly the documented size.
struct StateBox {
  explicit StateBox(const Scenario& sc) : buf(DocumentedSize(sc), sc.stateOffset, sc.fill) {}
  GuardedBuffer buf;
  NuvsIIRState_64f* s = nullptr;

  const double* Region(std::uint32_t offset) const { return nuv::StateRegion(s, offset); }
  // The state's bytes up to its work buffer, which is scratch.
  std::vector<unsigned char> Bytes() const {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    return std::vector<unsigned char>(p, p + s->work);
  }
  std::vector<double> DelayLine(int n) const {
    std::vector<double> d(n);
    std::memcpy(d.data(), Region(s->delayLine), 8 * n);
    return d;
  }
};

const char* PathName(int p) { return nuv::kPathOps[p].name; }

// Initialises `box` on path p with `taps` and checks everything the
// initialisation writes. Returns its status.
NuvStatus Init(int p, const Scenario& sc, const std::vector<double>& taps, StateBox& box) {
  const nuv::PathOps& ops = nuv::kPathOps[p];
  const double* dly = sc.hasDelay ? sc.delay.data() : nullptr;
  NuvsIIRState_64f* s = nullptr;
  const NuvStatus st = sc.biquad ? ops.initBiQuad(&s, taps.data(), sc.count, dly, box.buf.bytes())
                                 : ops.init(&s, taps.data(), sc.count, dly, box.buf.bytes());
  const NuvStatus want = Refused(sc, taps) ? nuvStsDivByZeroErr : nuvStsNoErr;
  FUZZ_CHECK(st == want, "%s: initialisation returned %d, not %d", PathName(p), st, want);
  FUZZ_CHECK(box.buf.GuardsIntact(), "%s: initialisation wrote outside the state buffer", PathName(p));
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(box.buf.bytes());
  FUZZ_CHECK(reinterpret_cast<std::uintptr_t>(s) == at + ((0 - at) & 31),
             "%s: the state is not at the buffer's first 32-byte boundary", PathName(p));
  box.s = s;
  // A refused state carries neither form's kind, so that filtering refuses it.
  const std::uint32_t kind = sc.biquad ? nuv::NuvIIRKindBiQuad : nuv::NuvIIRKindArbitrary;
  const bool kindRight =
      st == nuvStsNoErr ? s->kind == kind : s->kind != nuv::NuvIIRKindBiQuad && s->kind != nuv::NuvIIRKindArbitrary;
  FUZZ_CHECK(kindRight && s->delayLen == sc.DelayLen() && s->numSections == (sc.biquad ? sc.count : 0),
             "%s: record (kind %#x, delayLen %d, numSections %d)", PathName(p), s->kind, s->delayLen, s->numSections);
  const double* d = box.Region(s->delayLine);
  for (int k = 0; k < sc.DelayLen(); ++k)
    FUZZ_CHECK(nuvfuzz::Bits(d[k]) == nuvfuzz::Bits(sc.delay[k]), "%s: delay slot %d is %a, not %a", PathName(p), k,
               d[k], sc.delay[k]);
  if (!sc.biquad)
    FUZZ_CHECK(nuvfuzz::Bits(d[sc.count]) == 0, "%s: the slot after the delay line is %a", PathName(p), d[sc.count]);
  if (st != nuvStsNoErr) return st;
  FUZZ_CHECK(s->work2 == (sc.biquad ? 0u : s->work), "%s: work2", PathName(p));
  // The normalised taps: each tap times 1/a0, one rounding each.
  const double* t = box.Region(s->taps);
  const int groups = sc.biquad ? sc.count : 1, n = sc.biquad ? 2 : sc.count;
  for (int g = 0; g < groups; ++g) {
    const double* c = sc.biquad ? &taps[6 * g] : taps.data();
    const double r = 1.0 / c[n + 1];
    for (int k = 0; k < 2 * n + 1; ++k) {
      const double want_k = c[k <= n ? k : k + 1] * r;
      const double got = t[g * (2 * n + 1) + k];
      FUZZ_CHECK(SameValue(got, want_k), "%s: normalised tap %d of group %d is %a, not %a", PathName(p), k, g, got,
                 want_k);
    }
  }
  return st;
}

// Filtering a state that cannot filter: status `want`, nothing written.
void ExpectRefusedFilter(int p, NuvsIIRState_64f* s, NuvStatus want, const char* why) {
  GuardedBuffer src(8 * 7, 3), dst(8 * 7, 5, 0x5A);
  const NuvStatus st = nuv::kPathOps[p].filter(reinterpret_cast<const double*>(src.bytes()),
                                               reinterpret_cast<double*>(dst.bytes()), 7, s);
  FUZZ_CHECK(st == want, "%s: filtering %s returned %d, not %d", PathName(p), why, st, want);
  for (std::size_t i = 0; i < dst.size(); ++i)
    FUZZ_CHECK(dst.bytes()[i] == 0x5A, "%s: filtering %s wrote the destination", PathName(p), why);
  FUZZ_CHECK(dst.GuardsIntact() && src.GuardsIntact(), "%s: filtering %s wrote outside", PathName(p), why);
}

// Initialisation that must succeed: refused taps are first checked as
// refused, filtering included, and then initialised with their repairs.
void InitUsable(int p, const Scenario& sc, StateBox& box) {
  if (Refused(sc, sc.taps)) {
    Init(p, sc, sc.taps, box);
    ExpectRefusedFilter(p, box.s, nuvStsContextMatchErr, "a refused state");
  }
  Init(p, sc, sc.repaired, box);
}

// Filters x call by call, each call with its own guarded source and
// destination at its own byte offsets (or in place).
std::vector<double> FilterCalls(int p, NuvsIIRState_64f* s, const std::vector<double>& x,
                                const std::vector<Call>& calls, const char* run) {
  std::vector<double> y(x.size());
  std::size_t done = 0;
  for (const Call& c : calls) {
    const std::size_t bytes = 8 * static_cast<std::size_t>(c.len);
    GuardedBuffer src(bytes, c.srcOffset), dst(c.inPlace ? 0 : bytes, c.dstOffset);
    std::memcpy(src.bytes(), &x[done], bytes);
    unsigned char* out = c.inPlace ? src.bytes() : dst.bytes();
    const NuvStatus st =
        nuv::kPathOps[p].filter(reinterpret_cast<const double*>(src.bytes()), reinterpret_cast<double*>(out), c.len, s);
    FUZZ_CHECK(st == nuvStsNoErr, "%s, %s: a call of %d samples returned %d", PathName(p), run, c.len, st);
    FUZZ_CHECK(src.GuardsIntact() && dst.GuardsIntact(),
               "%s, %s: a call of %d samples at offsets %d/%d%s wrote outside", PathName(p), run, c.len, c.srcOffset,
               c.dstOffset, c.inPlace ? " in place" : "");
    FUZZ_CHECK(c.inPlace || std::memcmp(src.bytes(), &x[done], bytes) == 0, "%s, %s: the source changed", PathName(p),
               run);
    std::memcpy(&y[done], out, bytes);
    done += c.len;
  }
  return y;
}

// Calls of one sample through one guarded source and destination.
std::vector<double> FilterSingles(int p, NuvsIIRState_64f* s, const std::vector<double>& x, const Call& place) {
  const std::size_t bytes = 8 * x.size();
  GuardedBuffer src(bytes, place.srcOffset), dst(place.inPlace ? 0 : bytes, place.dstOffset);
  std::memcpy(src.bytes(), x.data(), bytes);
  unsigned char* out = place.inPlace ? src.bytes() : dst.bytes();
  for (std::size_t i = 0; i < x.size(); ++i) {
    const NuvStatus st = nuv::kPathOps[p].filter(reinterpret_cast<const double*>(src.bytes() + 8 * i),
                                                 reinterpret_cast<double*>(out + 8 * i), 1, s);
    FUZZ_CHECK(st == nuvStsNoErr, "%s, calls of one sample: returned %d", PathName(p), st);
  }
  FUZZ_CHECK(src.GuardsIntact() && dst.GuardsIntact(), "%s, calls of one sample: wrote outside", PathName(p));
  std::vector<double> y(x.size());
  std::memcpy(y.data(), out, bytes);
  return y;
}

// Bad lengths and null pointers are refused, with nothing written and the
// state unchanged; so is a state of a foreign kind.
void CheckRefusals(int p, const Scenario& sc, StateBox& box) {
  const std::vector<unsigned char> before = box.Bytes();
  const nuv::PathOps& ops = nuv::kPathOps[p];
  GuardedBuffer src(8, 1), dst(8, 2, 0x5A);
  const double* in = reinterpret_cast<const double*>(src.bytes());
  double* out = reinterpret_cast<double*>(dst.bytes());
  const struct {
    NuvStatus got, want;
    const char* what;
  } cases[] = {
      {ops.filter(in, out, 0, box.s), nuvStsSizeErr, "len 0"},
      {ops.filter(in, out, -1, box.s), nuvStsSizeErr, "len -1"},
      {ops.filter(nullptr, out, 1, box.s), nuvStsNullPtrErr, "a null source"},
      {ops.filter(in, nullptr, 1, box.s), nuvStsNullPtrErr, "a null destination"},
      {ops.filter(in, out, 1, nullptr), nuvStsNullPtrErr, "a null state"},
      {ops.filter(in, out, 0, nullptr), nuvStsNullPtrErr, "a null state and len 0"},
  };
  for (const auto& c : cases)
    FUZZ_CHECK(c.got == c.want, "%s: %s returned %d, not %d", PathName(p), c.what, c.got, c.want);
  FUZZ_CHECK(dst.bytes()[0] == 0x5A && dst.GuardsIntact(), "%s: a refused call wrote the destination", PathName(p));
  FUZZ_CHECK(box.Bytes() == before, "%s: a refused call changed the state", PathName(p));
  const std::uint32_t kind = box.s->kind;
  box.s->kind = sc.badKind;
  ExpectRefusedFilter(p, box.s, nuvStsContextMatchErr, "a state of a foreign kind");
  box.s->kind = kind;
  FUZZ_CHECK(box.Bytes() == before, "%s: a call on a foreign kind changed the state", PathName(p));
}

// What a path produced, for the comparisons between paths.
struct PathRun {
  bool ran = false;
  std::vector<double> calls, whole, singles, cleanAgain;
  std::vector<unsigned char> callsState, wholeState, singlesState;
  std::vector<double> singlesDelay;
};

void ExpectSameBits(const std::vector<double>& a, const std::vector<double>& b, const char* what, int pa, int pb) {
  for (std::size_t i = 0; i < a.size(); ++i)
    FUZZ_CHECK(SameValue(a[i], b[i]), "%s: %s differs from %s at %zu: %a against %a", what, PathName(pa), PathName(pb),
               i, a[i], b[i]);
}

// The length up to which every call of path p takes the per-sample recursion.
int PerSampleLimit(int p, const Scenario& sc) {
  if (sc.biquad) return 4 * sc.count;
  const bool smallOrder = (p == nuv::PathAvx || p == nuv::PathAvx2) && sc.count >= 2 && sc.count <= 8;
  return smallOrder ? sc.count : 4 * sc.count;
}

// Outputs that come from the per-sample recursion from the same delay line
// as the calls of one sample must have their bits: every output of the calls
// up to the first call too long for it, and the first N outputs of that call
// in the direct form (its block method starts with them).
void ExpectPerSampleBits(int p, const Scenario& sc, const std::vector<Call>& calls, const std::vector<double>& y,
                         const std::vector<double>& singles, const char* run) {
  std::size_t done = 0;
  for (const Call& c : calls) {
    const bool perSample = c.len <= PerSampleLimit(p, sc);
    const int same = perSample ? c.len : sc.biquad ? 0 : std::min(c.len, sc.count);
    for (int i = 0; i < same; ++i)
      FUZZ_CHECK(SameValue(y[done + i], singles[done + i]),
                 "%s, %s: output %zu (%s of a call of %d) is %a, the per-sample recursion gives %a", PathName(p), run,
                 done + i, perSample ? "per-sample" : "first of a block", c.len, y[done + i], singles[done + i]);
    if (!perSample) return;
    done += c.len;
  }
}

// Outputs before the first non-finite input against the reference; the
// output at it, NaN or the infinity of the recursion.
void ExpectAccurate(int p, const Scenario& sc, const nuvfuzz::Verdict& v, std::size_t t0, const std::vector<double>& y,
                    long double bound, const char* run) {
  for (std::size_t t = 0; t < t0; ++t) {
    const long double err = std::fabs(y[t] - v.ref[t]);
    FUZZ_CHECK(err <= bound, "%s, %s: output %zu is %.17g, the reference %.17Lg: error %.3Lg, bound %.3Lg (peak %.3Lg)",
               PathName(p), run, t, y[t], v.ref[t], err, bound, v.scale);
  }
  if (t0 >= y.size()) return;
  const double x = sc.x[t0];
  // The new sample enters its own output only through b0 (times the b0 of
  // every later section), on every method: NaN stays NaN, an infinity
  // stays infinite unless a b0 is zero.
  double gain = 1.0;
  if (sc.biquad)
    for (int s = 0; s < sc.count; ++s)
      gain *= std::copysign(1.0, sc.repaired[6 * s]) * std::copysign(1.0, sc.repaired[6 * s + 3]);
  else
    gain = sc.repaired[0] == 0.0 ? 0.0
                                 : std::copysign(1.0, sc.repaired[0]) * std::copysign(1.0, sc.repaired[sc.count + 1]);
  const double want = gain == 0.0 || std::isnan(x) ? std::numeric_limits<double>::quiet_NaN() : gain * x;
  FUZZ_CHECK(SameValue(y[t0], want), "%s, %s: output %zu at the first non-finite input %a is %a, not %a", PathName(p),
             run, t0, x, y[t0], want);
}

PathRun RunPath(int p, const Scenario& sc, const nuvfuzz::Verdict& v, std::size_t t0) {
  PathRun r;
  r.ran = true;
  StateBox a(sc), b(sc), c(sc);
  const Call& first = sc.calls.front();
  const Call whole{static_cast<int>(sc.x.size()), first.srcOffset, first.dstOffset, first.inPlace};

  InitUsable(p, sc, a);
  r.calls = FilterCalls(p, a.s, sc.x, sc.calls, "the calls");
  InitUsable(p, sc, b);
  r.whole = FilterCalls(p, b.s, sc.x, {whole}, "one call");
  InitUsable(p, sc, c);
  r.singles = FilterSingles(p, c.s, sc.x, first);

  for (StateBox* box : {&a, &b, &c}) {
    FUZZ_CHECK(box->buf.GuardsIntact(), "%s: filtering wrote outside the state buffer", PathName(p));
    FUZZ_CHECK(box->s->kind == (sc.biquad ? nuv::NuvIIRKindBiQuad : nuv::NuvIIRKindArbitrary) &&
                   box->s->delayLen == sc.DelayLen(),
               "%s: filtering changed the record", PathName(p));
    if (!sc.biquad)
      FUZZ_CHECK(nuvfuzz::Bits(box->Region(box->s->delayLine)[sc.count]) == 0,
                 "%s: filtering wrote the slot after the delay line", PathName(p));
  }
  r.callsState = a.Bytes();
  r.wholeState = b.Bytes();
  r.singlesState = c.Bytes();
  r.singlesDelay = c.DelayLine(sc.DelayLen());
  CheckRefusals(p, sc, c);

  ExpectPerSampleBits(p, sc, sc.calls, r.calls, r.singles, "the calls");
  ExpectPerSampleBits(p, sc, {whole}, r.whole, r.singles, "one call");
  if (v.verifiable) {
    // Where no bound holds a priori, the per-sample recursion's own error on
    // this signal sets the fast methods' allowance (when it is finite).
    long double singlesError = 0;
    for (std::size_t t = 0; t < t0; ++t) {
      const long double e = std::fabs(r.singles[t] - v.ref[t]);
      singlesError = std::isnan(e) ? INFINITY : std::max(singlesError, e);
    }
    if (v.bounded) ExpectAccurate(p, sc, v, t0, r.singles, v.perSample, "calls of one sample");
    const long double fast = sc.biquad && v.bounded ? v.anyMethod : nuvfuzz::FastAllowance(singlesError, v.scale);
    if (std::isfinite(fast)) {
      ExpectAccurate(p, sc, v, t0, r.calls, fast, "the calls");
      ExpectAccurate(p, sc, v, t0, r.whole, fast, "one call");
    }
  }

  // After non-finite values, the same buffer initialised again filters as
  // a fresh one.
  bool poisoned = t0 < sc.x.size();
  for (double y : r.calls) poisoned = poisoned || !std::isfinite(y);
  if (poisoned) {
    std::vector<double> clean(sc.x);
    for (double& x : clean) x = std::isfinite(x) ? x : 0.0;
    StateBox fresh(sc);
    InitUsable(p, sc, fresh);
    const std::vector<double> want = FilterCalls(p, fresh.s, clean, {whole}, "a fresh state");
    InitUsable(p, sc, a);
    r.cleanAgain = FilterCalls(p, a.s, clean, {whole}, "a state initialised again");
    ExpectSameBits(r.cleanAgain, want, "filtering after a new initialisation", p, p);
  }
  // A buffer that held a usable state refuses as a fresh one does.
  if (Refused(sc, sc.taps)) {
    Init(p, sc, sc.taps, a);
    ExpectRefusedFilter(p, a.s, nuvStsContextMatchErr, "a refused state that was usable before");
  }
  return r;
}

void ExpectSameState(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, const char* what, int pa,
                     int pb) {
  FUZZ_CHECK(a.size() == b.size(), "%s: state sizes of %s and %s differ", what, PathName(pa), PathName(pb));
  for (std::size_t i = 0; i + 8 <= a.size(); i += 8)
    FUZZ_CHECK(SameValue(nuvfuzz::LoadDouble(&a[i]), nuvfuzz::LoadDouble(&b[i])),
               "%s: the state of %s differs from that of %s at byte %zu", what, PathName(pa), PathName(pb), i);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nuvfuzz::BestRunnablePath();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Scenario sc = Decode(in);
  int bytes = 0;
  const NuvStatus st = sc.biquad ? nuv::kPathOps[0].getStateSizeBiQuad(sc.count, &bytes)
                                 : nuv::IIRStateSize(sc.count, nuv::NuvIIRKindArbitrary, &bytes);
  FUZZ_CHECK(st == nuvStsNoErr && bytes == DocumentedSize(sc), "state size %d (status %d), documented %d", bytes, st,
             DocumentedSize(sc));

  std::size_t t0 = 0;
  while (t0 < sc.x.size() && std::isfinite(sc.x[t0])) ++t0;
  std::snprintf(nuvfuzz::CaseNote(), 512,
                "%s of %d, %zu samples in %zu calls (the first of %d), first non-finite sample %zu, delay line %s, "
                "state offset %d",
                sc.Form(), sc.count, sc.x.size(), sc.calls.size(), sc.calls.front().len, t0,
                sc.hasDelay ? "given" : "zero", sc.stateOffset);
  const std::vector<double> prefix(sc.x.begin(), sc.x.begin() + t0);
  const nuvfuzz::Verdict v = sc.biquad ? nuvfuzz::JudgeBiQuads(sc.repaired, sc.delay, prefix)
                                       : nuvfuzz::JudgeDirect(sc.repaired, sc.delay, prefix);

  PathRun runs[nuv::kNumPaths];
  for (int p = 0; p <= nuvfuzz::BestRunnablePath(); ++p) runs[p] = RunPath(p, sc, v, t0);

  for (int p : {nuv::PathSsse3, nuv::PathSse42}) {
    if (!runs[p].ran) continue;
    ExpectSameBits(runs[p].calls, runs[0].calls, "the calls", p, 0);
    ExpectSameBits(runs[p].whole, runs[0].whole, "one call", p, 0);
    ExpectSameBits(runs[p].singles, runs[0].singles, "calls of one sample", p, 0);
    ExpectSameBits(runs[p].cleanAgain, runs[0].cleanAgain, "filtering after a new initialisation", p, 0);
    ExpectSameState(runs[p].callsState, runs[0].callsState, "the calls", p, 0);
    ExpectSameState(runs[p].wholeState, runs[0].wholeState, "one call", p, 0);
    ExpectSameState(runs[p].singlesState, runs[0].singlesState, "calls of one sample", p, 0);
  }
  if (!sc.biquad && runs[nuv::PathAvx].ran) {
    ExpectSameBits(runs[nuv::PathAvx].singles, runs[0].singles, "calls of one sample", nuv::PathAvx, 0);
    ExpectSameBits(runs[nuv::PathAvx].singlesDelay, runs[0].singlesDelay, "the delay line after calls of one sample",
                   nuv::PathAvx, 0);
  }
  return 0;
}
